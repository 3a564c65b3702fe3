# Linux desktop conventions: a desktop entry and the main icon, installed
# under the program's name.
install(FILES alloca64.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT program)
install(FILES alloca64.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps COMPONENT program)
