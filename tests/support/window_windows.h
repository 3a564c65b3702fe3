// For the Windows tests that speak to a control's native window themselves:
// the window behind a control of the toolkit stand-in (window_windows.cpp).
#pragma once

#include <windows.h>

#include "forms/forms.h"

namespace window_test {

// The native window of a control, or null.
HWND Native(const forms::UiControl* control);

}  // namespace window_test
