# Cross build for 64-bit Arm Linux with Debian's cross compilers and the
# :arm64 multiarch packages (libraries under /usr/lib/aarch64-linux-gnu).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

# Test binaries run under user-mode qemu. "-L /" pins the multiarch root, so
# the loader /lib/ld-linux-aarch64.so.1 and libc6:arm64 are used. Never point
# it at the cross toolchain's /usr/aarch64-linux-gnu: with the older C library
# there every program that starts a thread hangs.
find_program(BSPADAPTEE_QEMU_AARCH64 qemu-aarch64 REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR "${BSPADAPTEE_QEMU_AARCH64};-L;/")

# pkg-config must see only the arm64 .pc files.
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig")

# Libraries and headers from the target's multiarch folders, tools from the
# build machine.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
