// The Win32 backend's controls: what every control does with its native
// window, the memo (a rich edit control with its line queue's native side
// and its keyboard subclass) and the button.
#include <windows.h>
#include <commctrl.h>
#include <richedit.h>

#include <algorithm>
#include <iterator>
#include <cwchar>
#include <string>
#include <vector>

#include "forms/backend.h"
#include "forms/backend_win32.h"

namespace platform {

using namespace win32;

namespace {

// Child control identifiers start here, clear of IDOK (1) and IDCANCEL (2),
// which the dialog manager sends for Enter and Escape.
constexpr int kFirstControlId = 100;
constexpr UINT_PTR kMemoSubclassId = 1;
// Posted to a memo's edit control: write the queued lines.
constexpr UINT kFlushLinesMessage = WM_APP + 1;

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
// at the end without counting the text before it. It costs memory instead:
// Wine's control cuts each line into runs wherever the script changes
// (letters, digits, punctuation, a tab) and keeps every run shaped, some
// 21 KB for a line of the mixed output against about 150 B in the plain
// edit control; none of the control's options turns that off.
//
// What an insertion costs is mostly drawing. Left to itself, the control
// draws as it goes: it redraws its vertical scroll bar when the text grows
// and again when it scrolls to the new end, then paints the view, all before
// EM_REPLACESEL returns; a themed scroll bar takes milliseconds to draw (some
// 3 ms each under Wine's default theme). So the memo inserts with the
// control's drawing suspended (WM_SETREDRAW) and then draws what changed:
// the view, painted once from the event loop with the rest of the window,
// and a scroll bar only when what it shows has changed (its thumb, its
// arrows); once the log is some pages long, its thumb has its least size
// and stays at the bottom as lines are added. Showing the control again makes the window system repaint its
// whole frame (both scroll bars and the border); the frame is as it was,
// so that repaint is cancelled, and a paint that was due before the
// insertion is done first, so that none is lost. (What is left grows with
// the log: Wine's control walks its paragraphs from the first one on every
// paint, so one paint a batch is also the fewest such walks.)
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

// What a window scroll bar of Edit (OBJID_HSCROLL or OBJID_VSCROLL) shows.
SCROLLBARINFO BarOf(HWND Edit, LONG Object) {
  SCROLLBARINFO Info{};
  Info.cbSize = sizeof Info;
  GetScrollBarInfo(Edit, Object, &Info);
  return Info;
}

bool LooksTheSame(const SCROLLBARINFO& A, const SCROLLBARINFO& B) {
  return EqualRect(&A.rcScrollBar, &B.rcScrollBar) && A.xyThumbTop == B.xyThumbTop &&
         A.xyThumbBottom == B.xyThumbBottom && std::equal(std::begin(A.rgstate), std::end(A.rgstate), B.rgstate);
}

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
  // Drawing held back while the lines go in (see above); a control that is
  // not on screen, or whose drawing its caller has suspended, draws nothing
  // anyway.
  const bool Shown = IsWindowVisible(Edit) != FALSE;
  constexpr LONG kBars[] = {OBJID_HSCROLL, OBJID_VSCROLL};
  SCROLLBARINFO Before[2];
  if (Shown) {
    UpdateWindow(Edit);
    for (int I = 0; I < 2; ++I) Before[I] = BarOf(Edit, kBars[I]);
    SendMessageW(Edit, WM_SETREDRAW, FALSE, 0);
  }
  // The caret to the end: a position past the text stands for the end,
  // which the control finds without counting the text.
  CHARRANGE End{kPastTheText, kPastTheText};
  SendMessageW(Edit, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&End));
  // Not an edit the user could undo. The caret follows the new lines into
  // view.
  SendMessageW(Edit, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(Text.c_str()));
  SendMessageW(Edit, EM_SCROLLCARET, 0, 0);
  SendMessageW(Edit, EM_SETMODIFY, FALSE, 0);
  if (Shown) {
    SendMessageW(Edit, WM_SETREDRAW, TRUE, 0);
    RedrawWindow(Edit, nullptr, nullptr, RDW_VALIDATE | RDW_NOFRAME);  // the frame as it was
    InvalidateRect(Edit, nullptr, FALSE);  // the view: the control paints its background itself
    for (int I = 0; I < 2; ++I)
      if (!LooksTheSame(Before[I], BarOf(Edit, kBars[I]))) {
        const int Bar = kBars[I] == OBJID_HSCROLL ? SB_HORZ : SB_VERT;
        SetScrollPos(Edit, Bar, GetScrollPos(Edit, Bar), TRUE);  // redrawn as it now stands
      }
  }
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
  // Created without a size and then placed: Wine's rich edit control takes
  // the area it lays its text out in from the window's client area when it
  // is created, before the border and the scroll bars are taken off it, and
  // again whenever the window's size changes. Created at its size, its view
  // would reach under the horizontal scroll bar, and the newest line would
  // be hidden there.
  HWND Edit = CreateWindowExW(WS_EX_CLIENTEDGE, MSFTEDIT_CLASS, L"", Style, FLeft, FTop, 0, 0, WndOf(Parent),
                              ControlId(this), Instance(), nullptr);
  if (!Edit) ThrowLastError("cannot create the memo " + Name());
  MoveWindow(Edit, FLeft, FTop, FWidth, FHeight, TRUE);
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
// (15 to a pixel at 96 pixels per inch), positions on the line; in
// plain-text mode one paragraph format holds for the whole text.
void TMemo::ApplyTabStops() {
  HWND Edit = EditOf(*this);
  if (!Edit || FTabColumns.empty()) return;
  static_assert(kTabStops <= MAX_TAB_STOPS);
  TForeignCode Foreign;
  std::vector<int> Widest(FTabColumns.size(), 0);
  if (HDC DC = GetDC(Edit)) {
    const HGDIOBJ Old = SelectObject(DC, FontFor(FHandle, HandleOf(FParent)));
    for (std::size_t K = 0; K < FTabColumns.size(); ++K)
      for (const std::string& Field : FTabColumns[K]) {
        const std::wstring Wide = Widen(Field);
        SIZE Size{};
        if (GetTextExtentPoint32W(DC, Wide.c_str(), static_cast<int>(Wide.size()), &Size))
          Widest[K] = std::max<int>(Widest[K], Size.cx);
      }
    SelectObject(DC, Old);
    ReleaseDC(Edit, DC);
  }
  PARAFORMAT Format{};
  Format.cbSize = sizeof Format;
  Format.dwMask = PFM_TABSTOPS;
  Format.cTabCount = kTabStops;
  LONG At = 0;
  for (std::size_t K = 0; K < std::size_t{kTabStops}; ++K) {
    At += (Widest[std::min(K, Widest.size() - 1)] + FTabGap) * 15;
    Format.rgxTabs[K] = At;
  }
  CHARRANGE Kept{};
  SendMessageW(Edit, EM_EXGETSEL, 0, reinterpret_cast<LPARAM>(&Kept));
  CHARRANGE All{0, -1};
  SendMessageW(Edit, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&All));
  SendMessageW(Edit, EM_SETPARAFORMAT, 0, reinterpret_cast<LPARAM>(&Format));
  SendMessageW(Edit, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&Kept));
}

std::vector<int> TMemo::TabStops() const {
  HWND Edit = EditOf(*this);
  if (!Edit) return {};
  TForeignCode Foreign;
  PARAFORMAT Format{};
  Format.cbSize = sizeof Format;
  SendMessageW(Edit, EM_GETPARAFORMAT, 0, reinterpret_cast<LPARAM>(&Format));
  std::vector<int> Stops;
  if (Format.dwMask & PFM_TABSTOPS)
    for (int K = 0; K < Format.cTabCount; ++K) Stops.push_back(static_cast<int>((Format.rgxTabs[K] & 0xFFFFFF) / 15));
  return Stops;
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
