# The C library the programs are built for, and how they are linked: the one
# place that decides both, and says what it decided in one line, with the
# reason. Read after cmake/flags.cmake; sets, for the core and the programs
# (src/CMakeLists.txt, cmake/program.cmake):
#   id3stamp_programs_libc      musl or system
#   id3stamp_programs_linked    static-pie, static or dynamic
#   id3stamp_programs_compile   the compile options of that C library and linking
#   id3stamp_programs_link      the link options
#
# A run costs process start-up and a handful of system calls, so the
# programs are built for the C library that starts fastest: musl, linked
# statically, with no C++ runtime library. Elsewhere (no clang++, no
# musl-dev for the target, or -DID3STAMP_LIBC=system) they are built for the
# system's C library; a sanitizer build links that one dynamically, as its
# runtimes need. Static linking is a static PIE, as distributions build
# programs, where one links; else plain -static, and configure says why.
include(${CMAKE_CURRENT_LIST_DIR}/musl.cmake)

# Sets <out> to the first error in a compiler's output, without the directory
# of its file: the first line that says "error:", or one of the linker's own,
# which do not; else the first line.
function(id3stamp_first_error output out)
  string(REGEX MATCH "[^\n]*(error:|undefined reference|cannot find)[^\n]*" first "${output}")
  if(NOT first)
    string(REGEX MATCH "[^\n]+" first "${output}")
  endif()
  string(REGEX REPLACE "^[^ :]*/" "" first "${first}")
  set(${out} "${first}" PARENT_SCOPE)
endfunction()

# Compiles and links the probe, a program with the headers the programs take
# from the C and C++ libraries, with these options, and the standard and
# options of the product's code (cmake/flags.cmake): sets <ok>, and <error>
# to the compiler's first error. The whole output goes to tool.log.
function(id3stamp_try_link ok error)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "" "COMPILE;LINK")
  get_target_property(product id3stamp_product INTERFACE_COMPILE_OPTIONS)
  get_target_property(standard id3stamp_flags INTERFACE_COMPILE_FEATURES)
  string(REPLACE "cxx_std_" "" standard "${standard}")
  try_compile(linked ${CMAKE_BINARY_DIR}/tool-probe SOURCES ${CMAKE_BINARY_DIR}/tool-probe/probe.cpp
    COMPILE_DEFINITIONS ${arg_COMPILE} ${product} LINK_OPTIONS ${arg_LINK}
    CXX_STANDARD ${standard} OUTPUT_VARIABLE output NO_CACHE)
  list(JOIN arg_COMPILE " " compile)
  list(JOIN arg_LINK " " link)
  file(APPEND ${CMAKE_BINARY_DIR}/tool.log "Compile with: ${compile}\nLink with: ${link}\n${output}\n\n")
  set(${ok} ${linked} PARENT_SCOPE)
  id3stamp_first_error("${output}" first)
  set(${error} "${first}" PARENT_SCOPE)
endfunction()

# Tries a static PIE, then plain -static, on top of these options. Sets
# <kind> to the first that links (static-pie or static; empty if neither),
# <compile> and <link> to all the options it takes, and <error> to the first
# error of the first that failed.
function(id3stamp_static_kind kind compile link error)
  cmake_parse_arguments(PARSE_ARGV 4 arg "" "" "COMPILE;LINK")
  # Relocations done before main and then made read-only, the stack not
  # executable: what hardening checkers expect.
  set(hardened -Wl,-z,relro,-z,now,-z,noexecstack)
  set(${kind} "" PARENT_SCOPE)
  set(${error} "" PARENT_SCOPE)
  set(first_error "")
  foreach(try IN ITEMS static-pie static)
    if(try STREQUAL "static-pie")
      set(try_compile ${arg_COMPILE} -fPIE)
      set(try_link ${arg_LINK} -static-pie ${hardened})
    else()
      set(try_compile ${arg_COMPILE})
      set(try_link ${arg_LINK} -static ${hardened})
    endif()
    id3stamp_try_link(linked failure COMPILE ${try_compile} LINK ${try_link})
    if(NOT first_error)
      set(first_error "${failure}")
    endif()
    if(linked)
      set(${kind} ${try} PARENT_SCOPE)
      set(${compile} ${try_compile} PARENT_SCOPE)
      set(${link} ${try_link} PARENT_SCOPE)
      break()
    endif()
  endforeach()
  set(${error} "${first_error}" PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE)
  # Read by tests/cmake/musl_cmake_test.cmake (cmake -P) for the functions above:
  # nothing is decided there.
  return()
