set(BSPADAPTEE_SANITIZE "" CACHE STRING "Sanitizers to build with: address,undefined or thread")

# Warnings as errors for our own code, and the hardening an Android vendor
# module is built with.
add_library(bsp_warnings INTERFACE)
target_compile_options(bsp_warnings INTERFACE
  -Wall -Wextra -Werror -Wformat=2 -Wshadow -Wnon-virtual-dtor
  -Wno-missing-field-initializers)
# clang checks the lock annotations (GUARDED_BY, ...) of common/bsp_mutex.h;
# the tsa preset makes sure it does.
option(BSPADAPTEE_THREAD_SAFETY "Require clang's thread-safety analysis" OFF)
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  target_compile_options(bsp_warnings INTERFACE -Wthread-safety)
elseif(BSPADAPTEE_THREAD_SAFETY)
  message(FATAL_ERROR "BSPADAPTEE_THREAD_SAFETY needs clang (CMAKE_CXX_COMPILER=clang++)")
endif()
# bsp_tsa_canary(<name> ACCEPTED|REFUSED <source>): a proof that the analysis
# sees the annotations code relies on. Under -Wthread-safety -Werror, clang
# must compile <source> (ACCEPTED) or refuse it with a thread-safety
# diagnostic (REFUSED; any other error fails the canary, so a canary that no
# longer compiles for another reason cannot pass). The source is compiled,
# not linked, with the source root and include/ on its path, so it may use
# any header of the tree; it runs on every configure of a tree with
# BSPADAPTEE_THREAD_SAFETY. To guard a new annotated member, add a REFUSED
# canary that touches it without its lock to the list below.
function(bsp_tsa_canary name expect source)
  set(dir ${PROJECT_BINARY_DIR}/tsa-canaries/${name})
  file(WRITE ${dir}/${name}.cpp "${source}")
  get_target_property(_safec_includes PkgConfig::SAFEC INTERFACE_INCLUDE_DIRECTORIES)
  set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
  # Asked afresh each time: a cached answer would outlive a changed header.
  unset(BSP_TSA_CANARY_COMPILED CACHE)
  try_compile(BSP_TSA_CANARY_COMPILED ${dir}/build SOURCES ${dir}/${name}.cpp
    CMAKE_FLAGS "-DINCLUDE_DIRECTORIES=${PROJECT_SOURCE_DIR};${PROJECT_SOURCE_DIR}/include;${ANDROID_LOG_INCLUDE_DIR};${_safec_includes}"
    COMPILE_DEFINITIONS -Wthread-safety -Werror
    CXX_STANDARD 17
    OUTPUT_VARIABLE output)
  if(expect STREQUAL "ACCEPTED" AND BSP_TSA_CANARY_COMPILED)
    return()
  endif()
  if(expect STREQUAL "REFUSED" AND NOT BSP_TSA_CANARY_COMPILED AND output MATCHES "-Werror,-Wthread-safety")
    return()
  endif()
  set_property(GLOBAL APPEND PROPERTY BSP_TSA_FAILED_CANARIES
               "${name} (expected ${expect}, clang said:\n${output})")
endfunction()

if(BSPADAPTEE_THREAD_SAFETY)
  bsp_tsa_canary(mutex_guarded_write ACCEPTED [=[
#include "common/bsp_mutex.h"
struct S { bsp::Mutex m; int v GUARDED_BY(m) = 0; };
int F() { S s; bsp::MutexGuard g(s.m); s.v = 1; return s.v; }
]=])
  bsp_tsa_canary(mutex_unguarded_write REFUSED [=[
#include "common/bsp_mutex.h"
struct S { bsp::Mutex m; int v GUARDED_BY(m) = 0; };
int F() { S s; s.v = 1; return 0; }
]=])
  # The BD command channel's state is reached only through accessors that
  # require the channel lock: an access without it has to fail as well.
  bsp_tsa_canary(bd_channel_locked ACCEPTED [=[
#include "adaptee/bd/bd_channel.h"
using namespace bspserv::bdpipe;
char Peek() { bsp::MutexGuard g(ChannelLock()); return TheChannel().Ack()[0]; }
]=])
  bsp_tsa_canary(bd_channel_unlocked REFUSED [=[
#include "adaptee/bd/bd_channel.h"
using namespace bspserv::bdpipe;
void Poke() { TheChannel().Ack()[0] = 'x'; }
]=])

  get_property(_bsp_tsa_failed GLOBAL PROPERTY BSP_TSA_FAILED_CANARIES)
  if(_bsp_tsa_failed)
    list(JOIN _bsp_tsa_failed "\n" _bsp_tsa_failed)
    message(FATAL_ERROR "clang's thread-safety analysis does not check the annotations as the "
                        "canaries expect:\n${_bsp_tsa_failed}")
  endif()
endif()

add_compile_options(-fstack-protector-strong)
# No path of the source or build tree goes into what is built (debug
# information, __FILE__): an install must not point back at either. The
# build tree, inside the source tree as a rule, is mapped last so that it
# wins for its own files.
add_compile_options("-ffile-prefix-map=${PROJECT_SOURCE_DIR}/=" "-ffile-prefix-map=${PROJECT_BINARY_DIR}/=")
# The fortified libc calls need an optimised build (glibc warns otherwise,
# which -Werror turns into a failure) and get in the sanitizers' way.
if(NOT CMAKE_BUILD_TYPE STREQUAL "Debug" AND NOT BSPADAPTEE_SANITIZE)
  add_compile_options(-U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=2)
endif()
add_link_options("LINKER:-z,relro,-z,now" "LINKER:-z,noexecstack")

if(BSPADAPTEE_SANITIZE)
  add_compile_options(-fsanitize=${BSPADAPTEE_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${BSPADAPTEE_SANITIZE})
endif()

# Coverage instrumentation for the libFuzzer build; the fuzz binaries add
# -fsanitize=fuzzer at link time.
if(BSPADAPTEE_BUILD_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
