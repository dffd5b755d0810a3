# Toolchain: Debian's cross compiler for i386 (crossbuild-essential-i386).
# Every executable is linked statically, so that it runs without the
# target's dynamic loader and libraries: an x86-64 kernel runs it directly.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_CXX_COMPILER i686-linux-gnu-g++)
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
