// The Win32 backend's controls: what every control does with its native
// window, and the button (the memo is backend_win32_memo.cpp).
#include <windows.h>

#include <string>

#include "forms/backend_win32.h"

namespace forms {

using namespace win32;

namespace {

// Child control identifiers start here, clear of IDOK (1) and IDCANCEL (2),
// which the dialog manager sends for Enter and Escape.
constexpr int kFirstControlId = 100;

}  // namespace

// The properties hold bare pointers and own nothing, so DestroyHandle removes them before it
// deletes the handle.
void win32::Attach(HWND wnd, UiControl* control, ControlHandle* h) {
  SetPropW(wnd, kControlProp, control);
  SetPropW(wnd, kHandleProp, h);
}

// CreateWindowExW takes a child's identifier in its menu parameter, hence the HMENU. The third
// control of a form gets 100 + 2 = 102; a control whose parent is not a form gets 100.
HMENU win32::ControlId(const UiControl* c) {
  int index = 0;
  if (auto* form = dynamic_cast<const TForm*>(c->Parent()))
    while (index < form->ControlCount() && form->Controls(index) != c) ++index;
  return reinterpret_cast<HMENU>(static_cast<INT_PTR>(kFirstControlId + index));
}

// The result stays owned by the handle it came from. It is null when neither has a font, and
// WM_SETFONT then selects the system font.
HFONT win32::FontFor(ControlHandle* own, ControlHandle* parent) {
  if (own && own->font) return own->font;
  return parent ? parent->font : nullptr;
}

// ---------------------------------------------------------------------------
// UiControl

void UiControl::DestroyHandle() {
  if (!handle_) return;
  rtl::ForeignCodeScope foreign;
  if (handle_->wnd) {
    // Messages sent while the window goes no longer reach this control.
    RemovePropW(handle_->wnd, kControlProp);
    RemovePropW(handle_->wnd, kHandleProp);
    RemovePropW(handle_->wnd, kFocusProp);
    DestroyWindow(handle_->wnd);
  }
  // Deleted only after the window that draws with it is gone. An inherited font is never stored
  // here, so the parent's survives.
  if (handle_->font) DeleteObject(handle_->font);
  if (handle_->own_brush) DeleteObject(handle_->brush);
  delete handle_;
  handle_ = nullptr;
}

void UiControl::UpdateHandleBounds() {
  HWND wnd = WndOf(handle_);
  if (!wnd) return;
  rtl::ForeignCodeScope foreign;
  if (auto* form = dynamic_cast<TForm*>(this)) {
    RECT r{0, 0, form->ClientWidth(), form->ClientHeight()};
    AdjustWindowRectEx(&r, static_cast<DWORD>(GetWindowLongPtrW(wnd, GWL_STYLE)), FALSE,
                       static_cast<DWORD>(GetWindowLongPtrW(wnd, GWL_EXSTYLE)));
    SetWindowPos(wnd, nullptr, 0, 0, r.right - r.left, r.bottom - r.top, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  } else {
    MoveWindow(wnd, left_, top_, width_, height_, TRUE);
  }
}

bool UiControl::Focused() const {
  rtl::ForeignCodeScope foreign;
  HWND wnd = WndOf(handle_);
  // Without the null test, a control with no window would count as focused whenever GetFocus
  // returns null.
  return wnd && GetFocus() == wnd;
}

void UiControl::SetFocus() {
  rtl::ForeignCodeScope foreign;
  if (HWND wnd = WndOf(handle_)) ::SetFocus(wnd);
}

// ---------------------------------------------------------------------------
// TButton

void TButton::CreateHandle() {
  rtl::ForeignCodeScope foreign;
  ControlHandle* parent = HandleOf(parent_);
  HWND button = CreateWindowExW(0, L"BUTTON", Widen(caption_).c_str(),
                                WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, left_, top_, width_, height_,
                                WndOf(parent), ControlId(this), Instance(), nullptr);
  // Thrown before handle_ is set, so a failed creation leaves the control without a handle.
  if (!button) ThrowLastError("cannot create the button " + Name());
  handle_ = new ControlHandle{button};
  Attach(button, this, handle_);
  if (!inherits_font_) handle_->font = MakeFont(font_);
  SendMessageW(button, WM_SETFONT, reinterpret_cast<WPARAM>(FontFor(handle_, parent)), FALSE);
}

}  // namespace forms
