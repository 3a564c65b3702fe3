// The Win32 backend's controls: what every control does with its native
// window, and the button (the memo is backend_win32_memo.cpp).
#include <windows.h>

#include <string>

#include "forms/backend_win32.h"

namespace platform {

using namespace win32;

namespace {

// Child control identifiers start here, clear of IDOK (1) and IDCANCEL (2),
// which the dialog manager sends for Enter and Escape.
constexpr int kFirstControlId = 100;

}  // namespace

void win32::Attach(HWND Wnd, TControl* Control, TControlHandle* H) {
  SetPropW(Wnd, kControlProp, Control);
  SetPropW(Wnd, kHandleProp, H);
}

HMENU win32::ControlId(const TControl* C) {
  int Index = 0;
  if (auto* Form = dynamic_cast<const TForm*>(C->Parent()))
    while (Index < Form->ControlCount() && Form->Controls(Index) != C) ++Index;
  return reinterpret_cast<HMENU>(static_cast<INT_PTR>(kFirstControlId + Index));
}

HFONT win32::FontFor(TControlHandle* Own, TControlHandle* Parent) {
  if (Own && Own->Font) return Own->Font;
  return Parent ? Parent->Font : nullptr;
}

// ---------------------------------------------------------------------------
// TControl

void TControl::DestroyHandle() {
  if (!FHandle) return;
  TForeignCode Foreign;
  if (FHandle->Wnd) {
    // Messages sent while the window goes no longer reach this control.
    RemovePropW(FHandle->Wnd, kControlProp);
    RemovePropW(FHandle->Wnd, kHandleProp);
    RemovePropW(FHandle->Wnd, kFocusProp);
    DestroyWindow(FHandle->Wnd);
  }
  if (FHandle->Font) DeleteObject(FHandle->Font);
  if (FHandle->OwnBrush) DeleteObject(FHandle->Brush);
  delete FHandle;
  FHandle = nullptr;
}

void TControl::UpdateHandleBounds() {
  HWND Wnd = WndOf(FHandle);
  if (!Wnd) return;
  TForeignCode Foreign;
  if (auto* Form = dynamic_cast<TForm*>(this)) {
    RECT R{0, 0, Form->ClientWidth(), Form->ClientHeight()};
    AdjustWindowRectEx(&R, static_cast<DWORD>(GetWindowLongPtrW(Wnd, GWL_STYLE)), FALSE,
                       static_cast<DWORD>(GetWindowLongPtrW(Wnd, GWL_EXSTYLE)));
    SetWindowPos(Wnd, nullptr, 0, 0, R.right - R.left, R.bottom - R.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  } else {
    MoveWindow(Wnd, FLeft, FTop, FWidth, FHeight, TRUE);
  }
}

bool TControl::Focused() const {
  TForeignCode Foreign;
  HWND Wnd = WndOf(FHandle);
  return Wnd && GetFocus() == Wnd;
}

void TControl::SetFocus() {
  TForeignCode Foreign;
  if (HWND Wnd = WndOf(FHandle)) ::SetFocus(Wnd);
}

// ---------------------------------------------------------------------------
// TButton

void TButton::CreateHandle() {
  TForeignCode Foreign;
  TControlHandle* Parent = HandleOf(FParent);
  HWND Button = CreateWindowExW(0, L"BUTTON", Widen(FCaption).c_str(),
                                WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, FLeft, FTop, FWidth, FHeight,
                                WndOf(Parent), ControlId(this), Instance(), nullptr);
  if (!Button) ThrowLastError("cannot create the button " + Name());
  FHandle = new TControlHandle{Button};
  Attach(Button, this, FHandle);
  if (!FParentFont) FHandle->Font = MakeFont(FFont);
  SendMessageW(Button, WM_SETFONT, reinterpret_cast<WPARAM>(FontFor(FHandle, Parent)), FALSE);
}

}  // namespace platform
