# armhf (32-bit Raspberry Pi OS), built on x86-64 by clang with Debian's
# cross libraries (crossbuild-essential-armhf, musl-dev:armhf); the tests
# run under qemu-user.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_CXX_COMPILER_TARGET arm-linux-gnueabihf)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm)
