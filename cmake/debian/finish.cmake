# Run by cpack once it has made the Debian packages (CPACK_POST_BUILD_SCRIPTS).
#
# For a package with a shared library in the linker's directories, CPack
# writes a postinst and a postrm that call ldconfig; Debian updates the
# linker's cache with the ldconfig trigger instead, which the package of the
# shared library declares (cmake/Packaging.cmake). The package is made again
# without those two scripts, everything else as it was.
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  get_filename_component(name ${deb} NAME)
  if(NOT name MATCHES "^liballoca64-[0-9]+_")
    continue()
  endif()
  set(tree ${CPACK_TOPLEVEL_DIRECTORY}/rebuilt-${name})
  file(REMOVE_RECURSE ${tree})
  execute_process(COMMAND dpkg-deb --raw-extract ${deb} ${tree} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "dpkg-deb could not open ${deb}")
  endif()
  file(REMOVE ${tree}/DEBIAN/postinst ${tree}/DEBIAN/postrm)
  execute_process(COMMAND dpkg-deb --root-owner-group -Zxz --build ${tree} ${deb}
                  OUTPUT_QUIET RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "dpkg-deb could not make ${deb} again")
  endif()
  file(REMOVE_RECURSE ${tree})
endforeach()
