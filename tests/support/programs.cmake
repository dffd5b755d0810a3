# The programs as the command tests and the reader checks run them:
# ${PROGRAM}_run for id3stamp, id3show and id3load. One built for another
# processor is run through a script that starts it under the emulator: the
# tests exec it, and so do the shells and the Python they start, and
# without a binfmt_misc handler the kernel cannot start it itself. Called
# by its own name, the script starts the binary beside it, of that name
# less -emulated, so that a copy of both elsewhere (support/command.hpp,
# copy_of_tool) runs the copy; called by another (a link named id3show on
# the PATH of the reader checks), the build's binary.
if(CMAKE_CROSSCOMPILING_EMULATOR)
  set(emulator "")
  foreach(word IN LISTS CMAKE_CROSSCOMPILING_EMULATOR)
    string(APPEND emulator "'${word}' ")
  endforeach()
endif()
foreach(program id3stamp id3show id3load)
  set(${program}_run $<TARGET_FILE:${program}>)
  if(CMAKE_CROSSCOMPILING_EMULATOR)
    set(${program}_run ${CMAKE_BINARY_DIR}/${program}-emulated)
    file(GENERATE OUTPUT ${${program}_run}
      CONTENT "#!/bin/sh\ncase $0 in *-emulated) exec ${emulator}\"\${0%-emulated}\" \"$@\" ;; esac\nexec ${emulator}'$<TARGET_FILE:${program}>' \"$@\"\n"
      FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  endif()
endforeach()
