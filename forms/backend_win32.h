// What the files of the Win32 backend of the window toolkit stand-in share
// (backend_win32_*.cpp): the native handles, the window properties and the
// helpers that more than one of them uses. Only those files include it.
//
// Text crosses into the window system as UTF-16 and comes back as UTF-8.
//
// The window system's code (user32, gdi32, comctl32, and Wine's builds of
// them) runs with every floating-point exception masked: each member below
// that the program's side calls enters ForeignCodeScope before it calls the
// window system (the message loop included), and each function that the
// window system calls (window procedures, timers) does its own part on the
// window system's side and reaches the program only through CallProgram,
// which puts the program's setting in force for it and reports every
// exception. So exceptions never pass through user32: a failing click handler
// (a C++ exception, or a processor fault turned into one) ends at the
// procedure that called it and the event loop goes on.
//
// Each native window carries its UiControl in the window property kControlProp;
// the window procedures find their control by it (and tests find a control's
// window by it).
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "forms/forms.h"

struct IAccessible;

namespace forms {

struct ControlHandle {
  HWND wnd = nullptr;
  HFONT font = nullptr;    // owned, or null when the control uses its parent's
  HBRUSH brush = nullptr;  // the background; owned unless it is a system brush
  bool own_brush = false;
  // A form's window commands (TForm::AddWindowCommand): system menu item
  // kFirstWindowCommand + 16 * index, and the key.
  struct WindowCommand {
    int key;
    EventHandler action;
  };
  std::vector<WindowCommand> commands = {};
};

struct ApplicationHandle {};

namespace win32 {

inline constexpr wchar_t kFormClass[] = L"forms.TForm";
inline constexpr wchar_t kControlProp[] = L"forms.UiControl";
inline constexpr wchar_t kHandleProp[] = L"forms.ControlHandle";
// On a form: the child that had the focus when the form was last deactivated.
inline constexpr wchar_t kFocusProp[] = L"forms.Focus";

inline HINSTANCE Instance() { return GetModuleHandleW(nullptr); }

inline UiControl* ControlOf(HWND wnd) { return wnd ? static_cast<UiControl*>(GetPropW(wnd, kControlProp)) : nullptr; }
inline ControlHandle* HandleOfWnd(HWND wnd) {
  return wnd ? static_cast<ControlHandle*>(GetPropW(wnd, kHandleProp)) : nullptr;
}

inline HWND WndOf(ControlHandle* h) { return h ? h->wnd : nullptr; }

// Text and drawing (backend_win32_text.cpp).
std::wstring Widen(const std::string& s);
std::string Narrow(const wchar_t* w, std::size_t length);
std::wstring WindowText(HWND wnd);
// Line breaks as the edit control keeps them: CR LF.
std::wstring WithCrLf(const std::string& s);
// Throws Error with what and the system's text for GetLastError().
[[noreturn]] void ThrowLastError(const std::string& what);
COLORREF ToColorRef(ColorValue c);
void MakeBrush(ControlHandle& h, ColorValue c);
HFONT MakeFont(const FontSpec& f);

// Child controls (backend_win32_controls.cpp): a native window's two
// properties, its control and its handle; the identifier of a child control,
// from its place on its form; the font a control shows, its own or its
// parent's.
void Attach(HWND wnd, UiControl* control, ControlHandle* h);

// A new accessible object (one reference) for the memo's window `memo`, as
// WM_GETOBJECT hands it out (backend_win32_memo_accessible.cpp).
IAccessible* NewMemoAccessible(HWND memo);
HMENU ControlId(const UiControl* c);
HFONT FontFor(ControlHandle* own, ControlHandle* parent);

// The form's window class, registered once (backend_win32_window.cpp).
void RegisterFormClass();

// Run's event loop is active (backend_win32_application.cpp).
extern bool run_loop_active;

}  // namespace win32

}  // namespace forms
