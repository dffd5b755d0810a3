# Read before project(): the compiler of the whole tree is clang++ unless one
# is named (CXX, -DCMAKE_CXX_COMPILER, a toolchain file). The tool's fast
# build is static on musl with libc++'s headers, which only clang can target
# here; g++ would need a libstdc++ built for musl, which no distribution
# ships. Without clang++, CMake's own choice stands, and the tool is built
# for the system's C library (configure says so).
if(NOT DEFINED CMAKE_CXX_COMPILER AND NOT DEFINED ENV{CXX} AND NOT DEFINED CMAKE_TOOLCHAIN_FILE)
  find_program(ID3STAMP_CLANGXX clang++)
  if(ID3STAMP_CLANGXX)
    set(CMAKE_CXX_COMPILER ${ID3STAMP_CLANGXX})
  endif()
endif()
