// The Win32 backend's application: the event loop (through the dialog
// manager of each form) and the message box with its test probe.
#include <windows.h>
#include <commctrl.h>

#include <cwchar>
#include <string>

#include "forms/backend_win32.h"

namespace forms {

using namespace win32;

bool win32::run_loop_active = false;

namespace {

// Runs one message through the dialog manager of its top-level form (Tab,
// Shift+Tab, Enter, Escape), or else translates and dispatches it.
void DispatchOne(MSG& msg) {
  if (msg.hwnd) {
    HWND root = GetAncestor(msg.hwnd, GA_ROOT);
    auto* form = root ? dynamic_cast<TForm*>(ControlOf(root)) : nullptr;
    if (form && msg.message == WM_KEYDOWN) {
      // A window command's key, before the focused control sees it.
      if (ControlHandle* h = HandleOfWnd(root))
        for (const ControlHandle::WindowCommand& c : h->commands)
          if (c.key == static_cast<int>(msg.wParam)) {
            const EventHandler action = c.action;
            CallProgram(form, [form, &action] { action(form); });
            return;
          }
    }
    if (form && msg.message == WM_KEYDOWN && msg.wParam == VK_RETURN) {
      // Enter on a focused push button clicks it, once per press, however
      // the button got the focus: the dialog manager clicks only the
      // default button (which a button becomes when Tab reaches it, not
      // when the mouse does), and again at every repeat of a held key.
      HWND focus = GetFocus();
      if (focus && IsChild(root, focus) &&
          (SendMessageW(focus, WM_GETDLGCODE, 0, 0) & (DLGC_DEFPUSHBUTTON | DLGC_UNDEFPUSHBUTTON)) &&
          !(GetKeyState(VK_SHIFT) < 0 || GetKeyState(VK_CONTROL) < 0 || GetKeyState(VK_MENU) < 0)) {
        const bool repeat = (msg.lParam & (1L << 30)) != 0;  // the key was down before this message
        if (!repeat)
          SendMessageW(GetParent(focus), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(focus), BN_CLICKED),
                       reinterpret_cast<LPARAM>(focus));
        return;
      }
    }
    if (form && IsDialogMessageW(root, &msg)) return;
  }
  TranslateMessage(&msg);
  DispatchMessageW(&msg);
}

// The program file's name without its folder and extension.
std::wstring ProgramName() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n < path.size()) {
      path.resize(n);
      break;
    }
    path.resize(path.size() * 2);
  }
  std::size_t slash = path.find_last_of(L"\\/");
  if (slash != std::wstring::npos) path.erase(0, slash + 1);
  std::size_t dot = path.rfind(L'.');
  if (dot != std::wstring::npos && dot > 0) path.erase(dot);
  return path;
}

}  // namespace

// ---------------------------------------------------------------------------
// TApplication

void TApplication::Initialize() {
  if (handle_) return;
  rtl::ForeignCodeScope foreign;
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&controls);
  RegisterFormClass();
  handle_ = new ApplicationHandle;
  // MainFormOnTaskBar needs nothing here: the main form is an unowned
  // top-level window, which has a task-bar button of its own.
}

void TApplication::DestroyHandle() {
  if (!handle_) return;
  rtl::ForeignCodeScope foreign;
  UnregisterClassW(kFormClass, Instance());
  delete handle_;
  handle_ = nullptr;
}

void TApplication::RunEventLoop() {
  run_loop_active = true;
  {
    // The message loop, which calls the program back through CallProgram.
    rtl::ForeignCodeScope foreign;
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchOne(msg);
  }
  run_loop_active = false;
}

void TApplication::ProcessPendingEvents() {
  rtl::ForeignCodeScope foreign;
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      PostQuitMessage(static_cast<int>(msg.wParam));  // for the loop that waits for it
      return;
    }
    DispatchOne(msg);
  }
}

namespace {

// The probe of ShowMessageBox: a thread timer that fires inside the message
// box's own modal loop, finds the box, reports it and closes it.
struct BoxProbe {
  TApplication* app;
  std::wstring caption;
  HWND owner;
  UINT_PTR timer = 0;
  bool done = false;
};
thread_local BoxProbe* active_probe = nullptr;

BOOL CALLBACK FindBox(HWND wnd, LPARAM l) {
  auto* found = reinterpret_cast<HWND*>(l);
  wchar_t Class[16];
  if (IsWindowVisible(wnd) && GetClassNameW(wnd, Class, 16) && wcscmp(Class, L"#32770") == 0 &&
      WindowText(wnd) == active_probe->caption) {
    *found = wnd;
    return FALSE;
  }
  return TRUE;
}

void CALLBACK ProbeTimer(HWND, UINT, UINT_PTR, DWORD) {
  BoxProbe* p = active_probe;
  if (!p || p->done) return;
  HWND box = nullptr;
  EnumThreadWindows(GetCurrentThreadId(), FindBox, reinterpret_cast<LPARAM>(&box));
  if (!box) return;  // not on screen yet: the next tick
  p->done = true;
  KillTimer(nullptr, p->timer);
  const std::wstring caption = WindowText(box);
  const std::wstring text = WindowText(GetDlgItem(box, 0xFFFF));
  ShownMessageBox shown{Narrow(caption.data(), caption.size()), Narrow(text.data(), text.size()),
                        IsWindowVisible(box) != FALSE, p->owner ? !IsWindowEnabled(p->owner) : true};
  {
    // A probe's failure is its test's to report: reported here, it would
    // open another box with the same probe.
    rtl::ProgramCodeScope program;
    try {
      if (p->app->message_box_probe) p->app->message_box_probe(shown);
    } catch (...) {
    }
  }
  PostMessageW(box, WM_COMMAND, IDOK, 0);
}

}  // namespace

void TApplication::ShowMessageBox(const std::string& text, bool error) {
  rtl::ForeignCodeScope foreign;
  const std::wstring caption = title.empty() ? ProgramName() : Widen(title);
  HWND owner = GetActiveWindow();
  if (!owner && main_form_) owner = WndOf(main_form_->handle_);
  if (owner && !IsWindowVisible(owner)) owner = nullptr;
  BoxProbe probe{this, caption, owner};
  BoxProbe* outer = active_probe;
  if (message_box_probe) {
    active_probe = &probe;
    probe.timer = SetTimer(nullptr, 0, 10, ProbeTimer);
  }
  MessageBoxW(owner, Widen(text).c_str(), caption.c_str(),
              MB_OK | (error ? MB_ICONERROR : MB_ICONINFORMATION) | (owner ? MB_APPLMODAL : MB_TASKMODAL));
  if (probe.timer && !probe.done) KillTimer(nullptr, probe.timer);
  active_probe = outer;
}

}  // namespace forms
