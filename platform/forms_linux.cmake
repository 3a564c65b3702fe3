# The Qt 6 Widgets backend (forms_linux.cpp).
find_package(Qt6 REQUIRED COMPONENTS Widgets)
target_link_libraries(platform_forms PRIVATE Qt6::Widgets)
