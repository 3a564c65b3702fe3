# The allocator as a package for other projects (component "library"):
#
#   <prefix>/include/alloca64/stack/alloca.h, declared_stack.h, stack_record.h
#   <prefix>/include/alloca64/rtl/exception.h        rtl::StackOverflow
#   <prefix>/<libdir>/liballoca64_stack.a             the allocator for the ABI built here
#   <prefix>/<libdir>/liballoca64.so                  (Linux) the name to link the shared one by
#   <prefix>/<libdir>/liballoca64.so.1, .so.<version> (Linux, component "runtime") the
#                                                     allocator as one shared object for
#                                                     all the objects of a process
#   <prefix>/<libdir>/cmake/alloca64/                 find_package(alloca64 CONFIG)
#   <prefix>/<libdir>/pkgconfig/alloca64.pc           pkg-config alloca64
#   <prefix>/<libdir>/pkgconfig/alloca64-shared.pc    pkg-config alloca64-shared (Linux)
#   <prefix>/bin/alloca64-check-callers               the caller check (python3, binutils)
#   <prefix>/share/man/man1/alloca64-check-callers.1.gz   its manual page (Linux; cmake/Packaging.cmake)
#
# find_package(alloca64) gives alloca64::stack (the allocator, with its
# header path and the C++ standard its headers need, C++17 or later),
# alloca64::shared (Linux: the same as liballoca64.so, for a process in
# which several objects take blocks), alloca64::caller_options (the options
# of every routine that calls _alloca) and the function
# alloca64_check_callers(<target>).
#
# Nothing else of the run-time library is needed: the allocator finds the
# stacks it serves and throws rtl::StackOverflow itself, on both
# systems, without any handler to install.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(alloca64_include_dir ${CMAKE_INSTALL_INCLUDEDIR}/alloca64)
set(alloca64_package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/alloca64)

# The exported names, below the namespace alloca64::.
set_target_properties(alloca64_stack PROPERTIES EXPORT_NAME stack)
# Position-independent, so that it links into shared libraries and
# position-independent executables alike.
set_target_properties(alloca64_stack PROPERTIES POSITION_INDEPENDENT_CODE ON)
set_target_properties(alloca64_rtl_errors PROPERTIES EXPORT_NAME errors)
set_target_properties(alloca64_caller_options PROPERTIES EXPORT_NAME caller_options)

set(installed_targets alloca64_stack alloca64_rtl_errors alloca64_caller_options)
if(TARGET alloca64_shared)
  set_target_properties(alloca64_shared PROPERTIES EXPORT_NAME shared)
  list(APPEND installed_targets alloca64_shared)
endif()
# The shared object itself is the component "runtime" (a package of its own
# on Debian, liballoca64-1); the name to link it by comes with the headers.
install(TARGETS ${installed_targets}
  EXPORT alloca64Targets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT library
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT library
  INCLUDES DESTINATION ${alloca64_include_dir})
install(FILES
    ${PROJECT_SOURCE_DIR}/stack/alloca.h
    ${PROJECT_SOURCE_DIR}/stack/declared_stack.h
    ${PROJECT_SOURCE_DIR}/stack/stack_record.h
  DESTINATION ${alloca64_include_dir}/stack COMPONENT library)
install(FILES ${PROJECT_SOURCE_DIR}/rtl/exception.h
  DESTINATION ${alloca64_include_dir}/rtl COMPONENT library)
install(PROGRAMS ${PROJECT_SOURCE_DIR}/tools/check_alloca_callers.py
  DESTINATION ${CMAKE_INSTALL_BINDIR} RENAME alloca64-check-callers COMPONENT library)

install(EXPORT alloca64Targets NAMESPACE alloca64:: DESTINATION ${alloca64_package_dir} COMPONENT library)
set(ALLOCA64_INSTALL_BINDIR ${CMAKE_INSTALL_BINDIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/alloca64Config.cmake.in
  ${PROJECT_BINARY_DIR}/alloca64Config.cmake
  INSTALL_DESTINATION ${alloca64_package_dir}
  PATH_VARS ALLOCA64_INSTALL_BINDIR)
# Any 1.x; and only for the system and processor it was built for (another
# package in the search path may serve a cross build).
set(version_file ${PROJECT_BINARY_DIR}/alloca64ConfigVersion.cmake)
write_basic_package_version_file(${version_file} COMPATIBILITY SameMajorVersion)
file(APPEND ${version_file} "
if(NOT CMAKE_SYSTEM_NAME STREQUAL \"${CMAKE_SYSTEM_NAME}\" OR
   NOT CMAKE_SYSTEM_PROCESSOR MATCHES \"^(x86_64|AMD64|amd64)$\")
  set(PACKAGE_VERSION \"\${PACKAGE_VERSION} (${CMAKE_SYSTEM_NAME} x86-64)\")
  set(PACKAGE_VERSION_UNSUITABLE TRUE)
endif()
")
install(FILES
    ${PROJECT_BINARY_DIR}/alloca64Config.cmake
    ${version_file}
    ${CMAKE_CURRENT_LIST_DIR}/alloca64CheckCallers.cmake
  DESTINATION ${alloca64_package_dir} COMPONENT library)

# pkg-config: the same library and header path, and the C++ standard and the
# caller options in the cflags. Paths relative to the .pc file, so that the prefix given to
# `cmake --install --prefix` holds.
set(pc_prefix "\${pcfiledir}")
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(pc_prefix "${CMAKE_INSTALL_PREFIX}")
else()
  string(REGEX REPLACE "[^/]+" ".." pc_up "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
  string(APPEND pc_prefix "/${pc_up}")
endif()
get_target_property(pc_caller_options alloca64_caller_options INTERFACE_COMPILE_OPTIONS)
list(JOIN pc_caller_options " " pc_caller_options)
# The C++ standard the headers need, as the target's compile feature names
# it (cxx_std_17: -std=c++17).
get_target_property(pc_features alloca64_stack INTERFACE_COMPILE_FEATURES)
if(NOT pc_features MATCHES "cxx_std_([0-9]+)")
  message(FATAL_ERROR "alloca64_stack names no C++ standard among its compile features: ${pc_features}")
endif()
set(pc_standard "-std=c++${CMAKE_MATCH_1}")
set(pc_name alloca64)
set(pc_library alloca64_stack)
set(pc_kind "static library")
configure_file(${CMAKE_CURRENT_LIST_DIR}/alloca64.pc.in ${PROJECT_BINARY_DIR}/alloca64.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/alloca64.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT library)
if(TARGET alloca64_shared)
  set(pc_name alloca64-shared)
  set(pc_library alloca64)
  set(pc_kind "shared library, one for every object of a process")
  configure_file(${CMAKE_CURRENT_LIST_DIR}/alloca64.pc.in ${PROJECT_BINARY_DIR}/alloca64-shared.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/alloca64-shared.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT library)
endif()
