# The tool built for musl: a second build tree of these same sources, under
# musl/ in this one, configured with the toolchain file beside this one. It
# is configured now, after a test compile and link of a small program with
# the very command the sub-build will use, so that a toolchain that cannot
# build the tool is known, with its first error, before anything is built.
# It is built by the target `id3stamp` and puts its binary where the tool
# always is, ${CMAKE_BINARY_DIR}/id3stamp.
#
# Sets <ok> to whether the sub-build is configured and, when it is not,
# <why> to what stands in the way (the whole story is in musl.log).

# The C library: Debian's musl-dev. clang itself has no notion of where a
# musl for its target lives, and without these it would fall back on glibc's
# files without a word.
set(id3stamp_musl_lib /usr/lib/x86_64-linux-musl)
set(id3stamp_musl_include /usr/include/x86_64-linux-musl)

# Sets <out> to the text of a __config_site with _LIBCPP_HAS_MUSL_LIBC turned
# on, in either of the ways libc++ has written it (undefined up to libc++ 19,
# 0 from 20 on, where a -D could not override it); or to empty when the text
# does not set it at all.
function(id3stamp_musl_turned_on config out)
  set(undefined "/* #undef _LIBCPP_HAS_MUSL_LIBC */")
  set(zero "#define _LIBCPP_HAS_MUSL_LIBC 0")
  if(config MATCHES "\n#define _LIBCPP_HAS_MUSL_LIBC( 1)?\n")
    set(${out} "${config}" PARENT_SCOPE)
  elseif(config MATCHES "\n/\\* #undef _LIBCPP_HAS_MUSL_LIBC \\*/\n")
    string(REPLACE "${undefined}" "#define _LIBCPP_HAS_MUSL_LIBC" config "${config}")
    set(${out} "${config}" PARENT_SCOPE)
  elseif(config MATCHES "\n#define _LIBCPP_HAS_MUSL_LIBC 0\n")
    string(REPLACE "${zero}" "#define _LIBCPP_HAS_MUSL_LIBC 1" config "${config}")
    set(${out} "${config}" PARENT_SCOPE)
  else()
    set(${out} "" PARENT_SCOPE)
  endif()
endfunction()

# Sets <out> to the first error in a compiler's output, without the directory
# of its file: the first line that says "error", or one of the linker's own,
# which do not; else the first line.
function(id3stamp_first_error output out)
  string(REGEX MATCH "[^\n]*(error|undefined reference|cannot find)[^\n]*" first "${output}")
  if(NOT first)
    string(REGEX MATCH "[^\n]+" first "${output}")
  endif()
  string(REGEX REPLACE "^[^ :]*/" "" first "${first}")
  set(${out} "${first}" PARENT_SCOPE)
endfunction()

# libc++'s headers, as clang finds them for a musl target: the directories
# of its search list that hold libc++, and the __config_site it includes.
# That file records how libc++ was configured, and a distribution configures
# it for glibc: _LIBCPP_HAS_MUSL_LIBC is off, and headers that reach
# <__locale> then fail ("unknown rune table", "no member named strtoll_l").
# A copy with that one setting turned on, first on the include path, tells
# libc++ the truth about the C library, so every header compiles. It is
# sound because no libc++ library is linked (tests/check-binary makes sure):
# only inline code from the headers ends up in the tool.
#
# Sets <dirs> to the include directories, the copy's first; or to empty and
# <why> to what is missing.
function(id3stamp_musl_libcxx_headers clangxx dirs why)
  set(out ${CMAKE_BINARY_DIR}/musl-libc++)
  file(WRITE ${out}/find.cpp "#include <__config_site>\n")
  execute_process(
    COMMAND ${clangxx} --target=x86_64-linux-musl -stdlib=libc++ -E -v -x c++ ${out}/find.cpp
    RESULT_VARIABLE status OUTPUT_VARIABLE text ERROR_VARIABLE search)
  set(${dirs} "" PARENT_SCOPE)
  if(NOT status EQUAL 0 OR NOT text MATCHES "# 1 \"([^\"]*/__config_site)\"")
    set(${why} "libc++'s headers are not found (Debian's libc++-dev)" PARENT_SCOPE)
    return()
  endif()
  set(site ${CMAKE_MATCH_1})
  string(REGEX MATCHALL " [^\n]*/c\\+\\+/v1\n" found "${search}")
  set(libcxx "")
  foreach(dir IN LISTS found)
    string(STRIP "${dir}" dir)
    list(APPEND libcxx ${dir})
  endforeach()

  file(READ ${site} config)
  id3stamp_musl_turned_on("${config}" config)
  if(NOT config)
    message(FATAL_ERROR "${site} has no line that sets _LIBCPP_HAS_MUSL_LIBC, so the musl build "
      "cannot turn it on: this libc++ is laid out in a way cmake/musl.cmake does not know yet. "
      "-DID3STAMP_LIBC=system builds the tool for the system's C library instead.")
  endif()
  # Written only when it changes, so that a new configure rebuilds nothing.
  file(WRITE ${out}/__config_site.new "${config}")
  configure_file(${out}/__config_site.new ${out}/include/__config_site COPYONLY)
  set(${dirs} ${out}/include ${libcxx} PARENT_SCOPE)
