# Toolchain of the musl build tree that cmake/musl.cmake sets up: static-PIE
# x86-64 Linux executables on musl, built by clang++ with libc++'s headers
# and no C++ runtime library. The whole compiler command, flags and all, is
# made and tried there, and handed over in ID3STAMP_MUSL_CXX.
if(NOT ID3STAMP_MUSL_CXX)
  message(FATAL_ERROR "ID3STAMP_MUSL_CXX is not set: this toolchain file is used by cmake/musl.cmake, not by hand")
endif()
set(CMAKE_CXX_COMPILER ${ID3STAMP_MUSL_CXX})
# The compiler checks of CMake and of the code run in projects of their own.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ID3STAMP_MUSL_CXX)
