# i386 (old PCs), built on x86-64 by clang with Debian's cross libraries
# (crossbuild-essential-i386, musl-dev:i386); the x86-64 kernel runs the
# tests directly.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_CXX_COMPILER_TARGET i686-linux-gnu)
