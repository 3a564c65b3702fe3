# The Win32 backend (forms_windows.cpp): windows and messages, fonts and
# brushes, the common controls (InitCommonControlsEx, window subclassing).
target_link_libraries(platform_forms PRIVATE user32 gdi32 comctl32)
