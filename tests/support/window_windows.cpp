// The window tests' view of the Win32 backend: the windows behind the layer's
// controls (each carries its TControl in the window property
// "platform.TControl"), read with the window system's own calls, and input
// as the window system delivers it: messages posted to the control's window
// and run through the event loop. The helpers that give input run the window
// system on its side of the floating-point boundary (TForeignCode), as the
// event loop does.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <string>
#include <thread>

#include "tests/support/window.h"
#include "tests/support/window_windows.h"

namespace window_test {
namespace {

using platform::TControl;

constexpr wchar_t kControlProp[] = L"platform.TControl";
constexpr wchar_t kFormClass[] = L"platform.TForm";

std::string Narrow(const std::wstring& W) {
  if (W.empty()) return {};
  int N = WideCharToMultiByte(CP_UTF8, 0, W.data(), static_cast<int>(W.size()), nullptr, 0, nullptr, nullptr);
  std::string S(static_cast<std::size_t>(N), '\0');
  WideCharToMultiByte(CP_UTF8, 0, W.data(), static_cast<int>(W.size()), S.data(), N, nullptr, nullptr);
  return S;
}

std::wstring Widen(const std::string& S) {
  if (S.empty()) return {};
  int N = MultiByteToWideChar(CP_UTF8, 0, S.data(), static_cast<int>(S.size()), nullptr, 0);
  std::wstring W(static_cast<std::size_t>(N), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, S.data(), static_cast<int>(S.size()), W.data(), N);
  return W;
}

// CR LF as "\n".
std::string WithLf(const std::wstring& W) {
  std::wstring Out;
  Out.reserve(W.size());
  for (std::size_t I = 0; I < W.size(); ++I)
    if (!(W[I] == L'\r' && I + 1 < W.size() && W[I + 1] == L'\n')) Out += W[I];
  return Narrow(Out);
}

std::wstring WindowText(HWND Wnd) {
  std::wstring Text(static_cast<std::size_t>(GetWindowTextLengthW(Wnd)) + 1, L'\0');
  Text.resize(static_cast<std::size_t>(GetWindowTextW(Wnd, Text.data(), static_cast<int>(Text.size()))));
  return Text;
}

std::wstring ClassName(HWND Wnd) {
  wchar_t Name[64] = {};
  GetClassNameW(Wnd, Name, 64);
  return Name;
}

DWORD Style(HWND Wnd) { return static_cast<DWORD>(GetWindowLongPtrW(Wnd, GWL_STYLE)); }

struct Search {
  const void* Control;
  HWND Found = nullptr;
};

BOOL CALLBACK Match(HWND Wnd, LPARAM L) {
  auto* S = reinterpret_cast<Search*>(L);
  if (GetPropW(Wnd, kControlProp) == S->Control) {
    S->Found = Wnd;
    return FALSE;
  }
  return TRUE;
}

BOOL CALLBACK AnyForm(HWND Wnd, LPARAM L) {
  if (ClassName(Wnd) == kFormClass) {
    *reinterpret_cast<bool*>(L) = true;
    return FALSE;
  }
  return TRUE;
}

BOOL CALLBACK FindMessageBox(HWND Wnd, LPARAM L) {
  if (IsWindowVisible(Wnd) && ClassName(Wnd) == L"#32770") {
    *reinterpret_cast<HWND*>(L) = Wnd;
    return FALSE;
  }
  return TRUE;
}

void Pump() { platform::Application->ProcessMessages(); }

LPARAM KeyData(UINT ScanCode, bool Up) {
  LPARAM L = 1 | (static_cast<LPARAM>(ScanCode) << 16);
  if (Up) L |= (1LL << 30) | (1LL << 31);
  return L;
}

// Posts a key press and release to the focused window, with Ctrl held when
// asked (in the thread's key state, where the event loop's translation of
// keys and the controls look for it).
void PostKey(UINT VirtualKey, bool Control) {
  platform::TForeignCode Foreign;
  HWND Focus = GetFocus();
  ASSERT_NE(Focus, nullptr) << "no control has the focus";
  BYTE Saved[256], Keys[256];
  ASSERT_TRUE(GetKeyboardState(Saved));
  std::copy(std::begin(Saved), std::end(Saved), std::begin(Keys));
  if (Control) Keys[VK_CONTROL] = Keys[VK_LCONTROL] = 0x80;
  SetKeyboardState(Keys);
  const UINT Scan = MapVirtualKeyW(VirtualKey, MAPVK_VK_TO_VSC);
  PostMessageW(Focus, WM_KEYDOWN, VirtualKey, KeyData(Scan, false));
  PostMessageW(Focus, WM_KEYUP, VirtualKey, KeyData(Scan, true));
  Pump();
  SetKeyboardState(Saved);
}

std::deque<std::function<void()>>& Posted() {
  static std::deque<std::function<void()>> Actions;
  return Actions;
}

void CALLBACK RunPosted(HWND, UINT, UINT_PTR Timer, DWORD) {
  KillTimer(nullptr, Timer);
  if (Posted().empty()) return;
  std::function<void()> Action = std::move(Posted().front());
  Posted().pop_front();
  Action();
}

}  // namespace

HWND Native(const TControl* C) {
  if (!C) return nullptr;
  Search S{static_cast<const void*>(C)};
  if (C->Parent()) {
    HWND Parent = Native(C->Parent());
    if (Parent) EnumChildWindows(Parent, Match, reinterpret_cast<LPARAM>(&S));
  } else {
    EnumThreadWindows(GetCurrentThreadId(), Match, reinterpret_cast<LPARAM>(&S));
  }
  return S.Found;
}

WindowFacts Window(const platform::TForm* Form) {
  WindowFacts F;
  HWND Wnd = Native(Form);
  if (!Wnd) return F;
  F.Exists = true;
  F.TopLevel = !(Style(Wnd) & WS_CHILD) && GetAncestor(Wnd, GA_PARENT) == GetDesktopWindow();
  F.Title = Narrow(WindowText(Wnd));
  RECT R;
  GetClientRect(Wnd, &R);
  F.ClientWidth = R.right - R.left;
  F.ClientHeight = R.bottom - R.top;
  F.Normal = !IsZoomed(Wnd) && !IsIconic(Wnd);
  F.Sizable = (Style(Wnd) & WS_THICKFRAME) != 0;
  F.MinimizeButton = (Style(Wnd) & (WS_MINIMIZEBOX | WS_SYSMENU)) == (WS_MINIMIZEBOX | WS_SYSMENU);
  F.MaximizeButton = (Style(Wnd) & (WS_MAXIMIZEBOX | WS_SYSMENU)) == (WS_MAXIMIZEBOX | WS_SYSMENU);
  return F;
}

bool AnyFormWindow() {
  bool Found = false;
  EnumThreadWindows(GetCurrentThreadId(), AnyForm, reinterpret_cast<LPARAM>(&Found));
  return Found;
}

Rect Geometry(const TControl* Control) {
  HWND Wnd = Native(Control);
  if (!Wnd) return {};
  RECT R;
  GetWindowRect(Wnd, &R);
  if (HWND Parent = GetParent(Wnd); Parent && (Style(Wnd) & WS_CHILD))
    MapWindowPoints(HWND_DESKTOP, Parent, reinterpret_cast<POINT*>(&R), 2);
  return {R.left, R.top, R.right - R.left, R.bottom - R.top};
}

bool Visible(const TControl* Control) {
  HWND Wnd = Native(Control);
  return Wnd && IsWindowVisible(Wnd);
}

std::string Text(const TControl* Control) {
  HWND Wnd = Native(Control);
  return Wnd ? WithLf(WindowText(Wnd)) : std::string();
}

MemoFacts Memo(const platform::TMemo* Memo) {
  MemoFacts F;
  HWND Wnd = Native(Memo);
  if (!Wnd) return F;
  const DWORD S = Style(Wnd);
  F.ReadOnly = (S & ES_READONLY) != 0;
  F.HorizontalScrollBar = (S & WS_HSCROLL) != 0;
  F.VerticalScrollBar = (S & WS_VSCROLL) != 0;
  F.WordWrap = !(S & ES_AUTOHSCROLL) && !(S & WS_HSCROLL);
  F.CanUndo = SendMessageW(Wnd, EM_CANUNDO, 0, 0) != 0;
  return F;
}

// As the memo asks its parent when it paints, the edit control's way.
Colors MemoColors(const platform::TMemo* Memo) {
  HWND Wnd = Native(Memo);
  if (!Wnd) return {};
  HDC DC = CreateCompatibleDC(nullptr);
  const UINT Ask = (Style(Wnd) & ES_READONLY) ? WM_CTLCOLORSTATIC : WM_CTLCOLOREDIT;
  auto Brush = reinterpret_cast<HBRUSH>(SendMessageW(GetParent(Wnd), Ask, reinterpret_cast<WPARAM>(DC),
                                                     reinterpret_cast<LPARAM>(Wnd)));
  Colors C;
  C.Text = GetTextColor(DC);
  LOGBRUSH Fill{};
  C.Background = Brush && GetObjectW(Brush, sizeof Fill, &Fill) ? Fill.lbColor : GetBkColor(DC);
  DeleteDC(DC);
  return C;
}

FontFacts Font(const TControl* Control) {
  HWND Wnd = Native(Control);
  if (!Wnd) return {};
  auto Font = reinterpret_cast<HFONT>(SendMessageW(Wnd, WM_GETFONT, 0, 0));
  HDC DC = GetDC(Wnd);
  HGDIOBJ Old = SelectObject(DC, Font ? Font : GetStockObject(SYSTEM_FONT));
  TEXTMETRICW Metrics{};
  GetTextMetricsW(DC, &Metrics);
  wchar_t Face[LF_FACESIZE] = {};
  GetTextFaceW(DC, LF_FACESIZE, Face);
  SelectObject(DC, Old);
  ReleaseDC(Wnd, DC);
  // TMPF_FIXED_PITCH set means a variable-pitch font.
  return {Narrow(Face), static_cast<int>(Metrics.tmHeight - Metrics.tmInternalLeading),
          !(Metrics.tmPitchAndFamily & TMPF_FIXED_PITCH)};
}

namespace {

// The pixels (0xRRGGBB, top row first) of a Width x Height area of the
// window's device context Screen, which this releases.
std::vector<std::uint32_t> Copied(HWND Wnd, HDC Screen, int Width, int Height) {
  if (Width <= 0 || Height <= 0) {
    ReleaseDC(Wnd, Screen);
    return {};
  }
  HDC Memory = CreateCompatibleDC(Screen);
  HBITMAP Bitmap = CreateCompatibleBitmap(Screen, Width, Height);
  HGDIOBJ Old = SelectObject(Memory, Bitmap);
  BitBlt(Memory, 0, 0, Width, Height, Screen, 0, 0, SRCCOPY);
  SelectObject(Memory, Old);
  BITMAPINFO Info{};
  Info.bmiHeader.biSize = sizeof Info.bmiHeader;
  Info.bmiHeader.biWidth = Width;
  Info.bmiHeader.biHeight = -Height;  // top row first
  Info.bmiHeader.biPlanes = 1;
  Info.bmiHeader.biBitCount = 32;
  Info.bmiHeader.biCompression = BI_RGB;
  std::vector<std::uint32_t> Pixels(static_cast<std::size_t>(Width) * static_cast<std::size_t>(Height));
  GetDIBits(Memory, Bitmap, 0, static_cast<UINT>(Height), Pixels.data(), &Info, DIB_RGB_COLORS);
  DeleteObject(Bitmap);
  DeleteDC(Memory);
  ReleaseDC(Wnd, Screen);
  for (std::uint32_t& P : Pixels) P &= 0xFFFFFFu;
  return Pixels;
}

}  // namespace

std::vector<std::uint32_t> Picture(const TControl* Control) {
  HWND Wnd = Native(Control);
  if (!Wnd) return {};
  platform::TForeignCode Foreign;
  RedrawWindow(Wnd, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ERASE);
  RECT R;
  GetClientRect(Wnd, &R);
  return Copied(Wnd, GetDC(Wnd), R.right, R.bottom);
}

std::vector<std::uint32_t> WindowPictureAsShown(const TControl* Control) {
  HWND Wnd = Native(Control);
  if (!Wnd) return {};
  platform::TForeignCode Foreign;
  RECT R;
  GetWindowRect(Wnd, &R);
  return Copied(Wnd, GetWindowDC(Wnd), R.right - R.left, R.bottom - R.top);
}

std::vector<std::uint32_t> WindowPictureRedrawn(const TControl* Control) {
  if (HWND Wnd = Native(Control)) {
    platform::TForeignCode Foreign;
    RedrawWindow(Wnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_UPDATENOW);
  }
  return WindowPictureAsShown(Control);
}

namespace {

// EM_POSFROMCHAR: the client coordinates of character Index (of the place
// after the text, for the text's length).
POINT PosFromChar(HWND Wnd, LRESULT Index) {
  const LRESULT At = SendMessageW(Wnd, EM_POSFROMCHAR, static_cast<WPARAM>(Index), 0);
  return {static_cast<short>(LOWORD(At)), static_cast<short>(HIWORD(At))};
}

}  // namespace

bool LastLineInView(const platform::TMemo* Memo) {
  HWND Wnd = Native(Memo);
  const int Last = Memo->Lines->Count() - 1;
  if (!Wnd || Last < 0) return false;
  platform::TForeignCode Foreign;
  const LRESULT Start = SendMessageW(Wnd, EM_LINEINDEX, static_cast<WPARAM>(Last), 0);
  const LRESULT Next = SendMessageW(Wnd, EM_LINEINDEX, static_cast<WPARAM>(Last + 1), 0);
  const POINT Top = PosFromChar(Wnd, Start), Bottom = PosFromChar(Wnd, Next);  // the next line's top
  RECT Shown;  // the client area: what the control shows of its text
  GetClientRect(Wnd, &Shown);
  return Start >= 0 && Next > Start && Top.y >= Shown.top && Bottom.y > Top.y && Bottom.y <= Shown.bottom;
}

std::vector<Span> FieldSpans(const platform::TMemo* Memo, int Index) {
  HWND Wnd = Native(Memo);
  if (!Wnd) return {};
  platform::TForeignCode Foreign;
  if (Index >= SendMessageW(Wnd, EM_GETLINECOUNT, 0, 0)) return {};
  const LRESULT Start = SendMessageW(Wnd, EM_LINEINDEX, static_cast<WPARAM>(Index), 0);
  if (Start < 0) return {};
  const std::string Line = Memo->Lines->Strings(Index);
  const std::wstring Text = std::wstring(Line.begin(), Line.end());  // the commands print ASCII
  // The x of the place before character At of the line (the place after its
  // last character included).
  auto X = [&](std::size_t At) { return static_cast<int>(PosFromChar(Wnd, Start + static_cast<LRESULT>(At)).x); };
  const int Origin = X(0);
  std::vector<Span> Spans;
  for (std::size_t From = 0; From <= Text.size();) {
    std::size_t Tab = Text.find(L'\t', From);
    if (Tab == std::wstring::npos) Tab = Text.size();
    Spans.push_back({X(From) - Origin, X(Tab) - Origin});
    From = Tab + 1;
  }
  return Spans;
}

TControl* FocusedControl(const platform::TForm* Form) {
  HWND Focus = GetFocus();
  if (!Focus || !Form) return nullptr;
  for (int I = 0; I < Form->ControlCount(); ++I)
    if (Native(Form->Controls(I)) == Focus) return Form->Controls(I);
  return nullptr;
}

std::optional<std::string> OpenMessageBoxText() {
  HWND Box = nullptr;
  EnumThreadWindows(GetCurrentThreadId(), FindMessageBox, reinterpret_cast<LPARAM>(&Box));
  if (!Box) return std::nullopt;
  return Narrow(WindowText(GetDlgItem(Box, 0xFFFF)));  // a message box's text control
}

std::string DefaultMessageBoxCaption() {
  wchar_t Path[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, Path, MAX_PATH);
  std::wstring Name = Path;
  Name.erase(0, Name.find_last_of(L"\\/") + 1);
  Name.erase(Name.rfind(L'.'));
  return Narrow(Name);
}

// The file version of the version record in the executable's resources.
std::string ShownProgramVersion() {
  HRSRC Info = FindResourceW(nullptr, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(16) /* RT_VERSION */);
  if (!Info) return {};
  const void* Data = LockResource(LoadResource(nullptr, Info));
  // VerQueryValue needs a writable copy.
  std::string Copy(static_cast<const char*>(Data), SizeofResource(nullptr, Info));
  VS_FIXEDFILEINFO* Fixed = nullptr;
  UINT Size = 0;
  if (!VerQueryValueW(Copy.data(), L"\\", reinterpret_cast<void**>(&Fixed), &Size) || !Fixed) return {};
  return std::to_string(HIWORD(Fixed->dwFileVersionMS)) + "." + std::to_string(LOWORD(Fixed->dwFileVersionMS)) + "." +
         std::to_string(HIWORD(Fixed->dwFileVersionLS)) + "." + std::to_string(LOWORD(Fixed->dwFileVersionLS));
}

bool NativeApplicationExists() {
  WNDCLASSEXW Class{};
  Class.cbSize = sizeof Class;
  return GetClassInfoExW(GetModuleHandleW(nullptr), kFormClass, &Class) != FALSE;
}

bool WaitUntilShown(const platform::TForm* Form) {
  platform::TForeignCode Foreign;
  HWND Wnd = Native(Form);
  if (!Wnd) return false;
  const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!IsWindowVisible(Wnd) && std::chrono::steady_clock::now() < Deadline) {
    Pump();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  UpdateWindow(Wnd);
  Pump();
  return IsWindowVisible(Wnd) != FALSE;
}

bool Activate(const platform::TForm* Form) {
  platform::TForeignCode Foreign;
  HWND Wnd = Native(Form);
  if (!Wnd) return false;
  SetForegroundWindow(Wnd);
  SetActiveWindow(Wnd);
  Pump();
  return GetActiveWindow() == Wnd;
}

void Click(const platform::TButton* Button) {
  HWND Wnd = Native(Button);
  ASSERT_NE(Wnd, nullptr) << (Button ? Button->Name() : "(null)");
  platform::TForeignCode Foreign;
  RECT R;
  GetClientRect(Wnd, &R);
  const LPARAM Middle = MAKELPARAM(R.right / 2, R.bottom / 2);
  PostMessageW(Wnd, WM_LBUTTONDOWN, MK_LBUTTON, Middle);
  PostMessageW(Wnd, WM_LBUTTONUP, 0, Middle);
  Pump();
}

void Press(Key K) {
  switch (K) {
    case Key::Tab: PostKey(VK_TAB, false); break;
    case Key::Escape: PostKey(VK_ESCAPE, false); break;
    case Key::SelectAll: PostKey('A', true); break;
    case Key::Copy: PostKey('C', true); break;
    case Key::Enter: PostKey(VK_RETURN, false); break;
    case Key::Space: PostKey(VK_SPACE, false); break;
    case Key::F2: PostKey(VK_F2, false); break;
  }
}

void TypeAtEnd(const platform::TMemo* Memo, const std::string& Text) {
  HWND Wnd = Native(Memo);
  ASSERT_NE(Wnd, nullptr);
  platform::TForeignCode Foreign;
  const LRESULT End = GetWindowTextLengthW(Wnd);
  SendMessageW(Wnd, EM_SETSEL, static_cast<WPARAM>(End), End);
  for (wchar_t C : Widen(Text)) PostMessageW(Wnd, WM_CHAR, C, 1);
  Pump();
}

std::string ClipboardText() {
  std::string Text;
  if (!OpenClipboard(nullptr)) return Text;
  if (HANDLE Data = GetClipboardData(CF_UNICODETEXT)) {
    if (const auto* W = static_cast<const wchar_t*>(GlobalLock(Data))) {
      Text = WithLf(W);
      GlobalUnlock(Data);
    }
  }
  CloseClipboard();
  return Text;
}

void ResizeByWindowSystem(const platform::TForm* Form, int ClientWidth, int ClientHeight) {
  HWND Wnd = Native(Form);
  ASSERT_NE(Wnd, nullptr);
  platform::TForeignCode Foreign;
  RECT R{0, 0, ClientWidth, ClientHeight};
  AdjustWindowRectEx(&R, Style(Wnd), FALSE, static_cast<DWORD>(GetWindowLongPtrW(Wnd, GWL_EXSTYLE)));
  SetWindowPos(Wnd, nullptr, 0, 0, R.right - R.left, R.bottom - R.top, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  Pump();
}

void ClearNative(const platform::TMemo* Memo) {
  HWND Wnd = Native(Memo);
  ASSERT_NE(Wnd, nullptr);
  SetWindowTextW(Wnd, L"");
}

int UndoSteps(const platform::TMemo* Memo) {
  HWND Wnd = Native(Memo);
  return Wnd && SendMessageW(Wnd, EM_CANUNDO, 0, 0) != 0 ? 1 : 0;
}

void PostToEventLoop(std::function<void()> Action) {
  Posted().push_back(std::move(Action));
  SetTimer(nullptr, 0, 0, RunPosted);
}

std::vector<MenuItem> SystemMenu(const platform::TForm* Form) {
  std::vector<MenuItem> Items;
  HWND Wnd = Native(Form);
  if (!Wnd) return Items;
  platform::TForeignCode Foreign;
  HMENU Menu = GetSystemMenu(Wnd, FALSE);
  for (int I = 0, N = Menu ? GetMenuItemCount(Menu) : 0; I < N; ++I) {
    wchar_t Text[256] = {};
    MENUITEMINFOW Info{};
    Info.cbSize = sizeof Info;
    Info.fMask = MIIM_FTYPE | MIIM_ID | MIIM_STATE | MIIM_STRING;
    Info.dwTypeData = Text;
    Info.cch = 255;
    if (!GetMenuItemInfoW(Menu, static_cast<UINT>(I), TRUE, &Info) || (Info.fType & MFT_SEPARATOR)) continue;
    Items.push_back({Narrow(Text), Info.wID, !(Info.fState & (MFS_DISABLED | MFS_GRAYED))});
  }
  return Items;
}

void ChooseFromSystemMenu(const platform::TForm* Form, unsigned Id) {
  HWND Wnd = Native(Form);
  ASSERT_NE(Wnd, nullptr);
  PostMessageW(Wnd, WM_SYSCOMMAND, Id, 0);  // lParam 0: chosen with the keyboard
  Pump();
}

namespace {
struct Titled {
  std::wstring Title;
  HWND Found = nullptr;
};
BOOL CALLBACK FindTitled(HWND Wnd, LPARAM L) {
  auto* T = reinterpret_cast<Titled*>(L);
  if (IsWindowVisible(Wnd) && WindowText(Wnd) == T->Title) {
    T->Found = Wnd;
    return FALSE;
  }
  return TRUE;
}
}  // namespace

bool ClassIconOfWindowTitled(const std::string& Title, bool& Large, bool& Small) {
  Titled T{Widen(Title)};
  EnumThreadWindows(GetCurrentThreadId(), FindTitled, reinterpret_cast<LPARAM>(&T));
  if (!T.Found) return false;
  Large = GetClassLongPtrW(T.Found, GCLP_HICON) != 0;
  Small = GetClassLongPtrW(T.Found, GCLP_HICONSM) != 0;
  return true;
}

Rect WorkArea() {
  RECT R{};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &R, 0);
  return {R.left, R.top, R.right - R.left, R.bottom - R.top};
}

bool CloseWindowTitled(const std::string& Title) {
  Titled T{Widen(Title)};
  EnumThreadWindows(GetCurrentThreadId(), FindTitled, reinterpret_cast<LPARAM>(&T));
  if (!T.Found) return false;
  SendMessageW(T.Found, WM_CLOSE, 0, 0);
  Pump();
  return true;
}

}  // namespace window_test
