# What cmake/musl.cmake and cmake/libc.cmake make of texts they meet on other
# systems than this one: the __config_site of each libc++ release, and
# compiler errors.
#   cmake -P tests/cmake/musl_cmake_test.cmake
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/libc.cmake)

set(failed 0)
macro(expect what actual expected)
  if(NOT "${actual}" STREQUAL "${expected}")
    message(SEND_ERROR "${what}:\n  got      [${actual}]\n  expected [${expected}]")
    set(failed 1)
  endif()
endmacro()

# Around the line, the text must come through as it is.
set(before "#ifndef _LIBCPP_CONFIG_SITE\n#define _LIBCPP_CONFIG_SITE\n\n/* #undef _LIBCPP_HAS_MUSL_LIBC_X */\n")
set(after "\n#define _LIBCPP_HAS_THREAD_API_PTHREAD\n#endif\n")
foreach(case
    "libc++ 14 to 19|/* #undef _LIBCPP_HAS_MUSL_LIBC */|#define _LIBCPP_HAS_MUSL_LIBC"
    "libc++ 20 on|#define _LIBCPP_HAS_MUSL_LIBC 0|#define _LIBCPP_HAS_MUSL_LIBC 1"
    "configured for musl, 14 to 19|#define _LIBCPP_HAS_MUSL_LIBC|#define _LIBCPP_HAS_MUSL_LIBC"
    "configured for musl, 20 on|#define _LIBCPP_HAS_MUSL_LIBC 1|#define _LIBCPP_HAS_MUSL_LIBC 1")
  string(REPLACE "|" ";" case "${case}")
  list(GET case 0 name)
  list(GET case 1 line)
  list(GET case 2 want)
  id3stamp_musl_turned_on("${before}${line}${after}" got)
  expect("${name}" "${got}" "${before}${want}${after}")
endforeach()
id3stamp_musl_turned_on("${before}#define _LIBCPP_HAS_MUSL 0${after}" got)
expect("a __config_site without the line" "${got}" "")

function(first_error name output want)
  id3stamp_first_error("${output}" got)
  expect("${name}" "${got}" "${want}")
  set(failed ${failed} PARENT_SCOPE)
endfunction()
first_error("unknown rune table"
  "In file included from /b/musl-libc++/probe.cpp:4:
In file included from /usr/lib/llvm-19/bin/../include/c++/v1/span:631:
/usr/lib/llvm-19/bin/../include/c++/v1/__locale:437:4: error: unknown rune table for this platform
  437 | #  error unknown rune table for this platform
1 error generated.
"
  "__locale:437:4: error: unknown rune table for this platform")
first_error("a missing C library"
  "/usr/bin/ld: cannot find -lc: No such file or directory
clang++: error: linker command failed with exit code 1
"
  "ld: cannot find -lc: No such file or directory")
first_error("an undefined symbol"
  "/usr/bin/ld: /tmp/probe-1.o: in function `main':
probe.cpp:(.text+0x5): undefined reference to `getpid'
clang++: error: linker command failed
"
  "probe.cpp:(.text+0x5): undefined reference to `getpid'")

if(failed)
  message(FATAL_ERROR "musl_cmake_test failed")
endif()
