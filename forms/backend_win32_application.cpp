// The Win32 backend's application: the event loop (through the dialog
// manager of each form) and the message box with its test probe.
#include <windows.h>
#include <commctrl.h>

#include <cwchar>
#include <string>

#include "forms/backend_win32.h"

namespace platform {

using namespace win32;

bool win32::RunLoopActive = false;

namespace {

// Runs one message through the dialog manager of its top-level form (Tab,
// Shift+Tab, Enter, Escape), or else translates and dispatches it.
void DispatchOne(MSG& Msg) {
  if (Msg.hwnd) {
    HWND Root = GetAncestor(Msg.hwnd, GA_ROOT);
    auto* Form = Root ? dynamic_cast<TForm*>(ControlOf(Root)) : nullptr;
    if (Form && Msg.message == WM_KEYDOWN) {
      // A window command's key, before the focused control sees it.
      if (TControlHandle* H = HandleOfWnd(Root))
        for (const TControlHandle::TWindowCommand& C : H->Commands)
          if (C.Key == static_cast<int>(Msg.wParam)) {
            const TNotifyEvent Action = C.Action;
            CallProgram(Form, [Form, &Action] { Action(Form); });
            return;
          }
    }
    if (Form && Msg.message == WM_KEYDOWN && Msg.wParam == VK_RETURN) {
      // Enter on a focused push button clicks it, once per press, however
      // the button got the focus: the dialog manager clicks only the
      // default button (which a button becomes when Tab reaches it, not
      // when the mouse does), and again at every repeat of a held key.
      HWND Focus = GetFocus();
      if (Focus && IsChild(Root, Focus) &&
          (SendMessageW(Focus, WM_GETDLGCODE, 0, 0) & (DLGC_DEFPUSHBUTTON | DLGC_UNDEFPUSHBUTTON)) &&
          !(GetKeyState(VK_SHIFT) < 0 || GetKeyState(VK_CONTROL) < 0 || GetKeyState(VK_MENU) < 0)) {
        const bool Repeat = (Msg.lParam & (1L << 30)) != 0;  // the key was down before this message
        if (!Repeat)
          SendMessageW(GetParent(Focus), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(Focus), BN_CLICKED),
                       reinterpret_cast<LPARAM>(Focus));
        return;
      }
    }
    if (Form && IsDialogMessageW(Root, &Msg)) return;
  }
  TranslateMessage(&Msg);
  DispatchMessageW(&Msg);
}

// The program file's name without its folder and extension.
std::wstring ProgramName() {
  std::wstring Path(MAX_PATH, L'\0');
  for (;;) {
    DWORD N = GetModuleFileNameW(nullptr, Path.data(), static_cast<DWORD>(Path.size()));
    if (N < Path.size()) {
      Path.resize(N);
      break;
    }
    Path.resize(Path.size() * 2);
  }
  std::size_t Slash = Path.find_last_of(L"\\/");
  if (Slash != std::wstring::npos) Path.erase(0, Slash + 1);
  std::size_t Dot = Path.rfind(L'.');
  if (Dot != std::wstring::npos && Dot > 0) Path.erase(Dot);
  return Path;
}

}  // namespace

// ---------------------------------------------------------------------------
// TApplication

void TApplication::Initialize() {
  if (FHandle) return;
  TForeignCode Foreign;
  INITCOMMONCONTROLSEX Controls{sizeof Controls, ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&Controls);
  RegisterFormClass();
  FHandle = new TApplicationHandle;
  // MainFormOnTaskBar needs nothing here: the main form is an unowned
  // top-level window, which has a task-bar button of its own.
}

void TApplication::DestroyHandle() {
  if (!FHandle) return;
  TForeignCode Foreign;
  UnregisterClassW(kFormClass, Instance());
  delete FHandle;
  FHandle = nullptr;
}

