# How the project's files are compiled, on targets that carry it, each
# option set here once:
#   id3stamp_flags     every file of ours (the core, the programs, the tests):
#                      C++20, 64-bit file offsets and time, the warnings, and
#                      the sanitizers of ID3STAMP_SANITIZE
#   id3stamp_product   that, and what the core and the programs add
#   id3stamp_fuzzing   the fuzz target and its copy of the core (ID3STAMP_FUZZ)
# A target links the one it is built with (PRIVATE).

# C++20 as the standard says it, without the compiler's extensions.
set(CMAKE_CXX_EXTENSIONS OFF)
add_library(id3stamp_flags INTERFACE)
target_compile_features(id3stamp_flags INTERFACE cxx_std_20)
# 32-bit off_t and time_t would refuse files past 2 GiB, dated after 2038 or on huge file systems.
target_compile_definitions(id3stamp_flags INTERFACE _FILE_OFFSET_BITS=64 _TIME_BITS=64)
target_compile_options(id3stamp_flags INTERFACE -Wall -Wextra -Wpedantic)
if(ID3STAMP_WERROR)
  target_compile_options(id3stamp_flags INTERFACE -Werror)
endif()
set(id3stamp_sanitizers -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
if(ID3STAMP_SANITIZE)
  target_compile_options(id3stamp_flags INTERFACE ${id3stamp_sanitizers})
  target_link_options(id3stamp_flags INTERFACE -fsanitize=address,undefined)
endif()

# The product's code throws nothing and asks no type at run time, so the
# programs link no C++ runtime library (cmake/libc.cmake).
add_library(id3stamp_product INTERFACE)
target_link_libraries(id3stamp_product INTERFACE id3stamp_flags)
target_compile_options(id3stamp_product INTERFACE -fno-exceptions -fno-rtti)

# Coverage for libFuzzer and the sanitizers on the code it drives; the fuzz
# target links libFuzzer's main.
if(ID3STAMP_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "ID3STAMP_FUZZ needs clang's libFuzzer, and the compiler is ${CMAKE_CXX_COMPILER_ID}")
  endif()
  add_library(id3stamp_fuzzing INTERFACE)
  target_compile_options(id3stamp_fuzzing INTERFACE -fsanitize=fuzzer-no-link ${id3stamp_sanitizers})
  target_link_options(id3stamp_fuzzing INTERFACE -fsanitize=fuzzer,address,undefined)
endif()