endif()

# The decision, in a scope of its own: only its answers leave it.
block(PROPAGATE id3stamp_programs_libc id3stamp_programs_linked id3stamp_programs_compile id3stamp_programs_link)
  if(NOT ID3STAMP_LIBC MATCHES "^(auto|musl|system)$")
    message(FATAL_ERROR "ID3STAMP_LIBC must be auto, musl or system, not '${ID3STAMP_LIBC}'")
  endif()
  set(static ${ID3STAMP_STATIC})
  if(ID3STAMP_SANITIZE)
    set(static OFF)
  endif()
  if(ID3STAMP_LIBC STREQUAL "musl" AND NOT static)
    message(FATAL_ERROR "ID3STAMP_LIBC=musl links statically: not with ID3STAMP_STATIC=OFF or a sanitizer build")
  endif()
  file(WRITE ${CMAKE_BINARY_DIR}/tool.log "")
  # The probe of id3stamp_try_link.
  file(WRITE ${CMAKE_BINARY_DIR}/tool-probe/probe.cpp [[
#include <array>
#include <cerrno>
#include <cstring>
#include <span>
#include <string_view>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
int main() { std::array<char, 4> a{}; return static_cast<int>(std::strlen(a.data())) + ::getpid(); }
]])

  set(id3stamp_programs_libc system)
  set(kind "")
  set(not_musl "")
  if(static AND NOT ID3STAMP_LIBC STREQUAL "system")
    id3stamp_musl_options(triple musl_compile musl_link not_musl)
    if(musl_compile)
      # The same segment for code as for headers and read-only data: a run
      # maps fewer pages and takes three page faults fewer, about 5% of a run
      # on a virtual machine, where page faults are dear.
      id3stamp_static_kind(kind compile link pie_error
        COMPILE ${musl_compile} LINK ${musl_link} -Wl,-z,noseparate-code)
      if(NOT kind)
        set(not_musl "${pie_error}")
      endif()
    endif()
    if(kind)
      set(id3stamp_programs_libc musl)
    elseif(ID3STAMP_LIBC STREQUAL "musl")
      message(FATAL_ERROR "No musl build: ${not_musl}\nThe whole output is in ${CMAKE_BINARY_DIR}/tool.log")
    endif()
  endif()
  if(static AND NOT kind)
    id3stamp_static_kind(kind compile link pie_error)
  endif()
  if(NOT kind)
    set(kind dynamic)
    set(compile "")
    set(link "")
  endif()
  set(id3stamp_programs_linked ${kind})
  set(id3stamp_programs_compile ${compile})
  set(id3stamp_programs_link ${link})

  # The one line.
  if(id3stamp_programs_libc STREQUAL "musl")
    set(said "id3stamp is built for musl (${triple})")
  else()
    set(said "id3stamp is built for the system's C library")
  endif()
  if(kind STREQUAL "static-pie")
    string(APPEND said ", statically linked as a PIE")
  elseif(kind STREQUAL "static")
    string(APPEND said ", statically linked, not as a PIE (a static PIE does not link: ${pie_error})")
  elseif(ID3STAMP_SANITIZE)
    string(APPEND said ", dynamically linked, as the sanitizers need")
  elseif(NOT ID3STAMP_STATIC)
    string(APPEND said ", dynamically linked (ID3STAMP_STATIC=OFF)")
  else()
    string(APPEND said ", dynamically linked (no static link: ${pie_error})")
  endif()
  if(id3stamp_programs_libc STREQUAL "system" AND not_musl)
    string(APPEND said " (no musl build: ${not_musl}; see tool.log)")
  endif()
  message(STATUS "${said}")
endblock()
