// The Win32 backend of the window toolkit stand-in (user32, gdi32, comctl32).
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
#include <windows.h>
#include <commctrl.h>
#include <richedit.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "forms/backend.h"
#include "forms/forms.h"

namespace platform {

struct TControlHandle {
  HWND Wnd = nullptr;
  HFONT Font = nullptr;    // owned, or null when the control uses its parent's
  HBRUSH Brush = nullptr;  // the background; owned unless it is a system brush
  bool OwnBrush = false;
};

struct TApplicationHandle {};

namespace {

constexpr wchar_t kFormClass[] = L"platform.TForm";
constexpr wchar_t kControlProp[] = L"platform.TControl";
constexpr wchar_t kHandleProp[] = L"platform.TControlHandle";
// On a form: the child that had the focus when the form was last deactivated.
constexpr wchar_t kFocusProp[] = L"platform.Focus";
// Child control identifiers start here, clear of IDOK (1) and IDCANCEL (2),
// which the dialog manager sends for Enter and Escape.
constexpr int kFirstControlId = 100;
constexpr UINT_PTR kMemoSubclassId = 1;
// Posted to a memo's edit control: write the queued lines.
constexpr UINT kFlushLinesMessage = WM_APP + 1;

HINSTANCE Instance() { return GetModuleHandleW(nullptr); }

std::wstring Widen(const std::string& S) {
  if (S.empty()) return {};
  int N = MultiByteToWideChar(CP_UTF8, 0, S.data(), static_cast<int>(S.size()), nullptr, 0);
  std::wstring W(static_cast<std::size_t>(N), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, S.data(), static_cast<int>(S.size()), W.data(), N);
  return W;
}

std::string Narrow(const wchar_t* W, std::size_t Length) {
  if (Length == 0) return {};
  int N = WideCharToMultiByte(CP_UTF8, 0, W, static_cast<int>(Length), nullptr, 0, nullptr, nullptr);
  std::string S(static_cast<std::size_t>(N), '\0');
  WideCharToMultiByte(CP_UTF8, 0, W, static_cast<int>(Length), S.data(), N, nullptr, nullptr);
  return S;
}

std::wstring WindowText(HWND Wnd) {
  std::wstring Text(static_cast<std::size_t>(GetWindowTextLengthW(Wnd)) + 1, L'\0');
  Text.resize(static_cast<std::size_t>(GetWindowTextW(Wnd, Text.data(), static_cast<int>(Text.size()))));
  return Text;
}

// Line breaks as the edit control keeps them: CR LF.
std::wstring WithCrLf(const std::string& S) {
  std::wstring W = Widen(S);
  std::wstring Out;
  Out.reserve(W.size() + 2);
  for (std::size_t I = 0; I < W.size(); ++I) {
    if (W[I] == L'\n' && (I == 0 || W[I - 1] != L'\r')) Out += L'\r';
    Out += W[I];
  }
  return Out;
}

[[noreturn]] void ThrowLastError(const std::string& What) {
  DWORD Code = GetLastError();
  wchar_t* Text = nullptr;
  FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                 nullptr, Code, 0, reinterpret_cast<wchar_t*>(&Text), 0, nullptr);
  std::string Message = What + " (error " + std::to_string(Code) + ")";
  if (Text) {
    std::string Reason = Narrow(Text, wcslen(Text));
    while (!Reason.empty() && (Reason.back() == '\n' || Reason.back() == '\r' || Reason.back() == ' '))
      Reason.pop_back();
    Message = What + ": " + Reason;
    LocalFree(Text);
  }
  throw Exception(Message);
}

COLORREF ToColorRef(TColor C) {
  if ((C & 0xFF000000u) == 0xFF000000u) return GetSysColor(static_cast<int>(C & 0xFF));
  return static_cast<COLORREF>(C & 0xFFFFFF);
}

void MakeBrush(TControlHandle& H, TColor C) {
  if ((C & 0xFF000000u) == 0xFF000000u) {
    H.Brush = GetSysColorBrush(static_cast<int>(C & 0xFF));
    H.OwnBrush = false;
  } else {
    H.Brush = CreateSolidBrush(ToColorRef(C));
    H.OwnBrush = true;
  }
}

// Heights are pixels at 96 dpi: the program declares no DPI awareness, so the
// window system scales the whole window where the screen has more. A missing
// face (Tahoma) is replaced by the font mapper's nearest sans-serif one.
HFONT MakeFont(const TFont& F) {
  HFONT Font = CreateFontW(F.Height, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                           CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, VARIABLE_PITCH | FF_SWISS, Widen(F.Name).c_str());
  if (!Font) ThrowLastError("cannot create the font " + F.Name);
  return Font;
}

// Run's event loop is active.
bool RunLoopActive = false;

TControl* ControlOf(HWND Wnd) { return Wnd ? static_cast<TControl*>(GetPropW(Wnd, kControlProp)) : nullptr; }
TControlHandle* HandleOfWnd(HWND Wnd) { return Wnd ? static_cast<TControlHandle*>(GetPropW(Wnd, kHandleProp)) : nullptr; }

HWND WndOf(TControlHandle* H) { return H ? H->Wnd : nullptr; }

// A native window's two properties: its control and its handle.
void Attach(HWND Wnd, TControl* Control, TControlHandle* H) {
  SetPropW(Wnd, kControlProp, Control);
  SetPropW(Wnd, kHandleProp, H);
}

// The identifier of a child control: from its place on its form.
HMENU ControlId(const TControl* C) {
  int Index = 0;
  if (auto* Form = dynamic_cast<const TForm*>(C->Parent()))
    while (Index < Form->ControlCount() && Form->Controls(Index) != C) ++Index;
  return reinterpret_cast<HMENU>(static_cast<INT_PTR>(kFirstControlId + Index));
}

// The font a control shows: its own, or its parent's.
HFONT FontFor(TControlHandle* Own, TControlHandle* Parent) {
  if (Own && Own->Font) return Own->Font;
  return Parent ? Parent->Font : nullptr;
}

// Runs one message through the dialog manager of its top-level form (Tab,
// Shift+Tab, Enter, Escape), or else translates and dispatches it.
void DispatchOne(MSG& Msg) {
  if (Msg.hwnd) {
    HWND Root = GetAncestor(Msg.hwnd, GA_ROOT);
    if (Root && dynamic_cast<TForm*>(ControlOf(Root)) && IsDialogMessageW(Root, &Msg)) return;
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

LRESULT CALLBACK FormWindowProc(HWND Wnd, UINT Msg, WPARAM W, LPARAM L);

void RegisterFormClass() {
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

}  // namespace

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
// TMemo and its lines

// The memo's native control is the system's rich edit control (Msftedit.dll)
// in plain-text mode: one font and colour for all its text. The plain edit
// control keeps its lines in a list that it walks from the first line for
// every position it works out (the caret, a selection, every painted line),
// so a click's cost would grow with the log; the rich edit control appends
// at the end and paints the visible lines at a cost that stays about the same
// however long the log gets.
//
// The control holds the memo's text with a line break after every line, as
// the lines were given (memo_lines.cpp). An added line goes at the end, with
// a line break first when the user has typed after the last one. Whether the
// user has changed the text since the last lines were added is the control's
// modification flag, which the memo clears after each insertion: only then
// does it look at the last line, whose position the control finds by walking
// its lines. The queued lines are flushed from the event loop by a message
// posted to the control.

namespace {

constexpr LONG kPastTheText = 0x7FFFFFFF;

HWND EditOf(const TMemo& Memo) { return WndOf(TMemoControl::HandleOf(Memo)); }

// The length of the control's last line.
LRESULT LastLineLength(HWND Edit) {
  const LRESULT Lines = SendMessageW(Edit, EM_GETLINECOUNT, 0, 0);
  const LRESULT Start = SendMessageW(Edit, EM_LINEINDEX, static_cast<WPARAM>(Lines - 1), 0);
  return SendMessageW(Edit, EM_LINELENGTH, static_cast<WPARAM>(Start), 0);
}

// A wrapping edit control counts and returns its display lines; the memo's
// lines then come from the text itself.
bool Wraps(HWND Edit) { return !(GetWindowLongPtrW(Edit, GWL_STYLE) & ES_AUTOHSCROLL); }

std::vector<std::wstring> SplitText(HWND Edit) {
  const std::wstring Text = WindowText(Edit);
  std::vector<std::wstring> Lines;
  std::size_t From = 0;
  while (From < Text.size()) {
    std::size_t Break = Text.find(L"\r\n", From);
    if (Break == std::wstring::npos) {
      Lines.push_back(Text.substr(From));
      break;
    }
    Lines.push_back(Text.substr(From, Break - From));
    From = Break + 2;
  }
  return Lines;
}

}  // namespace

bool TMemoControl::Exists(const TMemo& Memo) { return EditOf(Memo) != nullptr; }

int TMemoControl::LineCount(const TMemo& Memo) {
  HWND Edit = EditOf(Memo);
  if (Wraps(Edit)) return static_cast<int>(SplitText(Edit).size());
  const int Lines = static_cast<int>(SendMessageW(Edit, EM_GETLINECOUNT, 0, 0));
  return LastLineLength(Edit) == 0 ? Lines - 1 : Lines;
}

std::string TMemoControl::Line(const TMemo& Memo, int Index) {
  HWND Edit = EditOf(Memo);
  if (Wraps(Edit)) {
    const std::wstring Line = SplitText(Edit)[static_cast<std::size_t>(Index)];
    return Narrow(Line.data(), Line.size());
  }
  const LRESULT Start = SendMessageW(Edit, EM_LINEINDEX, static_cast<WPARAM>(Index), 0);
  const LRESULT Length = SendMessageW(Edit, EM_LINELENGTH, static_cast<WPARAM>(Start), 0);
  if (Length <= 0) return {};
  if (Length >= 0xFFFF) {  // beyond what EM_GETLINE's buffer header can say
    std::wstring Line(static_cast<std::size_t>(Length) + 1, L'\0');
    TEXTRANGEW Range{{static_cast<LONG>(Start), static_cast<LONG>(Start + Length)}, Line.data()};
    const LRESULT Copied = SendMessageW(Edit, EM_GETTEXTRANGE, 0, reinterpret_cast<LPARAM>(&Range));
    return Narrow(Line.data(), static_cast<std::size_t>(std::clamp<LRESULT>(Copied, 0, Length)));
  }
  std::wstring Buffer(static_cast<std::size_t>(Length) + 1, L'\0');
  Buffer[0] = static_cast<wchar_t>(Length + 1);
  const LRESULT Copied =
      SendMessageW(Edit, EM_GETLINE, static_cast<WPARAM>(Index), reinterpret_cast<LPARAM>(Buffer.data()));
  return Narrow(Buffer.data(), static_cast<std::size_t>(std::clamp<LRESULT>(Copied, 0, Length)));
}

void TMemoControl::Append(TMemo& Memo, const std::string& Lines) {
  HWND Edit = EditOf(Memo);
  std::wstring Text = WithCrLf(Lines);
  const bool Typed = SendMessageW(Edit, EM_GETMODIFY, 0, 0) != 0;
  if (Typed && LastLineLength(Edit) > 0) Text.insert(0, L"\r\n");  // typed text after the last break
  // The caret to the end: a position past the text stands for the end,
  // which the control finds without counting the text.
  CHARRANGE End{kPastTheText, kPastTheText};
  SendMessageW(Edit, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&End));
  // Not an edit the user could undo. The caret follows the new lines into
  // view.
  SendMessageW(Edit, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(Text.c_str()));
  SendMessageW(Edit, EM_SCROLLCARET, 0, 0);
  SendMessageW(Edit, EM_SETMODIFY, FALSE, 0);
}

void TMemoControl::ScheduleFlush(TMemo& Memo) { PostMessageW(EditOf(Memo), kFlushLinesMessage, 0, 0); }

namespace {

// The memo's edit control, with the keys of a log window:
// - Tab and Shift+Tab move to the next control, and Escape does not close the
//   window: the dialog manager gets these keys (a multi-line edit control
//   would take Tab as text, and Escape as a request to close its window);
// - focus by Tab keeps the caret and selection (the dialog manager would
//   select all text, which the next key typed would replace);
// - Ctrl+A selects all text (the edit control of common controls before
//   version 6 does not).
LRESULT CALLBACK MemoProc(HWND Wnd, UINT Msg, WPARAM W, LPARAM L, UINT_PTR, DWORD_PTR) {
  switch (Msg) {
    case WM_GETDLGCODE: {
      LRESULT Code = DefSubclassProc(Wnd, Msg, W, L);
      Code &= ~static_cast<LRESULT>(DLGC_HASSETSEL);
      if (const auto* M = reinterpret_cast<const MSG*>(L);
          M && M->message == WM_KEYDOWN && (M->wParam == VK_TAB || M->wParam == VK_ESCAPE))
        Code &= ~static_cast<LRESULT>(DLGC_WANTALLKEYS | DLGC_WANTTAB);
      return Code;
    }
    case WM_CHAR:
      if (W == 1) {  // Ctrl+A
        SendMessageW(Wnd, EM_SETSEL, 0, -1);
        return 0;
      }
      break;
    case kFlushLinesMessage:
      if (auto* Memo = dynamic_cast<TMemo*>(ControlOf(Wnd)))
        CallProgram(Memo, [Memo] { FlushQueuedLines(*Memo); });
      return 0;
    case WM_NCDESTROY:
      RemoveWindowSubclass(Wnd, MemoProc, kMemoSubclassId);
      break;
    default:
      break;
  }
  return DefSubclassProc(Wnd, Msg, W, L);
}

}  // namespace

void TMemo::CreateHandle() {
  TForeignCode Foreign;
  static const HMODULE RichEdit = LoadLibraryW(L"Msftedit.dll");  // registers MSFTEDIT_CLASS
  if (!RichEdit) ThrowLastError("cannot load the rich edit control (Msftedit.dll)");
  TControlHandle* Parent = HandleOf(FParent);
  const bool H = FScrollBars == TScrollStyle::ssHorizontal || FScrollBars == TScrollStyle::ssBoth;
  const bool V = FScrollBars == TScrollStyle::ssVertical || FScrollBars == TScrollStyle::ssBoth;
  // The scroll bars asked for stay on screen, disabled while the text fits.
  DWORD Style = WS_CHILD | WS_VISIBLE | WS_TABSTOP | ES_MULTILINE | ES_AUTOVSCROLL | ES_WANTRETURN |
                ES_NOHIDESEL | ES_DISABLENOSCROLL;
  if (H) Style |= WS_HSCROLL;
  if (V) Style |= WS_VSCROLL;
  const bool Wrap = FWordWrap && !H;  // wrapping at the right edge
  if (!Wrap) Style |= ES_AUTOHSCROLL;
  if (FReadOnly) Style |= ES_READONLY;
  HWND Edit = CreateWindowExW(WS_EX_CLIENTEDGE, MSFTEDIT_CLASS, L"", Style, FLeft, FTop, FWidth, FHeight,
                              WndOf(Parent), ControlId(this), Instance(), nullptr);
  if (!Edit) ThrowLastError("cannot create the memo " + Name());
  FHandle = new TControlHandle{Edit};
  Attach(Edit, this, FHandle);
  SetWindowSubclass(Edit, MemoProc, kMemoSubclassId, 0);
  SendMessageW(Edit, EM_SETTEXTMODE, TM_PLAINTEXT | TM_MULTILEVELUNDO | TM_MULTICODEPAGE, 0);
  SendMessageW(Edit, EM_SETTARGETDEVICE, 0, Wrap ? 0 : 1);  // a line width of 1: no wrapping
  if (!FParentFont) FHandle->Font = MakeFont(FFont);
  MakeBrush(*FHandle, FColor);
  const HFONT Font = FontFor(FHandle, Parent);
  SendMessageW(Edit, WM_SETFONT, reinterpret_cast<WPARAM>(Font), FALSE);
  // The font and its colour as the control's character format, which is
  // what it draws with: the face and the character height of the font (in
  // twips, at the 96 pixels per inch of a program that declares no DPI
  // awareness), and the colour the plain edit control would ask its parent
  // for (WM_CTLCOLOREDIT), which the rich edit control does not ask.
  const TFont& TextFont = FParentFont && FParent ? FParent->Font() : FFont;
  CHARFORMAT2W Format{};
  Format.cbSize = sizeof Format;
  Format.dwMask = CFM_COLOR | CFM_FACE | CFM_SIZE | CFM_BOLD | CFM_ITALIC;
  Format.crTextColor = ToColorRef(TextFont.Color);
  if (HDC DC = GetDC(Edit)) {
    const HGDIOBJ Old = SelectObject(DC, Font);
    TEXTMETRICW Metrics{};
    GetTextMetricsW(DC, &Metrics);
    SelectObject(DC, Old);
    ReleaseDC(Edit, DC);
    Format.yHeight = (Metrics.tmHeight - Metrics.tmInternalLeading) * 1440 / 96;
  }
  LOGFONTW Asked{};
  GetObjectW(Font, sizeof Asked, &Asked);
  wcsncpy(Format.szFaceName, Asked.lfFaceName, LF_FACESIZE - 1);
  Format.bPitchAndFamily = Asked.lfPitchAndFamily;
  SendMessageW(Edit, EM_SETCHARFORMAT, SCF_ALL, reinterpret_cast<LPARAM>(&Format));
  SendMessageW(Edit, EM_SETCHARFORMAT, SCF_DEFAULT, reinterpret_cast<LPARAM>(&Format));
  SendMessageW(Edit, EM_SETBKGNDCOLOR, 0, static_cast<LPARAM>(ToColorRef(FColor)));
  SendMessageW(Edit, EM_EXLIMITTEXT, 0, 0x7FFFFFFE);

  std::string Text;
  for (const std::string& Line : FPendingLines) Text += Line + "\n";
  FPendingLines.clear();
  SetWindowTextW(Edit, WithCrLf(Text).c_str());
  SendMessageW(Edit, EM_SETMODIFY, FALSE, 0);  // the text as the memo's lines gave it
  SendMessageW(Edit, EM_EMPTYUNDOBUFFER, 0, 0);
  ApplyTabStops();
}

// The tab stops of a rich edit control are the paragraph format's, in twips
// (15 to a pixel at 96 pixels per inch); in plain-text mode one paragraph
// format holds for the whole text. As many stops as the format holds, one
// tab stop apart.
void TMemo::ApplyTabStops() {
  HWND Edit = EditOf(*this);
  if (!Edit || FTabFields.empty()) return;
  TForeignCode Foreign;
  int Widest = 0;
  if (HDC DC = GetDC(Edit)) {
    const HGDIOBJ Old = SelectObject(DC, FontFor(FHandle, HandleOf(FParent)));
    for (const std::string& Field : FTabFields) {
      const std::wstring Wide = Widen(Field);
      SIZE Size{};
      if (GetTextExtentPoint32W(DC, Wide.c_str(), static_cast<int>(Wide.size()), &Size)) Widest = std::max<int>(Widest, Size.cx);
    }
    SelectObject(DC, Old);
    ReleaseDC(Edit, DC);
  }
  const LONG Stop = (Widest + FTabGap) * 15;
  PARAFORMAT Format{};
  Format.cbSize = sizeof Format;
  Format.dwMask = PFM_TABSTOPS;
  Format.cTabCount = MAX_TAB_STOPS;
  for (int I = 0; I < MAX_TAB_STOPS; ++I) Format.rgxTabs[I] = Stop * (I + 1);
  CHARRANGE Kept{};
  SendMessageW(Edit, EM_EXGETSEL, 0, reinterpret_cast<LPARAM>(&Kept));
  CHARRANGE All{0, -1};
  SendMessageW(Edit, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&All));
  SendMessageW(Edit, EM_SETPARAFORMAT, 0, reinterpret_cast<LPARAM>(&Format));
  SendMessageW(Edit, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&Kept));
}

int TMemo::TabStopWidth() const {
  HWND Edit = EditOf(*this);
  if (!Edit) return 0;
  TForeignCode Foreign;
  PARAFORMAT Format{};
  Format.cbSize = sizeof Format;
  SendMessageW(Edit, EM_GETPARAFORMAT, 0, reinterpret_cast<LPARAM>(&Format));
  if (!(Format.dwMask & PFM_TABSTOPS) || Format.cTabCount == 0) return 0;
  return static_cast<int>((Format.rgxTabs[0] & 0xFFFFFF) / 15);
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

bool TForm::Visible() const {
  TForeignCode Foreign;
  HWND Wnd = WndOf(FHandle);
  return Wnd && IsWindowVisible(Wnd);
}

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
