# Run by cpack once the files of the Debian packages are staged, before the
# packages are made (CPACK_PRE_BUILD_SCRIPTS).
#
# CPack's Debian generator finds the binaries with `file` and their
# dependencies with dpkg-shlibdeps: without them it stops with a message
# that does not say how to get them.
foreach(tool file dpkg-shlibdeps)
  find_program(found_${tool} ${tool})
  if(NOT found_${tool})
    message(FATAL_ERROR "The Debian packages need `file` and dpkg-shlibdeps: "
                        "run ${CPACK_ALLOCA64_SOURCE_DIR}/tools/deps.sh deb first")
  endif()
endforeach()

# The static library as Debian ships one: without its debugging information
# and the compiler's notes, its archive without time stamps (as dh_strip
# makes it). Only the section named .note goes: .note.GNU-stack stays.
file(GLOB_RECURSE archives "${CPACK_TEMPORARY_DIRECTORY}/*.a")
foreach(archive IN LISTS archives)
  execute_process(COMMAND ${CPACK_ALLOCA64_STRIP} --strip-debug --remove-section=.comment --remove-section=.note
                          --enable-deterministic-archives ${archive}
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "strip failed on ${archive}")
  endif()
endforeach()
