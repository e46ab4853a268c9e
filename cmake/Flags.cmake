set(BSPADAPTEE_SANITIZE "" CACHE STRING "Sanitizers to build with: address,undefined or thread")

# Warnings as errors for our own code, and the hardening an Android vendor
# module is built with.
add_library(bsp_warnings INTERFACE)
target_compile_options(bsp_warnings INTERFACE
  -Wall -Wextra -Werror -Wformat=2 -Wshadow -Wnon-virtual-dtor
  -Wno-missing-field-initializers)
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  target_compile_options(bsp_warnings INTERFACE -Wthread-safety)
endif()

add_compile_options(-fstack-protector-strong)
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
