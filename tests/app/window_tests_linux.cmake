# Window tests on Linux: Qt's offscreen platform, no display needed.
set(window_test_properties ENVIRONMENT QT_QPA_PLATFORM=offscreen)

# The built program on an X display of its own under a window manager, its
# buttons clicked quickly with the mouse (real_input_test.py).
find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_test(NAME app.real_input
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/real_input_test.py --clicks 90 $<TARGET_FILE:alloca64>)
set_tests_properties(app.real_input PROPERTIES TIMEOUT 120)
