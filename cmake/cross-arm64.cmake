# Toolchain: Debian's cross compiler for arm64 (crossbuild-essential-arm64).
# Every executable is linked statically, so that it runs without the
# target's dynamic loader and libraries; tests run it under qemu-user.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
# Static PIEs, as the tool is built natively on arm64; a plain -static
# next to the tool's -static-pie would make one that cannot start.
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
set(CMAKE_EXE_LINKER_FLAGS_INIT -static-pie)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64)
