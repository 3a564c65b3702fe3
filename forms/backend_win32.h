// What the files of the Win32 backend of the window toolkit stand-in share
// (backend_win32_*.cpp): the native handles, the window properties and the
// helpers that more than one of them uses. Only those files include it.
//
// Text crosses into the window system as UTF-16 and comes back as UTF-8.
//
// The window system's code (user32, gdi32, comctl32, and Wine's builds of
// them) runs with every floating-point exception masked: each member below
// that the program's side calls enters TForeignCode before it calls the
// window system (the message loop included), and each function that the
// window system calls (window procedures, timers) does its own part on the
// window system's side and reaches the program only through CallProgram,
// which puts the program's setting in force for it and reports every
// exception. So exceptions never pass through user32: a failing click handler
// (a C++ exception, or a processor fault turned into one) ends at the
// procedure that called it and the event loop goes on.
//
// Each native window carries its TControl in the window property kControlProp;
// the window procedures find their control by it (and tests find a control's
// window by it).
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "forms/forms.h"

struct IAccessible;

namespace platform {

struct TControlHandle {
  HWND Wnd = nullptr;
  HFONT Font = nullptr;    // owned, or null when the control uses its parent's
  HBRUSH Brush = nullptr;  // the background; owned unless it is a system brush
  bool OwnBrush = false;
  // A form's window commands (TForm::AddWindowCommand): system menu item
  // kFirstWindowCommand + 16 * index, and the key.
  struct TWindowCommand {
    int Key;
    TNotifyEvent Action;
  };
  std::vector<TWindowCommand> Commands;
};

struct TApplicationHandle {};

namespace win32 {

inline constexpr wchar_t kFormClass[] = L"platform.TForm";
inline constexpr wchar_t kControlProp[] = L"platform.TControl";
inline constexpr wchar_t kHandleProp[] = L"platform.TControlHandle";
// On a form: the child that had the focus when the form was last deactivated.
inline constexpr wchar_t kFocusProp[] = L"platform.Focus";

inline HINSTANCE Instance() { return GetModuleHandleW(nullptr); }

inline TControl* ControlOf(HWND Wnd) { return Wnd ? static_cast<TControl*>(GetPropW(Wnd, kControlProp)) : nullptr; }
inline TControlHandle* HandleOfWnd(HWND Wnd) {
  return Wnd ? static_cast<TControlHandle*>(GetPropW(Wnd, kHandleProp)) : nullptr;
}

inline HWND WndOf(TControlHandle* H) { return H ? H->Wnd : nullptr; }

// Text and drawing (backend_win32_text.cpp).
std::wstring Widen(const std::string& S);
std::string Narrow(const wchar_t* W, std::size_t Length);
std::wstring WindowText(HWND Wnd);
// Line breaks as the edit control keeps them: CR LF.
std::wstring WithCrLf(const std::string& S);
// Throws Exception with What and the system's text for GetLastError().
[[noreturn]] void ThrowLastError(const std::string& What);
COLORREF ToColorRef(TColor C);
void MakeBrush(TControlHandle& H, TColor C);
HFONT MakeFont(const TFont& F);

// Child controls (backend_win32_controls.cpp): a native window's two
// properties, its control and its handle; the identifier of a child control,
// from its place on its form; the font a control shows, its own or its
// parent's.
void Attach(HWND Wnd, TControl* Control, TControlHandle* H);

// A new accessible object (one reference) for the memo's window Memo, as
// WM_GETOBJECT hands it out (backend_win32_memo.cpp).
IAccessible* NewMemoAccessible(HWND Memo);
HMENU ControlId(const TControl* C);
HFONT FontFor(TControlHandle* Own, TControlHandle* Parent);

// The form's window class, registered once (backend_win32_window.cpp).
void RegisterFormClass();

// Run's event loop is active (backend_win32_application.cpp).
extern bool RunLoopActive;

}  // namespace win32

}  // namespace platform
