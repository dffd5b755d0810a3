# Toolchain: Debian's cross compiler for armhf (crossbuild-essential-armhf).
# Every executable is linked statically, so that it runs without the
# target's dynamic loader and libraries; tests run it under qemu-user.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm)
