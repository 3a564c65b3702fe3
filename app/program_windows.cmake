# Windows: the executable's resources and process settings.
#
# The resources (manifest, main icon MAINICON, version record) go into the
# window's object library, so that the window tests run with them too:
# common controls version 6, as the program does.
set(manifest ${CMAKE_CURRENT_BINARY_DIR}/alloca64.manifest)
set(icon ${CMAKE_CURRENT_SOURCE_DIR}/alloca64.ico)  # from alloca64.svg: tools/make_icon.sh
configure_file(alloca64.manifest.in ${manifest} @ONLY)
configure_file(alloca64.rc.in ${CMAKE_CURRENT_BINARY_DIR}/alloca64.rc @ONLY)
target_sources(alloca64_demoform PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/alloca64.rc)
set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/alloca64.rc PROPERTIES OBJECT_DEPENDS "${manifest};${icon}")

# A window program (no console), whose main thread's stack is reserved at
# 1 MiB with 16 KiB committed at start. (ld's "--stack RESERVE,COMMIT" is one
# argument: -Wl would split it at the comma.)
target_link_options(alloca64 PRIVATE -mwindows "SHELL:-Xlinker --stack -Xlinker 1048576,16384")
