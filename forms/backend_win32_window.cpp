// The Win32 backend's form: its window class and window procedure (clicks,
// sizes, colours) and the dialog focus handling (Tab and Shift+Tab, the
// focus kept over deactivation).
#include <windows.h>

#include <algorithm>
#include <vector>

#include "forms/backend.h"
#include "forms/backend_win32.h"

namespace platform {

using namespace win32;

namespace {

LRESULT CALLBACK FormWindowProc(HWND Wnd, UINT Msg, WPARAM W, LPARAM L);

}  // namespace

void win32::RegisterFormClass() {
  WNDCLASSEXW Existing{};
  Existing.cbSize = sizeof Existing;
  if (GetClassInfoExW(Instance(), kFormClass, &Existing)) return;
  WNDCLASSEXW C{};
  C.cbSize = sizeof C;
  C.style = CS_HREDRAW | CS_VREDRAW | CS_DBLCLKS;
  C.lpfnWndProc = FormWindowProc;
  C.hInstance = Instance();
  // The executable's main icon (resource MAINICON), else the system's.
  C.hIcon = static_cast<HICON>(LoadImageW(Instance(), L"MAINICON", IMAGE_ICON, GetSystemMetrics(SM_CXICON),
                                          GetSystemMetrics(SM_CYICON), LR_DEFAULTCOLOR));
  C.hIconSm = static_cast<HICON>(LoadImageW(Instance(), L"MAINICON", IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                                            GetSystemMetrics(SM_CYSMICON), LR_DEFAULTCOLOR));
  if (!C.hIcon) C.hIcon = LoadIconW(nullptr, reinterpret_cast<LPCWSTR>(IDI_APPLICATION));
  C.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  C.lpszClassName = kFormClass;
  if (!RegisterClassExW(&C)) ThrowLastError("cannot register the window class");
}

// ---------------------------------------------------------------------------
// TForm

namespace {

constexpr DWORD kFormStyle = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
constexpr DWORD kFormExStyle = WS_EX_CONTROLPARENT;

// The button that a WM_COMMAND from a child stands for, or null: its own
// BN_CLICKED, or IDOK from the dialog manager when Enter is pressed on it.
TButton* ClickedButton(WPARAM W, LPARAM L) {
  auto* Button = dynamic_cast<TButton*>(ControlOf(reinterpret_cast<HWND>(L)));
  if (!Button || HIWORD(W) != BN_CLICKED) return nullptr;
  const HWND Wnd = reinterpret_cast<HWND>(L);
  if (LOWORD(W) == GetDlgCtrlID(Wnd)) return Button;
  if (LOWORD(W) == IDOK && GetFocus() == Wnd) return Button;
  return nullptr;
}

void RestoreFocus(HWND Form) {
  HWND Child = static_cast<HWND>(GetPropW(Form, kFocusProp));
  if (!Child || !IsWindow(Child) || !IsChild(Form, Child)) Child = GetNextDlgTabItem(Form, nullptr, FALSE);
  if (Child) SetFocus(Child);
}

// The system menu items of the window commands: below the system's own
// (0xF000 and above), in steps of 16 (the system uses the low four bits).
constexpr WPARAM kFirstWindowCommand = 0x1000;

LRESULT FormMessage(TForm* Form, TControlHandle* H, HWND Wnd, UINT Msg, WPARAM W, LPARAM L) {
  switch (Msg) {
    case WM_COMMAND:
      if (TButton* Button = ClickedButton(W, L)) {
        CallProgram(Button, [Button] { Button->UserClick(); });
        return 0;
      }
      break;
    case WM_SIZE:
      // Ignored while the window is being created (its controls do not exist
      // yet) and while minimized (the layout stays as it was).
      if (H && W != SIZE_MINIMIZED) CallProgram(Form, [Form, L] { Form->ClientResized(LOWORD(L), HIWORD(L)); });
      return 0;
    case WM_GETMINMAXINFO:
      if (Form->MinClientWidth() > 0 || Form->MinClientHeight() > 0) {
        RECT R{0, 0, Form->MinClientWidth(), Form->MinClientHeight()};
        AdjustWindowRectEx(&R, static_cast<DWORD>(GetWindowLongPtrW(Wnd, GWL_STYLE)), FALSE,
                           static_cast<DWORD>(GetWindowLongPtrW(Wnd, GWL_EXSTYLE)));
        auto* Limits = reinterpret_cast<MINMAXINFO*>(L);
        Limits->ptMinTrackSize.x = std::max<LONG>(Limits->ptMinTrackSize.x, R.right - R.left);
        Limits->ptMinTrackSize.y = std::max<LONG>(Limits->ptMinTrackSize.y, R.bottom - R.top);
        return 0;
      }
      break;
    case WM_ERASEBKGND:
      if (H && H->Brush) {
        RECT R;
        GetClientRect(Wnd, &R);
        FillRect(reinterpret_cast<HDC>(W), &R, H->Brush);
        return 1;
      }
      break;
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORSTATIC:  // a read-only edit control
      if (auto* Memo = dynamic_cast<TMemo*>(ControlOf(reinterpret_cast<HWND>(L)))) {
        TControlHandle* MH = HandleOfWnd(reinterpret_cast<HWND>(L));
        const TFont& F = Memo->ParentFont() ? Form->Font() : Memo->Font();
        HDC DC = reinterpret_cast<HDC>(W);
        SetTextColor(DC, ToColorRef(F.Color));
        SetBkColor(DC, ToColorRef(Memo->Color()));
        return reinterpret_cast<LRESULT>(MH->Brush);
      }
      break;
    case WM_CTLCOLORBTN:
      if (H && H->Brush) {
        SetBkColor(reinterpret_cast<HDC>(W), ToColorRef(Form->Color()));
        return reinterpret_cast<LRESULT>(H->Brush);
      }
      break;
    case WM_NEXTDLGCTL: {  // from the dialog manager: Tab and Shift+Tab
      HWND Next = L ? reinterpret_cast<HWND>(W) : GetNextDlgTabItem(Wnd, GetFocus(), W != 0);
      if (Next) SetFocus(Next);
      return 0;
    }
    case WM_ACTIVATE:
      if (LOWORD(W) == WA_INACTIVE) {
        HWND Focus = GetFocus();
        if (Focus && IsChild(Wnd, Focus)) SetPropW(Wnd, kFocusProp, Focus);
      } else if (!HIWORD(W)) {  // not minimized
        RestoreFocus(Wnd);
      }
      return 0;
    case WM_SETFOCUS:
      RestoreFocus(Wnd);
      return 0;
    case WM_SYSCOMMAND: {
      const WPARAM Id = W & 0xFFF0;
      if (H && Id >= kFirstWindowCommand && Id < kFirstWindowCommand + 16 * H->Commands.size()) {
        const TNotifyEvent Action = H->Commands[(Id - kFirstWindowCommand) / 16].Action;
        CallProgram(Form, [Form, &Action] { Action(Form); });
        return 0;
      }
      break;
    }
    case WM_CLOSE:
      ShowWindow(Wnd, SW_HIDE);
      if (Application && Application->MainForm() == Form) {
        // Only Run's loop ends; elsewhere the form is just hidden.
        if (RunLoopActive) PostQuitMessage(0);
      }
      return 0;
    case WM_NCDESTROY:
      RemovePropW(Wnd, kFocusProp);
      RemovePropW(Wnd, kControlProp);
      RemovePropW(Wnd, kHandleProp);
      break;
    default:
      break;
  }
  return DefWindowProcW(Wnd, Msg, W, L);
}

LRESULT CALLBACK FormWindowProc(HWND Wnd, UINT Msg, WPARAM W, LPARAM L) {
  if (Msg == WM_NCCREATE) {
    auto* Create = reinterpret_cast<const CREATESTRUCTW*>(L);
    SetPropW(Wnd, kControlProp, Create->lpCreateParams);
  }
  auto* Form = dynamic_cast<TForm*>(ControlOf(Wnd));
  if (!Form) return DefWindowProcW(Wnd, Msg, W, L);
  try {
    return FormMessage(Form, HandleOfWnd(Wnd), Wnd, Msg, W, L);
  } catch (...) {
    // The report is the program's.
    TProgramCode Program;
    Application->HandleException(Form);
    return 0;
  }
}

}  // namespace

void TForm::CreateHandle() {
  TForeignCode Foreign;
  if (Application) Application->Initialize();
  RegisterFormClass();
  RECT R{0, 0, FClientWidth, FClientHeight};
  AdjustWindowRectEx(&R, kFormStyle, FALSE, kFormExStyle);
  HWND Wnd = CreateWindowExW(kFormExStyle, kFormClass, Widen(FCaption).c_str(), kFormStyle, CW_USEDEFAULT,
                             CW_USEDEFAULT, R.right - R.left, R.bottom - R.top, nullptr, nullptr, Instance(),
                             static_cast<TControl*>(this));
  if (!Wnd) ThrowLastError("cannot create the window " + Name());
  auto* H = new TControlHandle{Wnd};
  MakeBrush(*H, FColor);
  FHandle = H;
  SetPropW(Wnd, kHandleProp, H);  // from here on the window procedure acts
  H->Font = MakeFont(FFont);
  for (TControl* C : FControls) C->CreateHandle();
  ApplyTabOrder();
  // The window system may have given the frame another size than asked (a
  // minimum, say): the client area is what the description sets.
  RECT Client;
  GetClientRect(Wnd, &Client);
  if (Client.right != FClientWidth || Client.bottom != FClientHeight) UpdateHandleBounds();
}

void TForm::ApplyTabOrder() {
  TForeignCode Foreign;
  const std::vector<TControl*> Order = InTabOrder(FControls);
  // The dialog manager moves through the children in their z-order.
  HWND After = HWND_TOP;
  for (TControl* C : Order) {
    HWND Wnd = WndOf(C->FHandle);
    if (!Wnd) continue;
    SetWindowPos(Wnd, After, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    After = Wnd;
  }
}

void TForm::Show() {
  TForeignCode Foreign;
  HWND Wnd = WndOf(FHandle);
  if (!Wnd) return;
  ShowWindow(Wnd, SW_SHOWNORMAL);
  UpdateWindow(Wnd);
  HWND Focus = GetFocus();
  if (!Focus || !IsChild(Wnd, Focus)) RestoreFocus(Wnd);
}

void TForm::Close() {
  TForeignCode Foreign;
  if (HWND Wnd = WndOf(FHandle)) SendMessageW(Wnd, WM_CLOSE, 0, 0);
}

void TForm::AddWindowCommand(const std::string& Caption, int Key, TNotifyEvent Action) {
  HWND Wnd = WndOf(FHandle);
  if (!Wnd) return;
  TForeignCode Foreign;
  HMENU Menu = GetSystemMenu(Wnd, FALSE);
  if (Menu) {
    if (FHandle->Commands.empty()) AppendMenuW(Menu, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(Menu, MF_STRING, kFirstWindowCommand + 16 * FHandle->Commands.size(), Widen(Caption).c_str());
  }
  FHandle->Commands.push_back({Key, std::move(Action)});
}

bool TForm::Visible() const {
  TForeignCode Foreign;
  HWND Wnd = WndOf(FHandle);
  return Wnd && IsWindowVisible(Wnd);
}

}  // namespace platform
