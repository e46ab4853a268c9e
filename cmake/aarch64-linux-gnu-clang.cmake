# The same 64-bit Arm Linux cross build with clang, the phone's compiler,
# targeting aarch64-linux-gnu against the same multiarch libraries and
# Debian's cross C++ library.
include(${CMAKE_CURRENT_LIST_DIR}/aarch64-linux-gnu.cmake)

set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET aarch64-linux-gnu)
set(CMAKE_CXX_COMPILER_TARGET aarch64-linux-gnu)
