# The program as a package of its system (component "program"), made by
# `cpack` in the build directory (or `cmake --build <dir> --target package`):
#
#   Linux    alloca64_<version>_amd64.deb: the program in /usr/bin, its desktop
#            entry and icon, depending on the Qt runtime packages it links
#            (found by dpkg-shlibdeps) and on Qt's platform plugins
#   Windows  alloca64-<version>-windows-x86_64.zip: the program, which needs
#            no DLL beyond the system's (the toolchain's run-time is linked in)
#
# The allocator's package for developers (component "library") is not in
# either: `cmake --install` puts it into a prefix (cmake/Alloca64Install.cmake).
if(NOT ALLOCA64_BUILD_APP)
  return()
endif()

set(CPACK_PACKAGE_NAME alloca64)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "64-bit _alloca: aligned stack blocks for SSE and AVX arithmetic")
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "A demonstration for x86-64 developers: memory blocks allocated at run time"
  "on the calling routine's own machine stack, with an alignment chosen per"
  "request, handed to SSE and AVX instructions that fault on misaligned"
  "operands, and released again. One window with a log and three commands.")
set(ALLOCA64_PACKAGE_CONTACT "alloca64 developers <alloca64@example.org>"
    CACHE STRING "The maintainer named in the program's packages")
set(CPACK_PACKAGE_CONTACT "${ALLOCA64_PACKAGE_CONTACT}")
set(CPACK_PACKAGE_VENDOR "alloca64 developers")
# The program without its debugging information.
set(CPACK_STRIP_FILES ON)

# One package of the program's component alone.
set(CPACK_COMPONENTS_ALL program)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)

if(OS_SUFFIX STREQUAL "linux")
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_PACKAGE_NAME alloca64)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION devel)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # The shared libraries the program links, as Debian packages (libqt6widgets6,
  # libqt6gui6, libqt6core6, libc6, libstdc++6, ...); and the platform
  # plugins, without which Qt opens no window, which libqt6gui6 only
  # recommends.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
elseif(OS_SUFFIX STREQUAL "windows")
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME alloca64-${PROJECT_VERSION}-windows-x86_64)
  set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
endif()

include(CPack)