void TApplication::Run() {
  if (!FHandle) Initialize();
  if (!FMainForm) return;
  FMainForm->Show();
  RunLoopActive = true;
  {
    // The message loop, which calls the program back through CallProgram.
    TForeignCode Foreign;
    MSG Msg;
    while (GetMessageW(&Msg, nullptr, 0, 0) > 0) DispatchOne(Msg);
  }
  RunLoopActive = false;
  // The program ends: the forms first, then the native application.
  DestroyComponents();
  DestroyHandle();
}

void TApplication::ProcessMessages() {
  TForeignCode Foreign;
  MSG Msg;
  while (PeekMessageW(&Msg, nullptr, 0, 0, PM_REMOVE)) {
    if (Msg.message == WM_QUIT) {
      PostQuitMessage(static_cast<int>(Msg.wParam));  // for the loop that waits for it
      return;
    }
    DispatchOne(Msg);
  }
}

namespace {

// The probe of ShowMessageBox: a thread timer that fires inside the message
// box's own modal loop, finds the box, reports it and closes it.
struct TBoxProbe {
  TApplication* App;
  std::wstring Caption;
  HWND Owner;
  UINT_PTR Timer = 0;
  bool Done = false;
};
thread_local TBoxProbe* ActiveProbe = nullptr;

BOOL CALLBACK FindBox(HWND Wnd, LPARAM L) {
  auto* Found = reinterpret_cast<HWND*>(L);
  wchar_t Class[16];
  if (IsWindowVisible(Wnd) && GetClassNameW(Wnd, Class, 16) && wcscmp(Class, L"#32770") == 0 &&
      WindowText(Wnd) == ActiveProbe->Caption) {
    *Found = Wnd;
    return FALSE;
  }
  return TRUE;
}

void CALLBACK ProbeTimer(HWND, UINT, UINT_PTR, DWORD) {
  TBoxProbe* P = ActiveProbe;
  if (!P || P->Done) return;
  HWND Box = nullptr;
  EnumThreadWindows(GetCurrentThreadId(), FindBox, reinterpret_cast<LPARAM>(&Box));
  if (!Box) return;  // not on screen yet: the next tick
  P->Done = true;
  KillTimer(nullptr, P->Timer);
  const std::wstring Caption = WindowText(Box);
  const std::wstring Text = WindowText(GetDlgItem(Box, 0xFFFF));
  TShownMessageBox Shown{Narrow(Caption.data(), Caption.size()), Narrow(Text.data(), Text.size()),
                         IsWindowVisible(Box) != FALSE, P->Owner ? !IsWindowEnabled(P->Owner) : true};
  {
    // A probe's failure is its test's to report: reported here, it would
    // open another box with the same probe.
    TProgramCode Program;
    try {
      if (P->App->MessageBoxProbe) P->App->MessageBoxProbe(Shown);
    } catch (...) {
    }
  }
  PostMessageW(Box, WM_COMMAND, IDOK, 0);
}

}  // namespace

void TApplication::ShowMessageBox(const std::string& Text) {
  TForeignCode Foreign;
  const std::wstring Caption = Title.empty() ? ProgramName() : Widen(Title);
  HWND Owner = GetActiveWindow();
  if (!Owner && FMainForm) Owner = WndOf(FMainForm->FHandle);
  if (Owner && !IsWindowVisible(Owner)) Owner = nullptr;
  TBoxProbe Probe{this, Caption, Owner};
  TBoxProbe* Outer = ActiveProbe;
  if (MessageBoxProbe) {
    ActiveProbe = &Probe;
    Probe.Timer = SetTimer(nullptr, 0, 10, ProbeTimer);
  }
  MessageBoxW(Owner, Widen(Text).c_str(), Caption.c_str(), MB_OK | MB_ICONERROR | (Owner ? MB_APPLMODAL : MB_TASKMODAL));
  if (Probe.Timer && !Probe.Done) KillTimer(nullptr, Probe.Timer);
  ActiveProbe = Outer;
}

}  // namespace platform
