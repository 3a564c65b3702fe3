# The packages of a build, made by `cpack` in the build directory (or
# `cmake --build <dir> --target package`):
#
#   Linux    alloca64_<version>_amd64.deb (component "program"): the program
#            in /usr/bin, its desktop entry, icon and manual page, depending
#            on the Qt runtime packages it links (found by dpkg-shlibdeps)
#            and on Qt's platform plugins;
#            liballoca64-dev_<version>_amd64.deb (component "library"): the
#            allocator's headers, static library, the name to link the
#            shared one by, CMake and pkg-config files, and the caller check
#            with its manual page, which needs python3 and binutils;
#            liballoca64-1_<version>_amd64.deb (component "runtime"): the
#            shared library liballoca64.so.1. Each with its copyright file
#            and changelog.
#   Windows  alloca64-<version>-windows-x86_64.zip: the program, which needs
#            no DLL beyond the system's (the toolchain's run-time is linked
#            in), with the licence and a short README.
#
# CPack's Debian generator needs `file` and dpkg-shlibdeps (tools/deps.sh deb),
# the tests lintian (tools/deps.sh package).
include(GNUInstallDirs)

set(CPACK_PACKAGE_NAME alloca64)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# Each package's description: its first line is the synopsis (CPack's
# summary would stand before both and is left unset).
string(JOIN "\n" program_description
  "demonstration of aligned stack blocks for SSE and AVX arithmetic"
  "A program for x86-64 developers: memory blocks allocated at run time"
  "on the calling routine's own machine stack, with an alignment chosen per"
  "request, handed to SSE and AVX instructions that fault on misaligned"
  "operands, and released again. One window with a log and three commands.")
# The maintainer: by default the one Debian's own tools take (DEBFULLNAME and
# DEBEMAIL), else the committer of this tree's git configuration.
set(maintainer "The alloca64 developers <alloca64@example.org>")
if(DEFINED ENV{DEBEMAIL} AND NOT "$ENV{DEBEMAIL}" STREQUAL "")
  if(DEFINED ENV{DEBFULLNAME} AND NOT "$ENV{DEBFULLNAME}" STREQUAL "")
    set(maintainer "$ENV{DEBFULLNAME} <$ENV{DEBEMAIL}>")
  elseif("$ENV{DEBEMAIL}" MATCHES "<")
    set(maintainer "$ENV{DEBEMAIL}")
  endif()
