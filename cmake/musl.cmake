# What building for musl takes, for whatever Linux the compiler targets:
# the target's triple and Debian's musl-dev for it, and libc++'s headers set
# up for musl. Every name follows from the compiler's own target, so the same
# code serves x86-64, arm64, armhf and i386, natively and cross.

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

# Runs the tree's compiler, for the tree's target, with these arguments;
# sets <out> to what it printed, stripped.
function(id3stamp_ask_compiler out)
  set(target "")
  if(CMAKE_CXX_COMPILER_TARGET)
    set(target --target=${CMAKE_CXX_COMPILER_TARGET})
  endif()
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} ${target} ${ARGN}
    OUTPUT_VARIABLE answer ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(${out} "${answer}" PARENT_SCOPE)
endfunction()

# libc++'s headers, as clang finds them for the musl target: the directories
# of its search list that hold libc++, and the __config_site it includes.
# That file records how libc++ was configured, and a distribution configures
# it for glibc: _LIBCPP_HAS_MUSL_LIBC is off, and headers that reach
# <__locale> then fail ("unknown rune table", "no member named strtoll_l").
# A copy with that one setting turned on, first on the include path, tells
# libc++ the truth about the C library, so every header compiles. It is
# sound because no libc++ library is linked (ci/check-binary makes sure):
# only inline code from the headers ends up in the tool.
#
# Sets <dirs> to the include directories, the copy's first; or to empty and
# <why> to what is missing.
function(id3stamp_musl_libcxx_headers triple dirs why)
  set(out ${CMAKE_BINARY_DIR}/musl-libc++)
  file(WRITE ${out}/find.cpp "#include <__config_site>\n")
  execute_process(
    COMMAND ${CMAKE_CXX_COMPILER} --target=${triple} -stdlib=libc++ -E -v -x c++ ${out}/find.cpp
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

# Sets <compile> and <link> to the options that build for musl, except those
# of the kind of linking; <triple> to the musl target; or <why> to what
# stands in the way.
#
# The triple is the compiler's own with its environment made musl
# (x86_64-pc-linux-gnu: x86_64-pc-linux-musl; arm-unknown-linux-gnueabihf:
# arm-unknown-linux-musleabihf), so the code is made for the same processor
# as everything else the compiler builds here. Debian's musl-dev for a
# target lives where its glibc does, under the multiarch name with "gnu"
# made "musl" (/usr/lib/aarch64-linux-musl, /usr/lib/arm-linux-musleabihf).
# clang itself knows neither, and without them would fall back on glibc's
# files without a word.
function(id3stamp_musl_options triple compile link why)
  set(${compile} "" PARENT_SCOPE)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    set(${why} "the compiler is ${CMAKE_CXX_COMPILER_ID} (${CMAKE_CXX_COMPILER}); only clang++ builds for musl: with Debian's clang installed, configure a new build directory" PARENT_SCOPE)
    return()
  endif()
  id3stamp_ask_compiler(gnu_triple -print-target-triple)
  if(NOT gnu_triple MATCHES "-linux-gnu[a-z]*$" OR NOT CMAKE_LIBRARY_ARCHITECTURE MATCHES "-linux-gnu[a-z]*$")
    set(${why} "the target ${gnu_triple} is not GNU/Linux with a multiarch name (${CMAKE_LIBRARY_ARCHITECTURE})" PARENT_SCOPE)
    return()
  endif()
  string(REPLACE "-linux-gnu" "-linux-musl" musl_triple "${gnu_triple}")
  string(REPLACE "-linux-gnu" "-linux-musl" multiarch "${CMAKE_LIBRARY_ARCHITECTURE}")
  set(lib ${CMAKE_SYSROOT}/usr/lib/${multiarch})
  set(include ${CMAKE_SYSROOT}/usr/include/${multiarch})
  foreach(file ${lib}/rcrt1.o ${lib}/libc.a ${include}/stdlib.h)
    if(NOT EXISTS ${file})
      set(${why} "no ${file} (Debian's musl-dev for ${multiarch})" PARENT_SCOPE)
      return()
    endif()
  endforeach()
  id3stamp_musl_libcxx_headers(${musl_triple} libcxx missing)
  if(NOT libcxx)
    set(${why} "${missing}" PARENT_SCOPE)
    return()
  endif()
  # GCC's start files and libgcc, and the linker, as clang finds them for the
  # glibc target. For the musl one it finds the start files not always (not
  # for armhf), and the linker never when cross-building: it would take the
  # build machine's own.
  id3stamp_ask_compiler(libgcc -print-libgcc-file-name)
  get_filename_component(gcc_dir "${libgcc}" DIRECTORY)
  id3stamp_ask_compiler(linker -print-prog-name=ld)

  # - No C++ runtime library at all (-nostdlib++): the product's code is
  #   built without exceptions and type information (cmake/flags.cmake).
  # - Without -nostdlibinc, clang would take glibc's headers; without -B,
  #   glibc's start files with musl's libc.a; without -L, glibc's libc.a.
  # - Each include directory is one word, so that CMake does not fold the
  #   repeated -isystem of several into one.
  set(options --target=${musl_triple} -nostdlibinc)
  foreach(dir IN LISTS libcxx ITEMS ${include})
    list(APPEND options -isystem${dir})
  endforeach()
  set(${compile} ${options} PARENT_SCOPE)
  set(${link} --target=${musl_triple} --ld-path=${linker} -nostdlib++ -B${lib} -L${lib} -B${gcc_dir} -L${gcc_dir}
    PARENT_SCOPE)
  set(${triple} ${musl_triple} PARENT_SCOPE)
endfunction()
