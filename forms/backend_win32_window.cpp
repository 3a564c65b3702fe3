// The Win32 backend's form: its window class and window procedure (clicks,
// sizes, colours) and the dialog focus handling (Tab and Shift+Tab, the
// focus kept over deactivation).
#include <windows.h>

#include <algorithm>
#include <vector>

#include "forms/backend.h"
#include "forms/backend_win32.h"

namespace forms {

using namespace win32;

namespace {

LRESULT CALLBACK FormWindowProc(HWND wnd, UINT msg, WPARAM w, LPARAM l);

}  // namespace

void win32::RegisterFormClass() {
  WNDCLASSEXW existing{};
  existing.cbSize = sizeof existing;
  if (GetClassInfoExW(Instance(), kFormClass, &existing)) return;
  WNDCLASSEXW c{};
  c.cbSize = sizeof c;
  c.style = CS_HREDRAW | CS_VREDRAW | CS_DBLCLKS;
  c.lpfnWndProc = FormWindowProc;
  c.hInstance = Instance();
  // The executable's main icon (resource MAINICON), else the system's.
  c.hIcon = static_cast<HICON>(LoadImageW(Instance(), L"MAINICON", IMAGE_ICON, GetSystemMetrics(SM_CXICON),
                                          GetSystemMetrics(SM_CYICON), LR_DEFAULTCOLOR));
  c.hIconSm = static_cast<HICON>(LoadImageW(Instance(), L"MAINICON", IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                                            GetSystemMetrics(SM_CYSMICON), LR_DEFAULTCOLOR));
  if (!c.hIcon) c.hIcon = LoadIconW(nullptr, reinterpret_cast<LPCWSTR>(IDI_APPLICATION));
  c.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  c.lpszClassName = kFormClass;
  if (!RegisterClassExW(&c)) ThrowLastError("cannot register the window class");
}

// ---------------------------------------------------------------------------
// TForm

namespace {

constexpr DWORD kFormStyle = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
constexpr DWORD kFormExStyle = WS_EX_CONTROLPARENT;

// The button that a WM_COMMAND from a child stands for, or null: its own
// BN_CLICKED, or IDOK from the dialog manager when Enter is pressed on it.
TButton* ClickedButton(WPARAM w, LPARAM l) {
  auto* button = dynamic_cast<TButton*>(ControlOf(reinterpret_cast<HWND>(l)));
  if (!button || HIWORD(w) != BN_CLICKED) return nullptr;
  const HWND wnd = reinterpret_cast<HWND>(l);
  if (LOWORD(w) == GetDlgCtrlID(wnd)) return button;
  if (LOWORD(w) == IDOK && GetFocus() == wnd) return button;
  return nullptr;
}

void RestoreFocus(HWND form) {
  HWND child = static_cast<HWND>(GetPropW(form, kFocusProp));
  if (!child || !IsWindow(child) || !IsChild(form, child)) child = GetNextDlgTabItem(form, nullptr, FALSE);
  if (child) SetFocus(child);
}

// The system menu items of the window commands: below the system's own
// (0xF000 and above), in steps of 16 (the system uses the low four bits).
constexpr WPARAM kFirstWindowCommand = 0x1000;

LRESULT FormMessage(TForm* form, ControlHandle* h, HWND wnd, UINT msg, WPARAM w, LPARAM l) {
  switch (msg) {
    case WM_COMMAND:
      if (TButton* button = ClickedButton(w, l)) {
        CallProgram(button, [button] { button->UserClick(); });
        return 0;
      }
      break;
    case WM_SIZE:
      // Ignored while the window is being created (its controls do not exist
      // yet) and while minimized (the layout stays as it was).
      if (h && w != SIZE_MINIMIZED) CallProgram(form, [form, l] { form->ClientResized(LOWORD(l), HIWORD(l)); });
      return 0;
    case WM_GETMINMAXINFO:
      if (form->MinClientWidth() > 0 || form->MinClientHeight() > 0) {
        RECT r{0, 0, form->MinClientWidth(), form->MinClientHeight()};
        AdjustWindowRectEx(&r, static_cast<DWORD>(GetWindowLongPtrW(wnd, GWL_STYLE)), FALSE,
                           static_cast<DWORD>(GetWindowLongPtrW(wnd, GWL_EXSTYLE)));
        auto* limits = reinterpret_cast<MINMAXINFO*>(l);
        limits->ptMinTrackSize.x = std::max<LONG>(limits->ptMinTrackSize.x, r.right - r.left);
        limits->ptMinTrackSize.y = std::max<LONG>(limits->ptMinTrackSize.y, r.bottom - r.top);
        return 0;
      }
      break;
    case WM_ERASEBKGND:
      if (h && h->brush) {
        RECT r;
        GetClientRect(wnd, &r);
        FillRect(reinterpret_cast<HDC>(w), &r, h->brush);
        return 1;
      }
      break;
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORSTATIC:  // a read-only edit control
      if (auto* memo = dynamic_cast<TMemo*>(ControlOf(reinterpret_cast<HWND>(l)))) {
        ControlHandle* mh = HandleOfWnd(reinterpret_cast<HWND>(l));
        const FontSpec& f = memo->InheritsFont() ? form->Font() : memo->Font();
        HDC dc = reinterpret_cast<HDC>(w);
        SetTextColor(dc, ToColorRef(f.color));
        SetBkColor(dc, ToColorRef(memo->Color()));
        return reinterpret_cast<LRESULT>(mh->brush);
      }
      break;
    case WM_CTLCOLORBTN:
      if (h && h->brush) {
        SetBkColor(reinterpret_cast<HDC>(w), ToColorRef(form->Color()));
        return reinterpret_cast<LRESULT>(h->brush);
      }
      break;
    case WM_NEXTDLGCTL: {  // from the dialog manager: Tab and Shift+Tab
      HWND next = l ? reinterpret_cast<HWND>(w) : GetNextDlgTabItem(wnd, GetFocus(), w != 0);
      if (next) SetFocus(next);
      return 0;
    }
    case WM_ACTIVATE:
      if (LOWORD(w) == WA_INACTIVE) {
        HWND focus = GetFocus();
        if (focus && IsChild(wnd, focus)) SetPropW(wnd, kFocusProp, focus);
      } else if (!HIWORD(w)) {  // not minimized
        RestoreFocus(wnd);
      }
      return 0;
    case WM_SETFOCUS: RestoreFocus(wnd); return 0;
    case WM_SYSCOMMAND: {
      const WPARAM id = w & 0xFFF0;
      if (h && id >= kFirstWindowCommand && id < kFirstWindowCommand + 16 * h->commands.size()) {
        const EventHandler action = h->commands[(id - kFirstWindowCommand) / 16].action;
        CallProgram(form, [form, &action] { action(form); });
        return 0;
      }
      break;
    }
    case WM_CLOSE:
      ShowWindow(wnd, SW_HIDE);
      if (application && application->MainForm() == form) {
        // Only Run's loop ends; elsewhere the form is just hidden.
        if (run_loop_active) PostQuitMessage(0);
      }
      return 0;
    case WM_NCDESTROY:
      RemovePropW(wnd, kFocusProp);
      RemovePropW(wnd, kControlProp);
      RemovePropW(wnd, kHandleProp);
      break;
    default: break;
  }
  return DefWindowProcW(wnd, msg, w, l);
}

LRESULT CALLBACK FormWindowProc(HWND wnd, UINT msg, WPARAM w, LPARAM l) {
  if (msg == WM_NCCREATE) {
    auto* create = reinterpret_cast<const CREATESTRUCTW*>(l);
    SetPropW(wnd, kControlProp, create->lpCreateParams);
  }
  auto* form = dynamic_cast<TForm*>(ControlOf(wnd));
  if (!form) return DefWindowProcW(wnd, msg, w, l);
  try {
    return FormMessage(form, HandleOfWnd(wnd), wnd, msg, w, l);
  } catch (...) {
    // The report is the program's.
    rtl::ProgramCodeScope program;
    application->ReportError(form);
    return 0;
  }
}

}  // namespace

void TForm::CreateHandle() {
  rtl::ForeignCodeScope foreign;
  if (application) application->Initialize();
  RegisterFormClass();
  RECT r{0, 0, client_width_, client_height_};
  AdjustWindowRectEx(&r, kFormStyle, FALSE, kFormExStyle);
  HWND wnd = CreateWindowExW(kFormExStyle, kFormClass, Widen(caption_).c_str(), kFormStyle, CW_USEDEFAULT,
                             CW_USEDEFAULT, r.right - r.left, r.bottom - r.top, nullptr, nullptr, Instance(),
                             static_cast<UiControl*>(this));
  if (!wnd) ThrowLastError("cannot create the window " + Name());
  auto* h = new ControlHandle{wnd};
  MakeBrush(*h, color_);
  handle_ = h;
  SetPropW(wnd, kHandleProp, h);  // from here on the window procedure acts
  h->font = MakeFont(font_);
  for (UiControl* c : controls_) c->CreateHandle();
  ApplyTabOrder();
  // The window system may have given the frame another size than asked (a
  // minimum, say): the client area is what the description sets.
  RECT client;
  GetClientRect(wnd, &client);
  if (client.right != client_width_ || client.bottom != client_height_) UpdateHandleBounds();
}

void TForm::ApplyTabOrder() {
  rtl::ForeignCodeScope foreign;
  const std::vector<UiControl*> order = InTabOrder(controls_);
  // The dialog manager moves through the children in their z-order.
  HWND after = HWND_TOP;
  for (UiControl* c : order) {
    HWND wnd = WndOf(c->handle_);
    if (!wnd) continue;
    SetWindowPos(wnd, after, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    after = wnd;
  }
}

void TForm::Show() {
  rtl::ForeignCodeScope foreign;
  HWND wnd = WndOf(handle_);
  if (!wnd) return;
  ShowWindow(wnd, SW_SHOWNORMAL);
  UpdateWindow(wnd);
  HWND focus = GetFocus();
  if (!focus || !IsChild(wnd, focus)) RestoreFocus(wnd);
}

void TForm::Close() {
  rtl::ForeignCodeScope foreign;
  if (HWND wnd = WndOf(handle_)) SendMessageW(wnd, WM_CLOSE, 0, 0);
}

void TForm::AddWindowCommand(const std::string& caption, int key, EventHandler action) {
  HWND wnd = WndOf(handle_);
  if (!wnd) return;
  rtl::ForeignCodeScope foreign;
  HMENU menu = GetSystemMenu(wnd, FALSE);
  if (menu) {
    if (handle_->commands.empty()) AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(menu, MF_STRING, kFirstWindowCommand + 16 * handle_->commands.size(), Widen(caption).c_str());
  }
  handle_->commands.push_back({key, std::move(action)});
}

bool TForm::Visible() const {
  rtl::ForeignCodeScope foreign;
  HWND wnd = WndOf(handle_);
  return wnd && IsWindowVisible(wnd);
}

}  // namespace forms
