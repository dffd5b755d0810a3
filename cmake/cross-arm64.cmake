# arm64 (64-bit Raspberry Pi OS, most NAS boxes), built on x86-64 by clang
# with Debian's cross libraries (crossbuild-essential-arm64, musl-dev:arm64);
# the tests run under qemu-user.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_CXX_COMPILER_TARGET aarch64-linux-gnu)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64)
