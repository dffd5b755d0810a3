# id3stamp_add_program(NAME SOURCE...): a program of the project, built as
# every one is: its sources, the front end and the core (src/CMakeLists.txt),
# for the C library and with the linking that cmake/libc.cmake chose,
# hardened; and installed with its manual page, man/NAME.1, which every
# program has (a Debian package's programs must). Each is also listed in
# the build's tool.env, with what cmake/libc.cmake chose, for
# ci/check-binary, which checks every program listed there, and the
# benches: shell assignments.
include(GNUInstallDirs)

function(id3stamp_add_program name)
  set(page ${PROJECT_SOURCE_DIR}/man/${name}.1)
  if(NOT EXISTS ${page})
    message(FATAL_ERROR "The program ${name} has no manual page: ${page} is missing")
  endif()
  add_executable(${name} ${ARGN})
  # At the top of the build tree, where the README runs it (build/id3stamp).
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
  target_link_libraries(${name} PRIVATE id3stamp_product)
  target_compile_options(${name} PRIVATE ${id3stamp_programs_compile})
  target_link_options(${name} PRIVATE ${id3stamp_programs_link})
  # The C library before the core: the start-up code's globals are then laid
  # out on the data page that start-up writes anyway, not behind the reader's
  # 256 KiB input buffer on a page of their own, and a run takes one page
  # fault fewer (bench/run).
  if(id3stamp_programs_libc STREQUAL "musl")
    target_link_libraries(${name} PRIVATE c)
  endif()
  target_link_libraries(${name} PRIVATE id3stamp_front id3stamp_core)
  install(TARGETS ${name} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

  set_property(GLOBAL APPEND PROPERTY id3stamp_programs ${name})
  get_property(programs GLOBAL PROPERTY id3stamp_programs)
  list(JOIN programs " " programs)
  file(WRITE ${CMAKE_BINARY_DIR}/tool.env
    "libc=${id3stamp_programs_libc}\nlinked=${id3stamp_programs_linked}\nprograms='${programs}'\n")
endfunction()