else()
  find_package(Git QUIET)
  if(Git_FOUND)
    execute_process(COMMAND ${GIT_EXECUTABLE} config user.name WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                    OUTPUT_VARIABLE git_name OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    execute_process(COMMAND ${GIT_EXECUTABLE} config user.email WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                    OUTPUT_VARIABLE git_email OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(git_name AND git_email)
      set(maintainer "${git_name} <${git_email}>")
    endif()
  endif()
endif()
set(ALLOCA64_PACKAGE_CONTACT "${maintainer}"
    CACHE STRING "The maintainer named in the packages and their changelog: \"Name <address>\"")
if(NOT ALLOCA64_PACKAGE_CONTACT MATCHES "^[^<>]+ <[^<>@ ]+@[^<>@ ]+>$")
  message(FATAL_ERROR "ALLOCA64_PACKAGE_CONTACT must read \"Name <address>\": ${ALLOCA64_PACKAGE_CONTACT}")
endif()
set(CPACK_PACKAGE_CONTACT "${ALLOCA64_PACKAGE_CONTACT}")
set(CPACK_PACKAGE_VENDOR "The alloca64 developers")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
# The binaries and the library without their debugging information.
set(CPACK_STRIP_FILES ON)

set(CPACK_COMPONENTS_ALL library)
if(TARGET alloca64_shared)
  list(APPEND CPACK_COMPONENTS_ALL runtime)
endif()
if(ALLOCA64_BUILD_APP)
  list(APPEND CPACK_COMPONENTS_ALL program)
endif()

if(OS_SUFFIX STREQUAL "linux")
  # What Debian wants with every package: a manual page for each command, and
  # in /usr/share/doc/<package> the copyright file and the changelog, the
  # compressed ones by gzip -9n (no name, no time stamp).
  set(debian_dir ${PROJECT_BINARY_DIR}/debian)
  file(READ ${PROJECT_SOURCE_DIR}/LICENSE license)
  # The licence in the machine-readable copyright format: the notice's
  # holder and year in Copyright, the text below License with empty lines
  # as " .".
  string(REGEX MATCH "Copyright \\(c\\) ([^\n]+)" _ "${license}")
  set(copyright_holder "${CMAKE_MATCH_1}")
  string(REGEX REPLACE "^.*Copyright \\(c\\) [^\n]+\n\n" "" license_text "${license}")
  string(STRIP "${license_text}" license_text)
  string(REPLACE "\n\n" "\n.\n" license_text "${license_text}")
  string(REPLACE "\n" "\n " license_text "${license_text}")
  file(WRITE ${debian_dir}/copyright.txt
    "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
    "Upstream-Name: alloca64\n"
    "\n"
    "Files: *\n"
    "Copyright: ${copyright_holder}\n"
    "License: Expat\n"
    " ${license_text}\n")
  configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/changelog.in ${debian_dir}/changelog @ONLY)
  # The program's manual page is a page as it stands (man -l reads it in the
  # tree); the package's copy names the version in its footer.
  configure_file(${PROJECT_SOURCE_DIR}/app/alloca64.1 ${debian_dir}/alloca64.1.source COPYONLY)
  file(READ ${debian_dir}/alloca64.1.source page)
  string(REGEX REPLACE "(\.TH [^\n]*) \"alloca64\" " "\\1 \"alloca64 ${PROJECT_VERSION}\" " page "${page}")
  file(WRITE ${debian_dir}/alloca64.1 "${page}")
  configure_file(${PROJECT_SOURCE_DIR}/tools/alloca64-check-callers.1.in ${debian_dir}/alloca64-check-callers.1 @ONLY)
  set(compressed "")
  foreach(name changelog alloca64.1 alloca64-check-callers.1)
    add_custom_command(OUTPUT ${debian_dir}/${name}.gz
      COMMAND gzip -9nc ${debian_dir}/${name} > ${debian_dir}/${name}.gz
      DEPENDS ${debian_dir}/${name}
      VERBATIM)
    list(APPEND compressed ${debian_dir}/${name}.gz)
  endforeach()
  add_custom_target(alloca64_debian_files ALL DEPENDS ${compressed})
  # Made with the targets they are packed with, so that installing or
  # packing after a build of the program alone (tools/run.sh) finds them.
  add_dependencies(alloca64_stack alloca64_debian_files)
  if(ALLOCA64_BUILD_APP)
    add_dependencies(alloca64 alloca64_debian_files)
  endif()

  install(FILES ${debian_dir}/copyright.txt RENAME copyright
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/liballoca64-dev COMPONENT library)
  install(FILES ${debian_dir}/changelog.gz DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/liballoca64-dev COMPONENT library)
  install(FILES ${debian_dir}/alloca64-check-callers.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT library)
  install(FILES ${debian_dir}/copyright.txt RENAME copyright
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/liballoca64-1 COMPONENT runtime)
  install(FILES ${debian_dir}/changelog.gz DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/liballoca64-1 COMPONENT runtime)
  # The trigger that has ldconfig update its cache when the shared library
  # comes or goes (cmake/debian/finish.cmake takes out CPack's maintainer
  # scripts, which would call it themselves).
  file(WRITE ${debian_dir}/triggers "activate-noawait ldconfig\n")
  if(ALLOCA64_BUILD_APP)
    install(FILES ${debian_dir}/copyright.txt RENAME copyright
      DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/alloca64 COMPONENT program)
    install(FILES ${debian_dir}/changelog.gz DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/alloca64 COMPONENT program)
    install(FILES ${debian_dir}/alloca64.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT program)
  endif()

  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  # One package for each component.
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_GROUPING ONE_PER_GROUP)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # Depends: the shared libraries each package's binaries link, as Debian
  # packages (for the program libqt6widgets6, libqt6gui6, libqt6core6, libc6,
  # libstdc++6, ...).
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # The tools the generator needs, and the static library stripped.
  set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/debian/prepare.cmake)
  set(CPACK_ALLOCA64_SOURCE_DIR ${PROJECT_SOURCE_DIR})
  set(CPACK_ALLOCA64_STRIP ${CMAKE_STRIP})

  set(CPACK_DEBIAN_PROGRAM_PACKAGE_NAME alloca64)
  set(CPACK_DEBIAN_PROGRAM_PACKAGE_SECTION devel)
  set(CPACK_DEBIAN_PROGRAM_DESCRIPTION "${program_description}")
  # Beyond the libraries it links: Qt's platform plugins, without which Qt
  # opens no window, and which libqt6gui6 only recommends.
  set(CPACK_DEBIAN_PROGRAM_PACKAGE_DEPENDS "qt6-qpa-plugins")

  set(CPACK_DEBIAN_LIBRARY_PACKAGE_NAME liballoca64-dev)
  set(CPACK_DEBIAN_LIBRARY_PACKAGE_SECTION libdevel)
  string(JOIN "\n" CPACK_DEBIAN_LIBRARY_DESCRIPTION
    "aligned blocks on the caller's own stack for x86-64 (development files)"
    "stack::_alloca allocates a block with an alignment chosen per request"
    "on the calling routine's machine stack, and stack::_alloca_release or the"
    "routine's return frees it; a block that does not fit raises"
    "rtl::StackOverflow. This package holds the headers, the static"
    "library, the name to link the shared one by (liballoca64-1), the CMake"
    "package (find_package(alloca64)) and the pkg-config files,"
    "and alloca64-check-callers, which checks the generated code of the"
    "routines that call the allocator after every build.")
  # The caller check is a Python program that reads binaries with objdump; it
  # runs in every build that uses the package. The name
  # liballoca64.so points into the shared library's package.
  set(CPACK_DEBIAN_LIBRARY_PACKAGE_DEPENDS "python3, binutils, liballoca64-1 (= ${PROJECT_VERSION})")

  set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME liballoca64-1)
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
  string(JOIN "\n" CPACK_DEBIAN_RUNTIME_DESCRIPTION
    "aligned blocks on the caller's own stack for x86-64 (shared library)"
    "stack::_alloca allocates a block with an alignment chosen per request"
    "on the calling routine's machine stack. This package holds the shared"
    "library liballoca64.so.1, which every object of a process that takes"
    "blocks links, so that the stacks one object declares are known to the"
    "calls of all. Programs are built against it with liballoca64-dev.")
  # Its shlibs file, so that dpkg-shlibdeps finds the package of the library
  # for the programs that link it.
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${debian_dir}/triggers)
  set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/debian/finish.cmake)
elseif(OS_SUFFIX STREQUAL "windows")
  if(NOT ALLOCA64_BUILD_APP)
    return()
  endif()
  # The zip's text files with Windows line ends, as Notepad and its peers
  # expect them.
  configure_file(${PROJECT_SOURCE_DIR}/app/README_windows.txt ${PROJECT_BINARY_DIR}/README.txt @ONLY NEWLINE_STYLE CRLF)
  configure_file(${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_BINARY_DIR}/LICENSE.txt @ONLY NEWLINE_STYLE CRLF)
  install(FILES ${PROJECT_BINARY_DIR}/README.txt ${PROJECT_BINARY_DIR}/LICENSE.txt DESTINATION . COMPONENT program)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_COMPONENTS_ALL program)
  set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
  set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
  set(CPACK_PACKAGE_FILE_NAME alloca64-${PROJECT_VERSION}-windows-x86_64)
  set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
endif()

include(CPack)
