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
if(BSPADAPTEE_THREAD_SAFETY)
  # The analysis must see the annotations: an unguarded write has to fail.
  include(CheckCXXSourceCompiles)
  set(CMAKE_REQUIRED_FLAGS "-std=c++17 -Wthread-safety -Werror")
  set(CMAKE_REQUIRED_INCLUDES ${PROJECT_SOURCE_DIR} ${ANDROID_LOG_INCLUDE_DIR})
  check_cxx_source_compiles([=[
#include "common/bsp_mutex.h"
struct S { bsp::Mutex m; int v GUARDED_BY(m) = 0; };
int main() { S s; bsp::MutexGuard g(s.m); s.v = 1; return s.v; }
]=] BSP_TSA_ACCEPTS_GUARDED)
  check_cxx_source_compiles([=[
#include "common/bsp_mutex.h"
struct S { bsp::Mutex m; int v GUARDED_BY(m) = 0; };
int main() { S s; s.v = 1; return 0; }
]=] BSP_TSA_MISSES_UNGUARDED)
  # The BD command channel's state is reached only through accessors that
  # require the channel lock: an access without it has to fail as well.
  # Compiled, not linked (the channel lives in the library).
  set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
  check_cxx_source_compiles([=[
#include "adaptee/bd/bd_channel.h"
using namespace bspserv::bdpipe;
char Peek() { bsp::MutexGuard g(ChannelLock()); return TheChannel().Ack()[0]; }
]=] BSP_TSA_ACCEPTS_BD_CHANNEL)
  check_cxx_source_compiles([=[
#include "adaptee/bd/bd_channel.h"
using namespace bspserv::bdpipe;
void Poke() { TheChannel().Ack()[0] = 'x'; }
]=] BSP_TSA_MISSES_BD_CHANNEL)
  unset(CMAKE_TRY_COMPILE_TARGET_TYPE)
  unset(CMAKE_REQUIRED_FLAGS)
  unset(CMAKE_REQUIRED_INCLUDES)
  if(NOT BSP_TSA_ACCEPTS_BD_CHANNEL OR BSP_TSA_MISSES_BD_CHANNEL)
    message(FATAL_ERROR "clang's thread-safety analysis does not check the BD channel's accessors "
                        "(locked access accepted: ${BSP_TSA_ACCEPTS_BD_CHANNEL}, "
                        "unlocked access accepted: ${BSP_TSA_MISSES_BD_CHANNEL})")
  endif()
  if(NOT BSP_TSA_ACCEPTS_GUARDED OR BSP_TSA_MISSES_UNGUARDED)
    message(FATAL_ERROR "clang's thread-safety analysis does not check common/bsp_mutex.h's "
                        "annotations (guarded write accepted: ${BSP_TSA_ACCEPTS_GUARDED}, "
                        "unguarded write accepted: ${BSP_TSA_MISSES_UNGUARDED})")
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
