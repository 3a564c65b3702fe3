# Window tests on Linux: Qt's offscreen platform, no display needed.
find_package(Qt6 REQUIRED COMPONENTS Widgets Test)
target_link_libraries(window_test_support PRIVATE Qt6::Widgets Qt6::Test)
set(window_test_properties ENVIRONMENT QT_QPA_PLATFORM=offscreen)
