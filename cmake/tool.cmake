# How the tool is built: for which C library, and linked how. This is the one
# place that decides both, for every target, and configure says what it
# decided in one line.
#
# A run costs process start-up and a handful of system calls, so the tool is
# built for the C library that starts fastest: musl, linked statically, with
# no C++ runtime library. Elsewhere (no clang++, no musl-dev for the target,
# or -DID3STAMP_LIBC=system) it is built for the system's C library; sanitizer
# and fuzz builds link that one dynamically, as their runtimes need. Static
# linking is a static PIE, as distributions build programs, where one links;
# else plain -static, and configure says why.
include(${CMAKE_CURRENT_LIST_DIR}/musl.cmake)

# A program with the headers the tool takes from the C and C++ libraries.
set(id3stamp_probe ${CMAKE_BINARY_DIR}/tool-probe/probe.cpp)
file(WRITE ${id3stamp_probe} [[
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

# Compiles and links the probe with these options, as the tree builds the
# tool: sets <ok>, and <error> to the compiler's first error. The whole
# output goes to tool.log.
function(id3stamp_try_link ok error)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "" "COMPILE;LINK")
  try_compile(linked ${CMAKE_BINARY_DIR}/tool-probe SOURCES ${id3stamp_probe}
    COMPILE_DEFINITIONS ${arg_COMPILE} LINK_OPTIONS ${arg_LINK}
    CXX_STANDARD 20 OUTPUT_VARIABLE output NO_CACHE)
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

# Builds <tool> and the core it links, id3stamp_core, from <sources>; and
# names id3stamp_host_core the core for the tests and the fuzz target, which
# are built for this machine's C library: id3stamp_core itself where the
# tool is too, else a copy. Writes what was decided to tool.env.
function(id3stamp_build_tool tool sources)
  if(NOT ID3STAMP_LIBC MATCHES "^(auto|musl|system)$")
    message(FATAL_ERROR "ID3STAMP_LIBC must be auto, musl or system, not '${ID3STAMP_LIBC}'")
  endif()
  set(static ${ID3STAMP_STATIC})
  if(ID3STAMP_SANITIZE OR ID3STAMP_FUZZ)
    set(static OFF)
  endif()
  if(ID3STAMP_LIBC STREQUAL "musl" AND NOT static)
    message(FATAL_ERROR "ID3STAMP_LIBC=musl links statically: not with ID3STAMP_STATIC=OFF, a sanitizer or fuzz build")
  endif()
  file(WRITE ${CMAKE_BINARY_DIR}/tool.log "")

  set(libc system)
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
      set(libc musl)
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

  # The product's code throws nothing and asks no type at run time.
  set(plain -fno-exceptions -fno-rtti)
  add_library(id3stamp_core STATIC ${sources})
  target_include_directories(id3stamp_core PUBLIC src)
  target_compile_options(id3stamp_core PRIVATE ${compile} ${plain})
  target_compile_options(${tool} PRIVATE ${compile} ${plain})
  target_link_options(${tool} PRIVATE ${link})
  # The C library before the core: the start-up code's globals are then laid
  # out on the data page that start-up writes anyway, not behind the reader's
  # 256 KiB input buffer on a page of their own, and a run takes one page
  # fault fewer (bench/run).
  if(libc STREQUAL "musl")
    target_link_libraries(${tool} PRIVATE c)
  endif()
  target_link_libraries(${tool} PRIVATE id3stamp_core)

  # A copy is built only when something links it, so that the tool alone
  # compiles each source once. The fuzz target instruments its copy, and
  # the tool stays plain.
  if(libc STREQUAL "musl" OR ID3STAMP_FUZZ)
    add_library(id3stamp_host_core STATIC EXCLUDE_FROM_ALL ${sources})
    target_include_directories(id3stamp_host_core PUBLIC src)
    target_compile_options(id3stamp_host_core PRIVATE ${plain})
  else()
    add_library(id3stamp_host_core ALIAS id3stamp_core)
  endif()

  if(libc STREQUAL "musl")
    set(said "id3stamp is built for musl (${triple})")
  else()
    set(said "id3stamp is built for the system's C library")
  endif()
  if(kind STREQUAL "static-pie")
    string(APPEND said ", statically linked as a PIE")
  elseif(kind STREQUAL "static")
    string(APPEND said ", statically linked, not as a PIE (a static PIE does not link: ${pie_error})")
  elseif(ID3STAMP_SANITIZE OR ID3STAMP_FUZZ)
    string(APPEND said ", dynamically linked, as the sanitizers need")
  elseif(NOT ID3STAMP_STATIC)
    string(APPEND said ", dynamically linked (ID3STAMP_STATIC=OFF)")
  else()
    string(APPEND said ", dynamically linked (no static link: ${pie_error})")
  endif()
  if(libc STREQUAL "system" AND not_musl)
    string(APPEND said " (no musl build: ${not_musl}; see tool.log)")
  endif()
  message(STATUS "${said}")

  # For ci/check-binary, which checks what the binary must and must not
  # hold, and bench/run: shell assignments.
  file(WRITE ${CMAKE_BINARY_DIR}/tool.env "libc=${libc}\nlinked=${kind}\n")
endfunction()
