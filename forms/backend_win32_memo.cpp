// The Win32 backend's memo: a text control of the backend's own (window
// class "platform.TMemo") over the text model of memo_text.h, with its line
// queue's native side (TMemoControl).
//
// Neither system control can hold the program's log under Wine: the plain
// edit control walks its line list from the first line for every position it
// works out, so a click grew to 70 ms at 100 000 lines; the rich edit control
// walks all its paragraphs on every paint and keeps every text run of every
// line shaped, about 21 KB a line. This control's costs do not grow with the
// log: an append costs what its new lines cost (each measured once, as it
// comes), a paint what the visible rows cost, and memory is about the text
// itself (its UTF-16 characters, a character index, a width and a row count
// per line).
//
// It looks and behaves as the multi-line edit control: the client edge, the
// scroll bars asked for (on screen, disabled while the text fits), wrapping
// at the right edge unless ES_AUTOHSCROLL, read-only with ES_READONLY, its
// colours asked of its parent with WM_CTLCOLOREDIT (WM_CTLCOLORSTATIC when
// read-only), the keys and the mouse of an edit control, and the edit
// control's messages with their meanings (WM_GETTEXT, EM_LINEINDEX,
// EM_GETSEL, ...; character indexes count a line break as "\r\n"). One
// difference: line numbers in messages are the text's lines, also when the
// control wraps. The keys of a log window: Tab, Shift+Tab and Escape go to
// the dialog manager, focus by Tab keeps the caret and the selection, Ctrl+A
// selects all.
//
// The window procedure is the backend's glue and runs on the window system's
// side of the floating-point boundary, as every window procedure does; it
// reaches the program only to flush the queued lines (through CallProgram).
#include <windows.h>
#include <imm.h>
#include <oleacc.h>
#include <windowsx.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <exception>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "forms/backend.h"
#include "forms/backend_win32.h"
#include "forms/memo_text.h"

namespace platform {

using namespace win32;

namespace {

constexpr wchar_t kMemoClass[] = L"platform.TMemo";
// Posted to a memo's window: write the queued lines.
constexpr UINT kFlushLinesMessage = WM_APP + 1;
constexpr int kMargin = 2;  // pixels left and right of the text, as the edit control leaves

bool IsSpace(wchar_t C) { return C == L' ' || C == L'\t'; }

// What a window scroll bar (OBJID_HSCROLL or OBJID_VSCROLL) shows.
SCROLLBARINFO BarOf(HWND Wnd, LONG Object) {
  SCROLLBARINFO Info{};
  Info.cbSize = sizeof Info;
  GetScrollBarInfo(Wnd, Object, &Info);
  return Info;
}

bool LooksTheSame(const SCROLLBARINFO& A, const SCROLLBARINFO& B) {
  return EqualRect(&A.rcScrollBar, &B.rcScrollBar) && A.xyThumbTop == B.xyThumbTop &&
         A.xyThumbBottom == B.xyThumbBottom && std::equal(std::begin(A.rgstate), std::end(A.rgstate), B.rgstate);
}

// Where a line's characters stand, tabs expanded, and where it wraps.
struct TLayout {
  std::vector<int> X;     // X[C]: the place before character C, in pixels from the line's start
  std::vector<int> Rows;  // the column each row starts at: {0} unless the line wraps
  int XOf(int Column) const { return X[static_cast<std::size_t>(Column)]; }
  int RowCount() const { return static_cast<int>(Rows.size()); }
  int RowStart(int Row) const { return Rows[static_cast<std::size_t>(Row)]; }
  int RowEnd(int Row, int Length) const { return Row + 1 < RowCount() ? RowStart(Row + 1) : Length; }
  int RowOf(int Column) const {
    return static_cast<int>(std::upper_bound(Rows.begin() + 1, Rows.end(), Column) - Rows.begin()) - 1;
  }
};

class TMemoView {
 public:
  explicit TMemoView(HWND Wnd);
  ~TMemoView();
  TMemoView(const TMemoView&) = delete;
  TMemoView& operator=(const TMemoView&) = delete;

  LRESULT Handle(UINT Msg, WPARAM W, LPARAM L);

  TMemoText Text;
  void Append(std::wstring_view Lines);
  void SetTabStops(std::vector<int> Stops);
  const std::vector<int>& TabStops() const { return FTabStops; }

 private:
  DWORD Style() const { return static_cast<DWORD>(GetWindowLongPtrW(FWnd, GWL_STYLE)); }
  bool ReadOnly() const { return (Style() & ES_READONLY) != 0; }
  bool Wraps() const { return !(Style() & ES_AUTOHSCROLL); }
  RECT Client() const;
  int VisibleRows() const;
  int TextWidth() const;  // the client width the text may take

  // Measuring and laying out, in the memo's font.
  void SetFont(HFONT Font);
  void Remeasure();
  int NextTabStop(int X) const;
  TLayout LayoutOf(std::wstring_view Line) const;
  TLayout LayoutOf(int Line) const { return LayoutOf(Text.Line(Line)); }
  TLineMeasure MeasureOf(std::wstring_view Line) const;

  // Places: rows and pixels.
  int RowOf(TTextPos P) const;
  POINT PointOf(TTextPos P) const;               // client coordinates of its top left
  TTextPos PosAtRow(int Row, int XInRow) const;  // XInRow: from the row's start
  TTextPos PosAt(int X, int Y) const;            // client coordinates

  // Showing what changed.
  void ScrollTo(int TopRow, int LeftX);
  void ScrollCaretIntoView();
  void UpdateScrollBars();
  void SetBar(int Bar, int Max, int Page, int Pos);
  void PlaceCaret();
  void Refresh();  // scroll bars, caret and view as the text and scroll now stand
  void Changed();  // after an edit or a move: the caret into view, then Refresh
  // Assistive technology and input methods: what changed since it was last
  // told (the text, the selection), and the input method's composition
  // window at the caret, in the memo's font.
  void Tell();
  void PlaceComposition();
  std::uint64_t FToldRevision = 0;
  TTextPos FToldCaret, FToldAnchor;

  void Paint(HDC DC, const RECT& Area);
  void DrawRow(HDC DC, const std::wstring& Line, const TLayout& L, int From, int To, int X0, int Y) const;
  HBRUSH Colours(HDC DC) const;

  // Input.
  bool Key(WPARAM Key);
  void Char(wchar_t C);
  void MoveRows(int Delta, bool Extend);
  void Scroll(int Bar, WPARAM Request);
  void Copy();
  void Cut();
  void Paste();
  void Clear();

  // Messages of the edit control.
  LRESULT GetText(WPARAM Size, wchar_t* Buffer) const;
  LRESULT GetLine(WPARAM Line, wchar_t* Buffer) const;
  LRESULT LineLength(WPARAM Index) const;
  void SetSel(WPARAM Start, LPARAM End);