endfunction()

function(id3stamp_configure_musl ok why)
  set(${ok} FALSE PARENT_SCOPE)
  set(log ${CMAKE_BINARY_DIR}/musl.log)
  file(WRITE ${log} "")

  find_program(ID3STAMP_CLANGXX clang++)
  if(NOT ID3STAMP_CLANGXX)
    set(${why} "no clang++" PARENT_SCOPE)
    return()
  endif()
  foreach(file ${id3stamp_musl_lib}/rcrt1.o ${id3stamp_musl_lib}/libc.a ${id3stamp_musl_include}/stdlib.h)
    if(NOT EXISTS ${file})
      set(${why} "no ${file} (Debian's musl-dev)" PARENT_SCOPE)
      return()
    endif()
  endforeach()
  id3stamp_musl_libcxx_headers(${ID3STAMP_CLANGXX} libcxx missing)
  if(NOT libcxx)
    set(${why} "${missing}" PARENT_SCOPE)
    return()
  endif()

  # The compiler command, flags and all, so that a CMAKE_CXX_FLAGS or
  # CMAKE_EXE_LINKER_FLAGS of the user's cannot drop any of them. The one
  # command both compiles and links, so clang is told not to warn about the
  # flags that only one of the two uses.
  # - No C++ runtime library at all: the code throws nothing and asks for no
  #   type information.
  # - A static PIE (musl's rcrt1.o relocates it at start-up), all of its
  #   relocations done before main and then made read-only, its stack not
  #   executable: what distributions build everything as.
  # - Without -B, clang would link glibc's start files with musl's libc.a;
  #   without -L, glibc's libc.a.
  # - With its code in the same segment as its headers and read-only data, a
  #   run maps fewer pages and takes three page faults fewer: about 5% of a
  #   whole run on a virtual machine, where page faults are dear.
  set(include "")
  foreach(dir IN LISTS libcxx)
    list(APPEND include -isystem ${dir})
  endforeach()
  set(cxx ${ID3STAMP_CLANGXX}
    --target=x86_64-linux-musl
    -nostdlibinc ${include} -isystem ${id3stamp_musl_include}
    -fno-exceptions -fno-rtti -fPIE
    -static-pie -nostdlib++ -B${id3stamp_musl_lib} -L${id3stamp_musl_lib}
    -Wl,-z,relro,-z,now,-z,noexecstack,-z,noseparate-code
    -Wno-unused-command-line-argument)

  # The headers the tool takes from the C and C++ libraries, in a program that
  # must link.
  set(probe ${CMAKE_BINARY_DIR}/musl-libc++/probe.cpp)
  file(WRITE ${probe} [[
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
  execute_process(
    COMMAND ${cxx} -std=c++20 -o ${CMAKE_BINARY_DIR}/musl-libc++/probe ${probe}
    RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  list(JOIN cxx " " shown)
  file(APPEND ${log} "Test compile and link: ${shown} -std=c++20 ${probe}\n${output}")
  if(NOT status EQUAL 0)
    id3stamp_first_error("${output}" first)
    set(${why} "${first}" PARENT_SCOPE)
    return()
  endif()

  set(dir ${CMAKE_BINARY_DIR}/musl)
  set(args
    -DCMAKE_TOOLCHAIN_FILE=${CMAKE_CURRENT_FUNCTION_LIST_DIR}/x86_64-linux-musl.cmake
    -DCMAKE_RUNTIME_OUTPUT_DIRECTORY=${CMAKE_BINARY_DIR}
    -DCMAKE_EXPORT_COMPILE_COMMANDS=${CMAKE_EXPORT_COMPILE_COMMANDS}
    "-DCMAKE_CXX_FLAGS=${CMAKE_CXX_FLAGS}"
    -DID3STAMP_TOOL_ONLY=ON
    -DID3STAMP_WERROR=${ID3STAMP_WERROR})
  if(CMAKE_BUILD_TYPE)
    list(APPEND args -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE})
  endif()
  execute_process(
    COMMAND ${CMAKE_COMMAND} -S ${CMAKE_SOURCE_DIR} -B ${dir} -G ${CMAKE_GENERATOR} ${args}
      "-DID3STAMP_MUSL_CXX=${cxx}"
    RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  file(APPEND ${log} "\nConfigure ${dir}:\n${output}")
  if(NOT status EQUAL 0)
    set(${why} "configuring ${dir} failed" PARENT_SCOPE)
    return()
  endif()

  # Always run: the sub-build knows best whether its binary is up to date.
  # It is four files, built one at a time: a make above cannot lend it its
  # job slots (it would warn), so it is not told of them. Its binary is not
  # declared a byproduct: Ninja would then have two rules for `id3stamp`,
  # this target and the file.
  add_custom_target(id3stamp ALL
    COMMAND ${CMAKE_COMMAND} -E env --unset=MAKEFLAGS --unset=MAKELEVEL ${CMAKE_COMMAND} --build ${dir} --config $<CONFIG>
    COMMENT "Building id3stamp for musl in ${dir}"
    VERBATIM)
  set(${ok} TRUE PARENT_SCOPE)
endfunction()
