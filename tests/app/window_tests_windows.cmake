# Window tests on Windows run under Wine, whose windows need an X display:
# without one ($DISPLAY unset, as in CI) the fixture below starts a virtual
# one (Xvfb) for the tests that need it and stops it after them;
# tools/wine-run.sh finds it, and the Wine prefix of these tests, through
# ALLOCA64_DISPLAY_DIR.

set(display_dir ${CMAKE_BINARY_DIR}/wine-display)
# The start opens one window with a test program of this folder (see
# tools/wine-display.sh).
add_test(NAME windows.display.start
         COMMAND ${PROJECT_SOURCE_DIR}/tools/wine-display.sh start ${display_dir}
                 $<TARGET_FILE:forms_tests> --gtest_filter=FormTest.BuildsTheWindowFromItsDescriptionAndRunsOnCreateOnce)
add_test(NAME windows.display.stop COMMAND ${PROJECT_SOURCE_DIR}/tools/wine-display.sh stop ${display_dir})
# Its own waits are limited (a fresh prefix takes some 15 s, much longer on a
# loaded machine); this limit is above their sum.
set_tests_properties(windows.display.start PROPERTIES FIXTURES_SETUP windows_display TIMEOUT 900)
set_tests_properties(windows.display.stop PROPERTIES FIXTURES_CLEANUP windows_display TIMEOUT 60)
set(window_test_properties
  FIXTURES_REQUIRED windows_display
  ENVIRONMENT ALLOCA64_DISPLAY_DIR=${display_dir})

# The executable's PE header and resources.
add_test(NAME windows.program_file
         COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${CMAKE_OBJDUMP} -DWINDRES=${CMAKE_RC_COMPILER}
                 -DPROGRAM=$<TARGET_FILE:alloca64> -P ${CMAKE_CURRENT_SOURCE_DIR}/check_program_file.cmake)

# The program under Wine on an X display of its own under a window manager,
# its buttons clicked quickly with the mouse (real_input_test.py), in a Wine
# prefix of its own whose windows the window manager manages.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_test(NAME windows.real_input
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/real_input_test.py
                 --wine ${PROJECT_SOURCE_DIR}/tools/wine-run.sh --prefix ${CMAKE_BINARY_DIR}/wine-input/wineprefix
                 --clicks 30 $<TARGET_FILE:alloca64>)
set_tests_properties(windows.real_input PROPERTIES ENVIRONMENT ALLOCA64_WINE_WINDOWS=managed TIMEOUT 900)