  HWND FWnd;
  HDC FMeasureDC;  // a memory device context with the font selected
  HFONT FFont = nullptr;
  int FLineHeight = 16, FAveCharWidth = 7;
  std::vector<int> FTabStops;  // pixels from the line's start; empty: every 8 average characters
  int FWrapWidth = 0;          // the width the rows were measured for (when wrapping)
  int FTopRow = 0, FLeftX = 0;
  int FGoalX = -1;  // the x that Up and Down keep, from the row's start
  int FWheel = 0;   // wheel movement short of a notch
  bool FSelecting = false;
};

TMemoView::TMemoView(HWND Wnd) : FWnd(Wnd), FMeasureDC(CreateCompatibleDC(nullptr)) {
  SetFont(nullptr);
}

TMemoView::~TMemoView() { DeleteDC(FMeasureDC); }

RECT TMemoView::Client() const {
  RECT R{};
  GetClientRect(FWnd, &R);
  return R;
}

int TMemoView::VisibleRows() const { return std::max(1, static_cast<int>(Client().bottom) / FLineHeight); }

int TMemoView::TextWidth() const { return std::max(1, static_cast<int>(Client().right) - 2 * kMargin); }

void TMemoView::SetFont(HFONT Font) {
  FFont = Font;
  SelectObject(FMeasureDC, Font ? static_cast<HGDIOBJ>(Font) : GetStockObject(DEFAULT_GUI_FONT));
  TEXTMETRICW Metrics{};
  GetTextMetricsW(FMeasureDC, &Metrics);
  FLineHeight = std::max(1, static_cast<int>(Metrics.tmHeight));
  FAveCharWidth = std::max(1, static_cast<int>(Metrics.tmAveCharWidth));
  Remeasure();
}

void TMemoView::Remeasure() {
  FWrapWidth = Wraps() ? TextWidth() : 0;
  Text.SetMeasure([this](std::wstring_view Line) { return MeasureOf(Line); });
}

int TMemoView::NextTabStop(int X) const {
  if (FTabStops.empty()) {
    const int Every = 8 * FAveCharWidth;
    return (X / Every + 1) * Every;
  }
  const auto Next = std::upper_bound(FTabStops.begin(), FTabStops.end(), X);
  if (Next != FTabStops.end()) return *Next;
  // Past the last stop, stops as far apart as the last two.
  const int Last = FTabStops.back();
  const int Every = std::max(1, FTabStops.size() > 1 ? Last - FTabStops[FTabStops.size() - 2] : Last);
  return Last + ((X - Last) / Every + 1) * Every;
}

TLayout TMemoView::LayoutOf(std::wstring_view Line) const {
  TLayout L;
  L.X.assign(Line.size() + 1, 0);
  int At = 0;  // where the run between tabs starts
  for (std::size_t From = 0; From <= Line.size();) {
    const std::size_t Tab = std::min(Line.find(L'\t', From), Line.size());
    if (Tab > From) {  // the run's extents, each from the run's start, then from the line's
      SIZE Size{};
      GetTextExtentExPointW(FMeasureDC, Line.data() + From, static_cast<int>(Tab - From), 0, nullptr,
                            L.X.data() + From + 1, &Size);
      for (std::size_t C = From + 1; C <= Tab; ++C) L.X[C] += At;
      At = L.X[Tab];
    }
    if (Tab == Line.size()) break;
    At = NextTabStop(At);
    L.X[Tab + 1] = At;
    From = Tab + 1;
  }
  // Rows: a row ends before the word that would cross the right edge (spaces
  // may hang past it); a word wider than the row is cut where it crosses.
  L.Rows.push_back(0);
  if (FWrapWidth > 0) {
    int RowStart = 0, LastSpace = -1;
    for (int C = 0; C < static_cast<int>(Line.size()); ++C) {
      if (IsSpace(Line[static_cast<std::size_t>(C)])) {
        LastSpace = C;
        continue;
      }
      const auto Crosses = [&] { return C > RowStart && L.XOf(C + 1) - L.XOf(RowStart) > FWrapWidth; };
      if (!Crosses()) continue;
      RowStart = LastSpace >= RowStart ? LastSpace + 1 : C;
      L.Rows.push_back(RowStart);
      LastSpace = -1;
      if (Crosses()) L.Rows.push_back(RowStart = C);
    }
  }
  return L;
}

TLineMeasure TMemoView::MeasureOf(std::wstring_view Line) const {
  const TLayout L = LayoutOf(Line);
  return {L.X.back(), L.RowCount()};
}

int TMemoView::RowOf(TTextPos P) const {
  return Text.FirstRowOf(P.Line) + (Wraps() ? LayoutOf(P.Line).RowOf(P.Column) : 0);
}

POINT TMemoView::PointOf(TTextPos P) const {
  P = Text.Clamped(P);
  const TLayout L = LayoutOf(P.Line);
  const int Row = L.RowOf(P.Column);
  return {kMargin - FLeftX + L.XOf(P.Column) - L.XOf(L.RowStart(Row)),
          (Text.FirstRowOf(P.Line) + Row - FTopRow) * FLineHeight};
}

TTextPos TMemoView::PosAtRow(int Row, int XInRow) const {
  Row = std::clamp(Row, 0, Text.RowCount() - 1);
  const int Line = Text.LineOfRow(Row);
  const TLayout L = LayoutOf(Line);
  const int K = std::min(Row - Text.FirstRowOf(Line), L.RowCount() - 1);
  const int Length = static_cast<int>(Text.Line(Line).size());
  const int From = L.RowStart(K);
  int To = L.RowEnd(K, Length);
  if (To < Length && To > From) --To;  // the end of a wrapped row is the next row's start
  const int Target = XInRow + L.XOf(From);
  int Best = From;
  for (int C = From; C <= To; ++C)
    if (std::abs(L.XOf(C) - Target) < std::abs(L.XOf(Best) - Target)) Best = C;
  return {Line, Best};
}

TTextPos TMemoView::PosAt(int X, int Y) const {
  const int Row = FTopRow + (Y >= 0 ? Y / FLineHeight : -1);
  return PosAtRow(Row, X - kMargin + FLeftX);
}

void TMemoView::ScrollTo(int TopRow, int LeftX) {
  FTopRow = std::clamp(TopRow, 0, std::max(0, Text.RowCount() - VisibleRows()));
  FLeftX = Wraps() ? 0 : std::clamp(LeftX, 0, std::max(0, Text.Widest() + 1 - TextWidth()));
}

// The caret's row and x into view, as EM_SCROLLCARET does: the fewest rows,
// and a quarter of the width more than needed sideways.
void TMemoView::ScrollCaretIntoView() {
  const int Row = RowOf(Text.Caret());
  int Top = FTopRow;
  if (Row < Top) Top = Row;
  else if (Row >= Top + VisibleRows()) Top = Row - VisibleRows() + 1;
  const int X = PointOf(Text.Caret()).x - kMargin + FLeftX;
  int Left = FLeftX;
  if (X < Left) Left = X - TextWidth() / 4;
  else if (X >= Left + TextWidth()) Left = X - TextWidth() * 3 / 4;
  ScrollTo(Top, Left);
}

void TMemoView::UpdateScrollBars() {
  const DWORD S = Style();
  if (S & WS_VSCROLL) SetBar(SB_VERT, Text.RowCount() - 1, VisibleRows(), FTopRow);
  if (S & WS_HSCROLL) SetBar(SB_HORZ, Text.Widest(), TextWidth(), FLeftX);
}

// Sets a scroll bar, disabled while all fits, and draws it only when what it
// shows has changed: a themed scroll bar takes milliseconds to draw under
// Wine, and once the log is some pages long its thumb has its least size and
// stays at the bottom as lines are added.
void TMemoView::SetBar(int Bar, int Max, int Page, int Pos) {
  SCROLLINFO Now{};
  Now.cbSize = sizeof Now;
  Now.fMask = SIF_ALL;
  GetScrollInfo(FWnd, Bar, &Now);
  if (Now.nMin == 0 && Now.nMax == Max && Now.nPage == static_cast<UINT>(Page) && Now.nPos == Pos) return;
  const LONG Object = Bar == SB_HORZ ? OBJID_HSCROLL : OBJID_VSCROLL;
  const SCROLLBARINFO Before = BarOf(FWnd, Object);
  SCROLLINFO New{};
  New.cbSize = sizeof New;
  New.fMask = SIF_ALL | SIF_DISABLENOSCROLL;
  New.nMax = Max;
  New.nPage = static_cast<UINT>(Page);
  New.nPos = Pos;
  SetScrollInfo(FWnd, Bar, &New, FALSE);
  if (!LooksTheSame(Before, BarOf(FWnd, Object))) SetScrollPos(FWnd, Bar, Pos, TRUE);  // drawn as it now stands
}

void TMemoView::PlaceCaret() {
  if (GetFocus() != FWnd) return;
  const POINT P = PointOf(Text.Caret());
  SetCaretPos(P.x, P.y);
  PlaceComposition();
}

void TMemoView::PlaceComposition() {
  HIMC Context = ImmGetContext(FWnd);
  if (!Context) return;
  COMPOSITIONFORM Form{};
  Form.dwStyle = CFS_POINT;
  Form.ptCurrentPos = PointOf(Text.Caret());
  ImmSetCompositionWindow(Context, &Form);
  LOGFONTW Font{};
  if (GetObjectW(FFont ? static_cast<HGDIOBJ>(FFont) : GetStockObject(DEFAULT_GUI_FONT), sizeof Font, &Font))
    ImmSetCompositionFontW(Context, &Font);
  ImmReleaseContext(FWnd, Context);
}

// As the edit control does: its value changed, and its selection moved (the
// caret tells where it is itself, as the system caret).
void TMemoView::Tell() {
  if (Text.Revision() != FToldRevision) {
    FToldRevision = Text.Revision();
    NotifyWinEvent(EVENT_OBJECT_VALUECHANGE, FWnd, OBJID_CLIENT, CHILDID_SELF);
  }
  if (Text.Caret() != FToldCaret || Text.Anchor() != FToldAnchor) {
    FToldCaret = Text.Caret();
    FToldAnchor = Text.Anchor();
    NotifyWinEvent(EVENT_OBJECT_TEXTSELECTIONCHANGED, FWnd, OBJID_CLIENT, CHILDID_SELF);
  }
}

void TMemoView::Refresh() {
  UpdateScrollBars();
  PlaceCaret();
  InvalidateRect(FWnd, nullptr, FALSE);
  Tell();
}

void TMemoView::Changed() {
  ScrollCaretIntoView();
  Refresh();
}

void TMemoView::Append(std::wstring_view Lines) {
  Text.Append(Lines);
  Changed();
}

void TMemoView::SetTabStops(std::vector<int> Stops) {
  FTabStops = std::move(Stops);
  std::sort(FTabStops.begin(), FTabStops.end());
  Remeasure();
  Changed();
}

HBRUSH TMemoView::Colours(HDC DC) const {
  SetTextColor(DC, GetSysColor(COLOR_WINDOWTEXT));
  SetBkColor(DC, GetSysColor(COLOR_WINDOW));
  const UINT Ask = ReadOnly() || !IsWindowEnabled(FWnd) ? WM_CTLCOLORSTATIC : WM_CTLCOLOREDIT;
  auto Brush = reinterpret_cast<HBRUSH>(
      SendMessageW(GetParent(FWnd), Ask, reinterpret_cast<WPARAM>(DC), reinterpret_cast<LPARAM>(FWnd)));
  return Brush ? Brush : GetSysColorBrush(COLOR_WINDOW);
}

// The characters From to To of a line, each run between tabs where the
// layout puts it; X0 is where the row's first character goes.
void TMemoView::DrawRow(HDC DC, const std::wstring& Line, const TLayout& L, int From, int To, int X0, int Y) const {
  while (From < To) {
    int End = From;
    while (End < To && Line[static_cast<std::size_t>(End)] != L'\t') ++End;
    if (End > From)
      ExtTextOutW(DC, X0 + L.XOf(From), Y, 0, nullptr, Line.data() + From, static_cast<UINT>(End - From), nullptr);
    From = End + 1;
  }
}

// The visible rows only, with the selection in the system's highlight
// colours (a selected line break as a space's width past the line's end).
void TMemoView::Paint(HDC DC, const RECT& Area) {
  const HBRUSH Background = Colours(DC);
  const COLORREF Ink = GetTextColor(DC);
  FillRect(DC, &Area, Background);
  SelectObject(DC, FFont ? static_cast<HGDIOBJ>(FFont) : GetStockObject(DEFAULT_GUI_FONT));
  SetBkMode(DC, TRANSPARENT);
  const TTextPos SelFrom = Text.SelStart(), SelTo = Text.SelEnd();
  int Line = Text.LineOfRow(FTopRow);
  int K = FTopRow - Text.FirstRowOf(Line);
  TLayout L = LayoutOf(Line);
  for (int Y = 0; Y < Area.bottom && Line < Text.LineCount(); Y += FLineHeight) {
    const std::wstring& Chars = Text.Line(Line);
    const int Length = static_cast<int>(Chars.size());
    const int From = L.RowStart(K), To = L.RowEnd(K, Length);
    const int X0 = kMargin - FLeftX - L.XOf(From);
    DrawRow(DC, Chars, L, From, To, X0, Y);
    if (SelFrom != SelTo && SelFrom.Line <= Line && Line <= SelTo.Line) {
      const int A = SelFrom.Line == Line ? std::max(SelFrom.Column, From) : From;
      const int B = SelTo.Line == Line ? std::min(SelTo.Column, To) : To;
      const bool Break = SelTo.Line > Line && To == Length;
      if (A < B || (A == B && Break)) {
        RECT Mark{X0 + L.XOf(A), Y, X0 + L.XOf(B) + (Break ? FAveCharWidth / 2 : 0), Y + FLineHeight};
        FillRect(DC, &Mark, GetSysColorBrush(COLOR_HIGHLIGHT));
        const int Saved = SaveDC(DC);
        IntersectClipRect(DC, Mark.left, Mark.top, Mark.right, Mark.bottom);
        SetTextColor(DC, GetSysColor(COLOR_HIGHLIGHTTEXT));
        DrawRow(DC, Chars, L, From, To, X0, Y);
        RestoreDC(DC, Saved);
        SetTextColor(DC, Ink);
      }
    }
    if (++K == L.RowCount() && ++Line < Text.LineCount()) {
      L = LayoutOf(Line);
      K = 0;
    }
  }
}

// Up and Down keep the x they started from.
void TMemoView::MoveRows(int Delta, bool Extend) {
  const TTextPos Caret = Text.Caret();
  if (FGoalX < 0) FGoalX = PointOf(Caret).x - kMargin + FLeftX;
  Text.MoveTo(PosAtRow(RowOf(Caret) + Delta, FGoalX), Extend);
}

// A key the control takes; false for one it leaves to DefWindowProc.
bool TMemoView::Key(WPARAM K) {
  // (Ctrl with Alt is AltGr, which types characters.)
  const bool Shift = GetKeyState(VK_SHIFT) < 0, Ctrl = GetKeyState(VK_CONTROL) < 0 && GetKeyState(VK_MENU) >= 0;
  using Move = TMemoText::TMove;
  const bool UpDown = K == VK_UP || K == VK_DOWN || K == VK_PRIOR || K == VK_NEXT;
  if (!UpDown) FGoalX = -1;
  switch (K) {
    case VK_LEFT: Text.Move(Ctrl ? Move::WordLeft : Move::CharLeft, Shift); break;
    case VK_RIGHT: Text.Move(Ctrl ? Move::WordRight : Move::CharRight, Shift); break;
    case VK_UP: MoveRows(-1, Shift); break;
    case VK_DOWN: MoveRows(1, Shift); break;
    case VK_PRIOR: MoveRows(-VisibleRows(), Shift); break;
    case VK_NEXT: MoveRows(VisibleRows(), Shift); break;
    case VK_HOME:
      if (Ctrl) Text.Move(Move::TextStart, Shift);
      else Text.MoveTo(PosAtRow(RowOf(Text.Caret()), INT_MIN / 4), Shift);
      break;
    case VK_END:
      if (Ctrl) Text.Move(Move::TextEnd, Shift);
      else Text.MoveTo(PosAtRow(RowOf(Text.Caret()), INT_MAX / 4), Shift);
      break;
    case VK_DELETE:  // Shift+Del cuts a selection
      if (Shift && Text.HasSelection()) Cut();
      else if (!ReadOnly()) Text.DeleteForward();
      break;
    case VK_INSERT:
      if (Ctrl) Copy();
      else if (Shift) Paste();
      else return false;
      break;
    case 'A':
    case 'C':
    case 'X':
    case 'V':
    case 'Z':
      if (!Ctrl) return false;
      if (K == 'A') Text.SelectAll();
      if (K == 'C') Copy();
      if (K == 'X') Cut();
      if (K == 'V') Paste();
      if (K == 'Z' && !ReadOnly()) Text.Undo();
      break;
    default: return false;
  }
  Changed();
  return true;
}

// A typed character: Backspace, Enter (a line break), Tab, and the
// printable ones; the control characters of Ctrl+letters are the keys'.
void TMemoView::Char(wchar_t C) {
  const bool Printable = C == L'\t' || (C >= 0x20 && C != 0x7F);
  if (ReadOnly() || (C != L'\b' && C != L'\r' && C != L'\n' && !Printable)) return;
  FGoalX = -1;
  if (C == L'\b') Text.DeleteBackward();
  else if (C == L'\r' || C == L'\n') Text.Insert(L"\r\n");
  else Text.Insert(std::wstring_view(&C, 1));
  Changed();
}

void TMemoView::Scroll(int Bar, WPARAM Request) {
  const bool Vertical = Bar == SB_VERT;
  const int Line = Vertical ? 1 : FAveCharWidth;
  const int Page = Vertical ? std::max(1, VisibleRows() - 1) : TextWidth();
  int Pos = Vertical ? FTopRow : FLeftX;
  switch (LOWORD(Request)) {
    case SB_LINEUP: Pos -= Line; break;
    case SB_LINEDOWN: Pos += Line; break;
    case SB_PAGEUP: Pos -= Page; break;
    case SB_PAGEDOWN: Pos += Page; break;
    case SB_TOP: Pos = 0; break;
    case SB_BOTTOM: Pos = INT_MAX / 2; break;
    case SB_THUMBTRACK:
    case SB_THUMBPOSITION: {
      SCROLLINFO Info{};
      Info.cbSize = sizeof Info;
      Info.fMask = SIF_TRACKPOS;
      GetScrollInfo(FWnd, Bar, &Info);
      Pos = Info.nTrackPos;
      break;
    }
    default: return;
  }
  if (Vertical) ScrollTo(Pos, FLeftX);
  else ScrollTo(FTopRow, Pos);
  Refresh();
}

void TMemoView::Copy() {
  if (!Text.HasSelection() || !OpenClipboard(FWnd)) return;
  const std::wstring Selected = Text.SelectedText();
  EmptyClipboard();
  const std::size_t Bytes = (Selected.size() + 1) * sizeof(wchar_t);
  if (HGLOBAL Data = GlobalAlloc(GMEM_MOVEABLE, Bytes)) {
    if (void* To = GlobalLock(Data)) {
      std::memcpy(To, Selected.c_str(), Bytes);
      GlobalUnlock(Data);
      if (!SetClipboardData(CF_UNICODETEXT, Data)) GlobalFree(Data);
    } else {
      GlobalFree(Data);
    }
  }
  CloseClipboard();
}

void TMemoView::Cut() {
  if (ReadOnly() || !Text.HasSelection()) return;
  Copy();
  Text.Insert({});
}

void TMemoView::Paste() {
  if (ReadOnly() || !OpenClipboard(FWnd)) return;
  std::wstring Pasted;
  if (HANDLE Data = GetClipboardData(CF_UNICODETEXT))
    if (const auto* From = static_cast<const wchar_t*>(GlobalLock(Data))) {
      Pasted = From;
      GlobalUnlock(Data);
    }
  CloseClipboard();
  if (!Pasted.empty()) Text.Insert(Pasted);
}

void TMemoView::Clear() {
  if (!ReadOnly()) Text.Insert({});
}

LRESULT TMemoView::GetText(WPARAM Size, wchar_t* Buffer) const {
  if (Size == 0 || !Buffer) return 0;
  const std::wstring All = Text.Text();
  const std::size_t N = std::min<std::size_t>(All.size(), Size - 1);
  std::copy_n(All.data(), N, Buffer);
  Buffer[N] = L'\0';
  return static_cast<LRESULT>(N);
}

// EM_GETLINE: the buffer's first word holds its size; no terminating null.
LRESULT TMemoView::GetLine(WPARAM Line, wchar_t* Buffer) const {
  if (!Buffer || Line >= static_cast<WPARAM>(Text.LineCount())) return 0;
  WORD Size = 0;
  std::memcpy(&Size, Buffer, sizeof Size);
  const std::wstring& Chars = Text.Line(static_cast<int>(Line));
  const std::size_t N = std::min<std::size_t>(Chars.size(), Size);
  std::copy_n(Chars.data(), N, Buffer);
  return static_cast<LRESULT>(N);
}

// EM_LINELENGTH: of the line holding character Index; for -1, the
// characters of the selection's lines outside the selection.
LRESULT TMemoView::LineLength(WPARAM Index) const {
  if (Index != static_cast<WPARAM>(-1))
    return static_cast<LRESULT>(Text.Line(Text.LineFromIndex(Index)).size());
  const TTextPos From = Text.SelStart(), To = Text.SelEnd();
  if (!Text.HasSelection()) return static_cast<LRESULT>(Text.Line(From.Line).size());
  return From.Column + static_cast<LRESULT>(Text.Line(To.Line).size()) - To.Column;
}

// EM_SETSEL: the anchor at Start, the caret at End; End -1 is the text's
// end, Start -1 takes the selection away.
void TMemoView::SetSel(WPARAM Start, LPARAM End) {
  const auto S = static_cast<long long>(static_cast<INT_PTR>(Start)), E = static_cast<long long>(End);
  if (S == -1) {
    Text.MoveTo(Text.Caret(), false);
    return;
  }
  const auto Place = [this](long long I) { return I < 0 ? Text.End() : Text.PosOf(static_cast<std::size_t>(I)); };
  Text.Select(Place(S), Place(E));
}

// The memo's accessible object, as the edit control's: the system's object
// for a window's client area (its place, parent, focus, name from the
// label...), with the edit control's role (text), its value (the whole text,
// set by put_accValue unless read-only) and its states (read-only with
// ES_READONLY). The selection and the lines are read with the edit
// control's messages, which the control answers (EM_GETSEL, EM_LINEINDEX,
// EM_POSFROMCHAR...), the caret is the system caret, and the control tells
// of a changed value and a moved selection with the edit control's events
// (TMemoView::Tell).
class TMemoAccessible final : public IAccessible {
 public:
  TMemoAccessible(HWND Wnd, IAccessible* Client) : FWnd(Wnd), FClient(Client) {}
  TMemoAccessible(const TMemoAccessible&) = delete;
  TMemoAccessible& operator=(const TMemoAccessible&) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID Id, void** Out) override {
    if (!Out) return E_POINTER;
    if (IsEqualIID(Id, IID_IUnknown) || IsEqualIID(Id, IID_IDispatch) || IsEqualIID(Id, IID_IAccessible)) {
      *Out = static_cast<IAccessible*>(this);
      AddRef();
      return S_OK;
    }
    *Out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&FRefs)); }
  ULONG STDMETHODCALLTYPE Release() override {
    const auto N = static_cast<ULONG>(InterlockedDecrement(&FRefs));
    if (N == 0) delete this;
    return N;
  }

  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* N) override { return Forward(&IDispatch::GetTypeInfoCount, N); }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT I, LCID Locale, ITypeInfo** Info) override {
    return Forward(&IDispatch::GetTypeInfo, I, Locale, Info);
  }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID Id, LPOLESTR* Names, UINT N, LCID Locale, DISPID* Ids) override {
    return Forward(&IDispatch::GetIDsOfNames, Id, Names, N, Locale, Ids);
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID Member, REFIID Id, LCID Locale, WORD Flags, DISPPARAMS* Params, VARIANT* Result,
                                   EXCEPINFO* Info, UINT* ArgError) override {
    return Forward(&IDispatch::Invoke, Member, Id, Locale, Flags, Params, Result, Info, ArgError);
  }

  HRESULT STDMETHODCALLTYPE get_accParent(IDispatch** Out) override {
    if (!Out) return E_POINTER;
    *Out = nullptr;
    return AccessibleObjectFromWindow(GetParent(FWnd), static_cast<DWORD>(OBJID_CLIENT), IID_IDispatch,
                                      reinterpret_cast<void**>(Out));
  }
  HRESULT STDMETHODCALLTYPE get_accChildCount(long* Out) override {
    if (!Out) return E_POINTER;
    *Out = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_accChild(VARIANT Child, IDispatch** Out) override { return Forward(&IAccessible::get_accChild, Child, Out); }
  HRESULT STDMETHODCALLTYPE get_accName(VARIANT Child, BSTR* Out) override { return Forward(&IAccessible::get_accName, Child, Out); }
  HRESULT STDMETHODCALLTYPE get_accValue(VARIANT Child, BSTR* Out) override {
    if (!Self(Child)) return Forward(&IAccessible::get_accValue, Child, Out);
    if (!Out) return E_POINTER;
    const auto Length = static_cast<UINT>(SendMessageW(FWnd, WM_GETTEXTLENGTH, 0, 0));
    *Out = SysAllocStringLen(nullptr, Length);
    if (!*Out) return E_OUTOFMEMORY;
    SendMessageW(FWnd, WM_GETTEXT, Length + 1, reinterpret_cast<LPARAM>(*Out));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_accDescription(VARIANT Child, BSTR* Out) override {
    return Forward(&IAccessible::get_accDescription, Child, Out);
  }
  HRESULT STDMETHODCALLTYPE get_accRole(VARIANT Child, VARIANT* Out) override {
    if (!Self(Child)) return Forward(&IAccessible::get_accRole, Child, Out);
    if (!Out) return E_POINTER;
    VariantInit(Out);
    Out->vt = VT_I4;
    Out->lVal = ROLE_SYSTEM_TEXT;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_accState(VARIANT Child, VARIANT* Out) override {
    if (!Self(Child)) return Forward(&IAccessible::get_accState, Child, Out);
    if (!Out) return E_POINTER;
    VariantInit(Out);
    Out->vt = VT_I4;
    Out->lVal = STATE_SYSTEM_FOCUSABLE;
    if (!IsWindowVisible(FWnd)) Out->lVal |= STATE_SYSTEM_INVISIBLE;
    if (!IsWindowEnabled(FWnd)) Out->lVal |= STATE_SYSTEM_UNAVAILABLE;
    if (GetFocus() == FWnd) Out->lVal |= STATE_SYSTEM_FOCUSED;
    if (GetWindowLongPtrW(FWnd, GWL_STYLE) & ES_READONLY) Out->lVal |= STATE_SYSTEM_READONLY;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_accHelp(VARIANT Child, BSTR* Out) override { return Forward(&IAccessible::get_accHelp, Child, Out); }
  HRESULT STDMETHODCALLTYPE get_accHelpTopic(BSTR* File, VARIANT Child, long* Topic) override {
    return Forward(&IAccessible::get_accHelpTopic, File, Child, Topic);
  }
  HRESULT STDMETHODCALLTYPE get_accKeyboardShortcut(VARIANT Child, BSTR* Out) override {
    return Forward(&IAccessible::get_accKeyboardShortcut, Child, Out);
  }
  HRESULT STDMETHODCALLTYPE get_accFocus(VARIANT* Out) override {
    if (!Out) return E_POINTER;
    VariantInit(Out);
    if (GetFocus() != FWnd) return S_FALSE;
    Out->vt = VT_I4;
    Out->lVal = CHILDID_SELF;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_accSelection(VARIANT* Out) override { return Forward(&IAccessible::get_accSelection, Out); }
  HRESULT STDMETHODCALLTYPE get_accDefaultAction(VARIANT Child, BSTR* Out) override {
    return Forward(&IAccessible::get_accDefaultAction, Child, Out);
  }
  HRESULT STDMETHODCALLTYPE accSelect(long Flags, VARIANT Child) override { return Forward(&IAccessible::accSelect, Flags, Child); }
  HRESULT STDMETHODCALLTYPE accLocation(long* X, long* Y, long* W, long* H, VARIANT Child) override {
    if (!Self(Child)) return Forward(&IAccessible::accLocation, X, Y, W, H, Child);
    if (!X || !Y || !W || !H) return E_POINTER;
    RECT R;
    GetClientRect(FWnd, &R);
    MapWindowPoints(FWnd, nullptr, reinterpret_cast<POINT*>(&R), 2);
    *X = R.left, *Y = R.top, *W = R.right - R.left, *H = R.bottom - R.top;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE accNavigate(long Direction, VARIANT Start, VARIANT* Out) override {
    return Forward(&IAccessible::accNavigate, Direction, Start, Out);
  }
  HRESULT STDMETHODCALLTYPE accHitTest(long X, long Y, VARIANT* Out) override {
    if (!Out) return E_POINTER;
    VariantInit(Out);
    RECT R;
    GetClientRect(FWnd, &R);
    MapWindowPoints(FWnd, nullptr, reinterpret_cast<POINT*>(&R), 2);
    if (!PtInRect(&R, POINT{X, Y})) return S_FALSE;
    Out->vt = VT_I4;
    Out->lVal = CHILDID_SELF;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE accDoDefaultAction(VARIANT Child) override { return Forward(&IAccessible::accDoDefaultAction, Child); }
  HRESULT STDMETHODCALLTYPE put_accName(VARIANT Child, BSTR Name) override { return Forward(&IAccessible::put_accName, Child, Name); }
  HRESULT STDMETHODCALLTYPE put_accValue(VARIANT Child, BSTR Value) override {
    if (!Self(Child)) return Forward(&IAccessible::put_accValue, Child, Value);
    if (GetWindowLongPtrW(FWnd, GWL_STYLE) & ES_READONLY) return E_ACCESSDENIED;
    SendMessageW(FWnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(Value ? Value : L""));
    return S_OK;
  }

 private:
  ~TMemoAccessible() {
    if (FClient) FClient->Release();
  }
  static bool Self(const VARIANT& Child) { return Child.vt == VT_I4 && Child.lVal == CHILDID_SELF; }
  // The system's object for the client area, where the system has one (not
  // under Wine 8, whose object for a window of this class does not exist).
  template <class TFace, class... TArgs, class... TGiven>
  HRESULT Forward(HRESULT (STDMETHODCALLTYPE TFace::*Method)(TArgs...), TGiven&&... Args) {
    return FClient ? (FClient->*Method)(std::forward<TGiven>(Args)...) : E_NOTIMPL;
  }

  HWND FWnd;
  IAccessible* FClient;
  LONG FRefs = 1;
};

}  // namespace

IAccessible* win32::NewMemoAccessible(HWND Memo) {
  IAccessible* Client = nullptr;
  if (FAILED(CreateStdAccessibleObject(Memo, OBJID_CLIENT, IID_IAccessible, reinterpret_cast<void**>(&Client))))
    Client = nullptr;
  return new TMemoAccessible(Memo, Client);
}

namespace {

LRESULT TMemoView::Handle(UINT Msg, WPARAM W, LPARAM L) {
  switch (Msg) {
    case WM_CREATE:
      UpdateScrollBars();
      return 0;
    case WM_PAINT: {
      PAINTSTRUCT PS;
      HDC Screen = BeginPaint(FWnd, &PS);
      const RECT C = Client();
      if (C.right > 0 && C.bottom > 0) {  // drawn off screen, then shown at once: no flicker
        HDC Memory = CreateCompatibleDC(Screen);
        HBITMAP Bitmap = CreateCompatibleBitmap(Screen, C.right, C.bottom);
        const HGDIOBJ Old = SelectObject(Memory, Bitmap);
        Paint(Memory, C);
        BitBlt(Screen, PS.rcPaint.left, PS.rcPaint.top, PS.rcPaint.right - PS.rcPaint.left,
               PS.rcPaint.bottom - PS.rcPaint.top, Memory, PS.rcPaint.left, PS.rcPaint.top, SRCCOPY);
        SelectObject(Memory, Old);
        DeleteObject(Bitmap);
        DeleteDC(Memory);
      }
      EndPaint(FWnd, &PS);
      return 0;
    }
    case WM_PRINTCLIENT:
      Paint(reinterpret_cast<HDC>(W), Client());
      return 0;
    case WM_ERASEBKGND: return 1;  // the paint fills it all
    case WM_SIZE:
      if (Wraps() && TextWidth() != FWrapWidth) Remeasure();
      ScrollTo(FTopRow, FLeftX);
      Refresh();
      return 0;
    case WM_SETFONT:
      SetFont(reinterpret_cast<HFONT>(W));
      if (GetFocus() == FWnd) {  // a caret of the new line height
        DestroyCaret();
        CreateCaret(FWnd, nullptr, 1, FLineHeight);
        ShowCaret(FWnd);
      }
      ScrollTo(FTopRow, FLeftX);
      Refresh();
      if (L) UpdateWindow(FWnd);
      return 0;
    case WM_GETFONT: return reinterpret_cast<LRESULT>(FFont);
    case WM_SETFOCUS:
      CreateCaret(FWnd, nullptr, 1, FLineHeight);
      PlaceCaret();
      ShowCaret(FWnd);
      return 0;
    case WM_KILLFOCUS:
      DestroyCaret();
      return 0;
    case WM_ENABLE:
      InvalidateRect(FWnd, nullptr, FALSE);
      return 0;
    case WM_GETDLGCODE: {
      // No DLGC_HASSETSEL: focus by Tab keeps the caret and the selection.
      // Tab and Escape go to the dialog manager.
      LRESULT Code = DLGC_WANTCHARS | DLGC_WANTARROWS | DLGC_WANTALLKEYS;
      if (const auto* M = reinterpret_cast<const MSG*>(L);
          M && M->message == WM_KEYDOWN && (M->wParam == VK_TAB || M->wParam == VK_ESCAPE))
        Code &= ~static_cast<LRESULT>(DLGC_WANTALLKEYS);
      return Code;
    }
    case WM_KEYDOWN:
      if (Key(W)) return 0;
      break;
    case WM_CHAR:
      Char(static_cast<wchar_t>(W));
      return 0;
    // An input method's result, one character (UTF-16 unit) a message, as
    // typed; its composition window stands at the caret.
    case WM_IME_CHAR:
      Char(static_cast<wchar_t>(W));
      return 0;
    case WM_IME_STARTCOMPOSITION:
      PlaceComposition();
      break;
    // Assistive technology reads the control as it reads the system's edit
    // control (TMemoAccessible); the caret is the system caret.
    case WM_GETOBJECT:
      if (static_cast<LONG>(L) == OBJID_CLIENT) {
        // The object goes to the asking program through COM, which this
        // thread then needs (once; it stays for the thread's life).
        static const bool Com = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
        (void)Com;
        IAccessible* Object = NewMemoAccessible(FWnd);
        const LRESULT Result = LresultFromObject(IID_IAccessible, W, Object);
        Object->Release();
        return Result;
      }
      break;
    case WM_LBUTTONDOWN:
      SetFocus(FWnd);
      FGoalX = -1;
      Text.MoveTo(PosAt(GET_X_LPARAM(L), GET_Y_LPARAM(L)), (W & MK_SHIFT) != 0);
      SetCapture(FWnd);
      FSelecting = true;
      Changed();
      return 0;
    case WM_LBUTTONDBLCLK:  // the word clicked
      FGoalX = -1;
      Text.SelectWord(PosAt(GET_X_LPARAM(L), GET_Y_LPARAM(L)));
      Changed();
      return 0;
    case WM_MOUSEMOVE:
      if (FSelecting) {
        Text.MoveTo(PosAt(GET_X_LPARAM(L), GET_Y_LPARAM(L)), true);
        Changed();
      }
      return 0;
    case WM_LBUTTONUP:
      if (FSelecting) ReleaseCapture();
      return 0;
    case WM_CAPTURECHANGED:
      FSelecting = false;
      return 0;
    case WM_MOUSEWHEEL: {
      UINT PerNotch = 3;
      SystemParametersInfoW(SPI_GETWHEELSCROLLLINES, 0, &PerNotch, 0);
      FWheel += GET_WHEEL_DELTA_WPARAM(W);
      const int Notches = FWheel / WHEEL_DELTA;
      FWheel %= WHEEL_DELTA;
      const int Rows = PerNotch == WHEEL_PAGESCROLL ? VisibleRows() : static_cast<int>(PerNotch);
      ScrollTo(FTopRow - Notches * Rows, FLeftX);
      Refresh();
      return 0;
    }
    case WM_MOUSEHWHEEL:
      ScrollTo(FTopRow, FLeftX + GET_WHEEL_DELTA_WPARAM(W) * 4 * FAveCharWidth / WHEEL_DELTA);
      Refresh();
      return 0;
    case WM_VSCROLL: Scroll(SB_VERT, W); return 0;
    case WM_HSCROLL: Scroll(SB_HORZ, W); return 0;
    case WM_COPY: Copy(); return 0;
    case WM_CUT: Cut(); Changed(); return 0;
    case WM_PASTE: Paste(); Changed(); return 0;
    case WM_CLEAR: Clear(); Changed(); return 0;

    // The text, as the edit control answers for it.
    case WM_GETTEXT: return GetText(W, reinterpret_cast<wchar_t*>(L));
    case WM_GETTEXTLENGTH: return static_cast<LRESULT>(Text.Length());
    case WM_SETTEXT:
      Text.SetText(L ? reinterpret_cast<const wchar_t*>(L) : L"");
      ScrollTo(0, 0);
      Refresh();
      return TRUE;
    case EM_GETLINECOUNT: return Text.LineCount();
    case EM_LINEINDEX: {
      const int Line = W == static_cast<WPARAM>(-1) ? Text.Caret().Line : static_cast<int>(W);
      return Line >= 0 && Line < Text.LineCount() ? static_cast<LRESULT>(Text.LineIndex(Line)) : -1;
    }
    case EM_LINELENGTH: return LineLength(W);
    case EM_GETLINE: return GetLine(W, reinterpret_cast<wchar_t*>(L));
    case EM_LINEFROMCHAR:
      return W == static_cast<WPARAM>(-1) ? Text.SelStart().Line : Text.LineFromIndex(W);
    case EM_POSFROMCHAR: {
      if (W > Text.Length()) return -1;
      const POINT P = PointOf(Text.PosOf(W));
      return MAKELRESULT(static_cast<WORD>(P.x), static_cast<WORD>(P.y));
    }
    case EM_CHARFROMPOS: {
      const TTextPos P = PosAt(GET_X_LPARAM(L), GET_Y_LPARAM(L));
      const auto Word = [](std::size_t V) { return static_cast<WORD>(std::min<std::size_t>(V, 0xFFFF)); };
      return MAKELRESULT(Word(Text.IndexOf(P)), Word(static_cast<std::size_t>(P.Line)));
    }
    case EM_GETSEL: {
      const auto Start = static_cast<DWORD>(Text.IndexOf(Text.SelStart()));
      const auto End = static_cast<DWORD>(Text.IndexOf(Text.SelEnd()));
      if (W) *reinterpret_cast<DWORD*>(W) = Start;
      if (L) *reinterpret_cast<DWORD*>(L) = End;
      return Start > 0xFFFF || End > 0xFFFF ? -1 : static_cast<LRESULT>(MAKELONG(Start, End));
    }
    case EM_SETSEL:
      FGoalX = -1;
      SetSel(W, L);
      Refresh();
      return 0;
    case EM_REPLACESEL:
      Text.ReplaceSelection(L ? reinterpret_cast<const wchar_t*>(L) : L"", W != 0);
      Changed();
      return 0;
    case EM_SCROLLCARET:
      Changed();
      return 0;
    case EM_GETFIRSTVISIBLELINE: return Text.LineOfRow(FTopRow);
    case EM_GETMODIFY: return Text.Modified();
    case EM_SETMODIFY: Text.SetModified(W != 0); return 0;
    case EM_CANUNDO: return Text.CanUndo();
    case EM_UNDO:
    case WM_UNDO:
      if (!Text.CanUndo() || ReadOnly()) return FALSE;
      Text.Undo();
      Changed();
      return TRUE;
    case EM_EMPTYUNDOBUFFER: Text.EmptyUndo(); return 0;
    case EM_SETREADONLY: {
      const DWORD S = Style();
      SetWindowLongPtrW(FWnd, GWL_STYLE, static_cast<LONG_PTR>(W ? S | ES_READONLY : S & ~static_cast<DWORD>(ES_READONLY)));
      InvalidateRect(FWnd, nullptr, FALSE);
      return TRUE;
    }
    case kFlushLinesMessage:
      if (auto* Memo = dynamic_cast<TMemo*>(ControlOf(FWnd))) CallProgram(Memo, [Memo] { FlushQueuedLines(*Memo); });
      return 0;
    default: break;
  }
  return DefWindowProcW(FWnd, Msg, W, L);
}

TMemoView* ViewOf(HWND Wnd) { return reinterpret_cast<TMemoView*>(GetWindowLongPtrW(Wnd, 0)); }

// A failure of the control's own (no memory for the text) is reported as the
// program's failures are; no exception passes into the window system.
LRESULT CALLBACK MemoWindowProc(HWND Wnd, UINT Msg, WPARAM W, LPARAM L) {
  try {
    if (Msg == WM_NCCREATE) SetWindowLongPtrW(Wnd, 0, reinterpret_cast<LONG_PTR>(new TMemoView(Wnd)));
    TMemoView* View = ViewOf(Wnd);
    if (Msg == WM_NCDESTROY) {
      SetWindowLongPtrW(Wnd, 0, 0);
      delete View;
      return DefWindowProcW(Wnd, Msg, W, L);
    }
    return View ? View->Handle(Msg, W, L) : DefWindowProcW(Wnd, Msg, W, L);
  } catch (...) {
    const std::exception_ptr Failure = std::current_exception();
    CallProgram(ControlOf(Wnd), [&Failure] { std::rethrow_exception(Failure); });
    return Msg == WM_NCCREATE ? FALSE : 0;
  }
}

void RegisterMemoClass() {
  WNDCLASSEXW Existing{};
  Existing.cbSize = sizeof Existing;
  if (GetClassInfoExW(Instance(), kMemoClass, &Existing)) return;
  WNDCLASSEXW C{};
  C.cbSize = sizeof C;
  C.style = CS_DBLCLKS;
  C.lpfnWndProc = MemoWindowProc;
  C.cbWndExtra = sizeof(TMemoView*);
  C.hInstance = Instance();
  C.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_IBEAM));
  C.lpszClassName = kMemoClass;
  if (!RegisterClassExW(&C)) ThrowLastError("cannot register the memo's window class");
}

TMemoView& ViewOf(const TMemo& Memo) { return *ViewOf(WndOf(TMemoControl::HandleOf(Memo))); }

}  // namespace

// ---------------------------------------------------------------------------
// The line queue's native side: it reads and appends to the model directly.

bool TMemoControl::Exists(const TMemo& Memo) { return WndOf(HandleOf(Memo)) != nullptr; }

int TMemoControl::LineCount(const TMemo& Memo) {
  const TMemoText& Text = ViewOf(Memo).Text;
  return Text.LineCount() - (Text.Line(Text.LineCount() - 1).empty() ? 1 : 0);
}

std::string TMemoControl::Line(const TMemo& Memo, int Index) {
  const std::wstring& Line = ViewOf(Memo).Text.Line(Index);
  return Narrow(Line.data(), Line.size());
}

void TMemoControl::Append(TMemo& Memo, const std::string& Lines) { ViewOf(Memo).Append(Widen(Lines)); }

void TMemoControl::ScheduleFlush(TMemo& Memo) {
  PostMessageW(WndOf(HandleOf(Memo)), kFlushLinesMessage, 0, 0);
}

// ---------------------------------------------------------------------------
// TMemo

void TMemo::CreateHandle() {
  TForeignCode Foreign;
  RegisterMemoClass();
  TControlHandle* Parent = HandleOf(FParent);
  const bool H = FScrollBars == TScrollStyle::ssHorizontal || FScrollBars == TScrollStyle::ssBoth;
  const bool V = FScrollBars == TScrollStyle::ssVertical || FScrollBars == TScrollStyle::ssBoth;
  DWORD Style = WS_CHILD | WS_VISIBLE | WS_TABSTOP | ES_MULTILINE | ES_WANTRETURN | ES_NOHIDESEL;
  if (H) Style |= WS_HSCROLL;
  if (V) Style |= WS_VSCROLL;
  if (!FWordWrap || H) Style |= ES_AUTOHSCROLL;  // else it wraps at the right edge
  if (FReadOnly) Style |= ES_READONLY;
  HWND Wnd = CreateWindowExW(WS_EX_CLIENTEDGE, kMemoClass, L"", Style, FLeft, FTop, FWidth, FHeight, WndOf(Parent),
                             ControlId(this), Instance(), nullptr);
  if (!Wnd) ThrowLastError("cannot create the memo " + Name());
  FHandle = new TControlHandle{Wnd};
  Attach(Wnd, this, FHandle);
  if (!FParentFont) FHandle->Font = MakeFont(FFont);
  MakeBrush(*FHandle, FColor);
  SendMessageW(Wnd, WM_SETFONT, reinterpret_cast<WPARAM>(FontFor(FHandle, Parent)), FALSE);
  std::string Text;
  for (const std::string& Line : FPendingLines) Text += Line + "\n";
  FPendingLines.clear();
  SetWindowTextW(Wnd, WithCrLf(Text).c_str());  // the text as the memo's lines gave it: not modified
  ApplyTabStops();
}

void TMemo::ApplyTabStops() {
  HWND Wnd = WndOf(FHandle);
  if (!Wnd || FTabColumns.empty()) return;
  TForeignCode Foreign;
  std::vector<int> Widest(FTabColumns.size(), 0);
  if (HDC DC = GetDC(Wnd)) {
    const HGDIOBJ Old = SelectObject(DC, FontFor(FHandle, HandleOf(FParent)));
    for (std::size_t K = 0; K < FTabColumns.size(); ++K)
      for (const std::string& Field : FTabColumns[K]) {
        const std::wstring Wide = Widen(Field);
        SIZE Size{};
        if (GetTextExtentPoint32W(DC, Wide.c_str(), static_cast<int>(Wide.size()), &Size))
          Widest[K] = std::max<int>(Widest[K], Size.cx);
      }
    SelectObject(DC, Old);
    ReleaseDC(Wnd, DC);
  }
  std::vector<int> Stops;
  int At = 0;
  for (std::size_t K = 0; K < std::size_t{kTabStops}; ++K) {
    At += Widest[std::min(K, Widest.size() - 1)] + FTabGap;
    Stops.push_back(At);
  }
  ViewOf(*this).SetTabStops(std::move(Stops));
}

std::vector<int> TMemo::TabStops() const {
  if (!WndOf(FHandle)) return {};
  return ViewOf(*this).TabStops();
}

}  // namespace platform
