// The Win32 backend's memo: a text control of the backend's own (window
// class "forms.TMemo") over the text model of memo_text.h, with its line
// queue's native side (MemoControl).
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
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "forms/backend.h"
#include "forms/backend_win32.h"
#include "forms/memo_text.h"

namespace forms {

using namespace win32;

namespace {

constexpr wchar_t kMemoClass[] = L"forms.TMemo";
// Posted to a memo's window: write the queued lines.
constexpr UINT kFlushLinesMessage = WM_APP + 1;
constexpr int kMargin = 2;  // pixels left and right of the text, as the edit control leaves

bool IsSpace(wchar_t c) { return c == L' ' || c == L'\t'; }

// What a window scroll bar (OBJID_HSCROLL or OBJID_VSCROLL) shows.
SCROLLBARINFO BarOf(HWND wnd, LONG object) {
  SCROLLBARINFO info{};
  info.cbSize = sizeof info;
  GetScrollBarInfo(wnd, object, &info);
  return info;
}

bool LooksTheSame(const SCROLLBARINFO& a, const SCROLLBARINFO& b) {
  return EqualRect(&a.rcScrollBar, &b.rcScrollBar) && a.xyThumbTop == b.xyThumbTop &&
         a.xyThumbBottom == b.xyThumbBottom && std::equal(std::begin(a.rgstate), std::end(a.rgstate), b.rgstate);
}

// Where a line's characters stand, tabs expanded, and where it wraps.
struct LineLayout {
  std::vector<int> x;     // X[C]: the place before character C, in pixels from the line's start
  std::vector<int> rows;  // the column each row starts at: {0} unless the line wraps
  int XOf(int column) const { return x[static_cast<std::size_t>(column)]; }
  int RowCount() const { return static_cast<int>(rows.size()); }
  int RowStart(int row) const { return rows[static_cast<std::size_t>(row)]; }
  int RowEnd(int row, int length) const { return row + 1 < RowCount() ? RowStart(row + 1) : length; }
  int RowOf(int column) const {
    return static_cast<int>(std::upper_bound(rows.begin() + 1, rows.end(), column) - rows.begin()) - 1;
  }
};

class MemoView {
 public:
  explicit MemoView(HWND wnd);
  ~MemoView();
  MemoView(const MemoView&) = delete;
  MemoView& operator=(const MemoView&) = delete;

  LRESULT Handle(UINT msg, WPARAM w, LPARAM l);
  std::optional<LRESULT> WindowMessage(UINT msg, WPARAM w, LPARAM l);
  std::optional<LRESULT> InputMessage(UINT msg, WPARAM w, LPARAM l);
  std::optional<LRESULT> EditMessage(UINT msg, WPARAM w, LPARAM l);

  MemoText text;
  void Append(std::wstring_view lines);
  void SetTabStops(std::vector<int> stops);
  const std::vector<int>& TabStops() const { return tab_stops_; }

 private:
  DWORD Style() const { return static_cast<DWORD>(GetWindowLongPtrW(wnd_, GWL_STYLE)); }
  bool ReadOnly() const { return (Style() & ES_READONLY) != 0; }
  bool Wraps() const { return !(Style() & ES_AUTOHSCROLL); }
  RECT Client() const;
  int VisibleRows() const;
  int TextWidth() const;  // the client width the text may take

  // Measuring and laying out, in the memo's font.
  void SetFont(HFONT font);
  void Remeasure();
  int NextTabStop(int x) const;
  LineLayout LayoutOf(std::wstring_view line) const;
  LineLayout LayoutOf(int line) const { return LayoutOf(text.Line(line)); }
  LineMeasure MeasureOf(std::wstring_view line) const;

  // Places: rows and pixels.
  int RowOf(TextPos p) const;
  POINT PointOf(TextPos p) const;                 // client coordinates of its top left
  TextPos PosAtRow(int row, int x_in_row) const;  // XInRow: from the row's start
  TextPos PosAt(int x, int y) const;              // client coordinates

  // Showing what changed.
  void ScrollTo(int top_row, int left_x);
  void ScrollCaretIntoView();
  void UpdateScrollBars();
  void SetBar(int bar, int max, int page, int pos);
  void PlaceCaret();
  void Refresh();  // scroll bars, caret and view as the text and scroll now stand
  void Changed();  // after an edit or a move: the caret into view, then Refresh
  // Assistive technology and input methods: what changed since it was last
  // told (the text, the selection), and the input method's composition
  // window at the caret, in the memo's font.
  void Tell();
  void PlaceComposition();
  std::uint64_t told_revision_ = 0;
  TextPos told_caret_, told_anchor_;

  void Paint(HDC dc, const RECT& area);
  void DrawRow(HDC dc, const std::wstring& line, const LineLayout& l, int from, int to, int x0, int y) const;
  HBRUSH Colours(HDC dc) const;

  // Input.
  bool Key(WPARAM key);
  void Char(wchar_t c);
  void MoveRows(int delta, bool extend);
  void Scroll(int bar, WPARAM request);
  void Copy();
  void Cut();
  void Paste();
  void Clear();

  // Messages of the edit control.
  LRESULT GetText(WPARAM size, wchar_t* buffer) const;
  LRESULT GetLine(WPARAM line, wchar_t* buffer) const;
  LRESULT LineLength(WPARAM index) const;
  void SetSel(WPARAM start, LPARAM end);

  HWND wnd_;
  HDC measure_dc_;  // a memory device context with the font selected
  HFONT font_ = nullptr;
  int line_height_ = 16, ave_char_width_ = 7;
  std::vector<int> tab_stops_;  // pixels from the line's start; empty: every 8 average characters
  int wrap_width_ = 0;          // the width the rows were measured for (when wrapping)
  int top_row_ = 0, left_x_ = 0;
  int goal_x_ = -1;  // the x that Up and Down keep, from the row's start
  int wheel_ = 0;    // wheel movement short of a notch
  bool selecting_ = false;
};

MemoView::MemoView(HWND wnd) : wnd_(wnd), measure_dc_(CreateCompatibleDC(nullptr)) { SetFont(nullptr); }

MemoView::~MemoView() { DeleteDC(measure_dc_); }

RECT MemoView::Client() const {
  RECT r{};
  GetClientRect(wnd_, &r);
  return r;
}

int MemoView::VisibleRows() const { return std::max(1, static_cast<int>(Client().bottom) / line_height_); }

int MemoView::TextWidth() const { return std::max(1, static_cast<int>(Client().right) - 2 * kMargin); }

void MemoView::SetFont(HFONT font) {
  font_ = font;
  SelectObject(measure_dc_, font ? static_cast<HGDIOBJ>(font) : GetStockObject(DEFAULT_GUI_FONT));
  TEXTMETRICW metrics{};
  GetTextMetricsW(measure_dc_, &metrics);
  line_height_ = std::max(1, static_cast<int>(metrics.tmHeight));
  ave_char_width_ = std::max(1, static_cast<int>(metrics.tmAveCharWidth));
  Remeasure();
}

void MemoView::Remeasure() {
  wrap_width_ = Wraps() ? TextWidth() : 0;
  text.SetMeasure([this](std::wstring_view line) { return MeasureOf(line); });
}

int MemoView::NextTabStop(int x) const {
  if (tab_stops_.empty()) {
    const int every = 8 * ave_char_width_;
    return (x / every + 1) * every;
  }
  const auto next = std::upper_bound(tab_stops_.begin(), tab_stops_.end(), x);
  if (next != tab_stops_.end()) return *next;
  // Past the last stop, stops as far apart as the last two.
  const int last = tab_stops_.back();
  const int every = std::max(1, tab_stops_.size() > 1 ? last - tab_stops_[tab_stops_.size() - 2] : last);
  return last + ((x - last) / every + 1) * every;
}

LineLayout MemoView::LayoutOf(std::wstring_view line) const {
  LineLayout l;
  l.x.assign(line.size() + 1, 0);
  int at = 0;  // where the run between tabs starts
  for (std::size_t from = 0; from <= line.size();) {
    const std::size_t tab = std::min(line.find(L'\t', from), line.size());
    if (tab > from) {  // the run's extents, each from the run's start, then from the line's
      SIZE size{};
      GetTextExtentExPointW(measure_dc_, line.data() + from, static_cast<int>(tab - from), 0, nullptr,
                            l.x.data() + from + 1, &size);
      for (std::size_t c = from + 1; c <= tab; ++c) l.x[c] += at;
      at = l.x[tab];
    }
    if (tab == line.size()) break;
    at = NextTabStop(at);
    l.x[tab + 1] = at;
    from = tab + 1;
  }
  // Rows: a row ends before the word that would cross the right edge (spaces
  // may hang past it); a word wider than the row is cut where it crosses.
  l.rows.push_back(0);
  if (wrap_width_ > 0) {
    int row_start = 0, last_space = -1;
    for (int c = 0; c < static_cast<int>(line.size()); ++c) {
      if (IsSpace(line[static_cast<std::size_t>(c)])) {
        last_space = c;
        continue;
      }
      const auto crosses = [&] { return c > row_start && l.XOf(c + 1) - l.XOf(row_start) > wrap_width_; };
      if (!crosses()) continue;
      row_start = last_space >= row_start ? last_space + 1 : c;
      l.rows.push_back(row_start);
      last_space = -1;
      if (crosses()) l.rows.push_back(row_start = c);
    }
  }
  return l;
}

LineMeasure MemoView::MeasureOf(std::wstring_view line) const {
  const LineLayout l = LayoutOf(line);
  return {l.x.back(), l.RowCount()};
}

int MemoView::RowOf(TextPos p) const {
  return text.FirstRowOf(p.line) + (Wraps() ? LayoutOf(p.line).RowOf(p.column) : 0);
}

POINT MemoView::PointOf(TextPos p) const {
  p = text.Clamped(p);
  const LineLayout l = LayoutOf(p.line);
  const int row = l.RowOf(p.column);
  return {kMargin - left_x_ + l.XOf(p.column) - l.XOf(l.RowStart(row)),
          (text.FirstRowOf(p.line) + row - top_row_) * line_height_};
}

TextPos MemoView::PosAtRow(int row, int x_in_row) const {
  row = std::clamp(row, 0, text.RowCount() - 1);
  const int line = text.LineOfRow(row);
  const LineLayout l = LayoutOf(line);
  const int k = std::min(row - text.FirstRowOf(line), l.RowCount() - 1);
  const int length = static_cast<int>(text.Line(line).size());
  const int from = l.RowStart(k);
  int to = l.RowEnd(k, length);
  if (to < length && to > from) --to;  // the end of a wrapped row is the next row's start
  const int target = x_in_row + l.XOf(from);
  int best = from;
  for (int c = from; c <= to; ++c)
    if (std::abs(l.XOf(c) - target) < std::abs(l.XOf(best) - target)) best = c;
  return {line, best};
}

TextPos MemoView::PosAt(int x, int y) const {
  const int row = top_row_ + (y >= 0 ? y / line_height_ : -1);
  return PosAtRow(row, x - kMargin + left_x_);
}

void MemoView::ScrollTo(int top_row, int left_x) {
  top_row_ = std::clamp(top_row, 0, std::max(0, text.RowCount() - VisibleRows()));
  left_x_ = Wraps() ? 0 : std::clamp(left_x, 0, std::max(0, text.Widest() + 1 - TextWidth()));
}

// The caret's row and x into view, as EM_SCROLLCARET does: the fewest rows,
// and a quarter of the width more than needed sideways.
void MemoView::ScrollCaretIntoView() {
  const int row = RowOf(text.Caret());
  int top = top_row_;
  if (row < top) top = row;
  else if (row >= top + VisibleRows()) top = row - VisibleRows() + 1;
  const int x = PointOf(text.Caret()).x - kMargin + left_x_;
  int left = left_x_;
  if (x < left) left = x - TextWidth() / 4;
  else if (x >= left + TextWidth()) left = x - TextWidth() * 3 / 4;
  ScrollTo(top, left);
}

void MemoView::UpdateScrollBars() {
  const DWORD s = Style();
  if (s & WS_VSCROLL) SetBar(SB_VERT, text.RowCount() - 1, VisibleRows(), top_row_);
  if (s & WS_HSCROLL) SetBar(SB_HORZ, text.Widest(), TextWidth(), left_x_);
}

// Sets a scroll bar, disabled while all fits, and draws it only when what it
// shows has changed: a themed scroll bar takes milliseconds to draw under
// Wine, and once the log is some pages long its thumb has its least size and
// stays at the bottom as lines are added.
void MemoView::SetBar(int bar, int max, int page, int pos) {
  SCROLLINFO now{};
  now.cbSize = sizeof now;
  now.fMask = SIF_ALL;
  GetScrollInfo(wnd_, bar, &now);
  if (now.nMin == 0 && now.nMax == max && now.nPage == static_cast<UINT>(page) && now.nPos == pos) return;
  const LONG object = bar == SB_HORZ ? OBJID_HSCROLL : OBJID_VSCROLL;
  const SCROLLBARINFO before = BarOf(wnd_, object);
  SCROLLINFO New{};
  New.cbSize = sizeof New;
  New.fMask = SIF_ALL | SIF_DISABLENOSCROLL;
  New.nMax = max;
  New.nPage = static_cast<UINT>(page);
  New.nPos = pos;
  SetScrollInfo(wnd_, bar, &New, FALSE);
  if (!LooksTheSame(before, BarOf(wnd_, object))) SetScrollPos(wnd_, bar, pos, TRUE);  // drawn as it now stands
}

void MemoView::PlaceCaret() {
  if (GetFocus() != wnd_) return;
  const POINT p = PointOf(text.Caret());
  SetCaretPos(p.x, p.y);
  PlaceComposition();
}

void MemoView::PlaceComposition() {
  HIMC context = ImmGetContext(wnd_);
  if (!context) return;
  COMPOSITIONFORM form{};
  form.dwStyle = CFS_POINT;
  form.ptCurrentPos = PointOf(text.Caret());
  ImmSetCompositionWindow(context, &form);
  LOGFONTW font{};
  if (GetObjectW(font_ ? static_cast<HGDIOBJ>(font_) : GetStockObject(DEFAULT_GUI_FONT), sizeof font, &font))
    ImmSetCompositionFontW(context, &font);
  ImmReleaseContext(wnd_, context);
}

// As the edit control does: its value changed, and its selection moved (the
// caret tells where it is itself, as the system caret).
void MemoView::Tell() {
  if (text.Revision() != told_revision_) {
    told_revision_ = text.Revision();
    NotifyWinEvent(EVENT_OBJECT_VALUECHANGE, wnd_, OBJID_CLIENT, CHILDID_SELF);
  }
  if (text.Caret() != told_caret_ || text.Anchor() != told_anchor_) {
    told_caret_ = text.Caret();
    told_anchor_ = text.Anchor();
    NotifyWinEvent(EVENT_OBJECT_TEXTSELECTIONCHANGED, wnd_, OBJID_CLIENT, CHILDID_SELF);
  }
}

void MemoView::Refresh() {
  UpdateScrollBars();
  PlaceCaret();
  InvalidateRect(wnd_, nullptr, FALSE);
  Tell();
}

void MemoView::Changed() {
  ScrollCaretIntoView();
  Refresh();
}

void MemoView::Append(std::wstring_view lines) {
  text.Append(lines);
  Changed();
}

void MemoView::SetTabStops(std::vector<int> stops) {
  tab_stops_ = std::move(stops);
  std::sort(tab_stops_.begin(), tab_stops_.end());
  Remeasure();
  Changed();
}

HBRUSH MemoView::Colours(HDC dc) const {
  SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
  SetBkColor(dc, GetSysColor(COLOR_WINDOW));
  const UINT ask = ReadOnly() || !IsWindowEnabled(wnd_) ? WM_CTLCOLORSTATIC : WM_CTLCOLOREDIT;
  auto brush = reinterpret_cast<HBRUSH>(
      SendMessageW(GetParent(wnd_), ask, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(wnd_)));
  return brush ? brush : GetSysColorBrush(COLOR_WINDOW);
}

// The characters From to To of a line, each run between tabs where the
// layout puts it; X0 is where the row's first character goes.
void MemoView::DrawRow(HDC dc, const std::wstring& line, const LineLayout& l, int from, int to, int x0, int y) const {
  while (from < to) {
    int end = from;
    while (end < to && line[static_cast<std::size_t>(end)] != L'\t') ++end;
    if (end > from)
      ExtTextOutW(dc, x0 + l.XOf(from), y, 0, nullptr, line.data() + from, static_cast<UINT>(end - from), nullptr);
    from = end + 1;
  }
}

// The visible rows only, with the selection in the system's highlight
// colours (a selected line break as a space's width past the line's end).
void MemoView::Paint(HDC dc, const RECT& area) {
  const HBRUSH background = Colours(dc);
  const COLORREF ink = GetTextColor(dc);
  FillRect(dc, &area, background);
  SelectObject(dc, font_ ? static_cast<HGDIOBJ>(font_) : GetStockObject(DEFAULT_GUI_FONT));
  SetBkMode(dc, TRANSPARENT);
  const TextPos sel_from = text.SelStart(), sel_to = text.SelEnd();
  int line = text.LineOfRow(top_row_);
  int k = top_row_ - text.FirstRowOf(line);
  LineLayout l = LayoutOf(line);
  for (int y = 0; y < area.bottom && line < text.LineCount(); y += line_height_) {
    const std::wstring& chars = text.Line(line);
    const int length = static_cast<int>(chars.size());
    const int from = l.RowStart(k), to = l.RowEnd(k, length);
    const int x0 = kMargin - left_x_ - l.XOf(from);
    DrawRow(dc, chars, l, from, to, x0, y);
    if (sel_from != sel_to && sel_from.line <= line && line <= sel_to.line) {
      const int a = sel_from.line == line ? std::max(sel_from.column, from) : from;
      const int b = sel_to.line == line ? std::min(sel_to.column, to) : to;
      const bool Break = sel_to.line > line && to == length;
      if (a < b || (a == b && Break)) {
        RECT mark{x0 + l.XOf(a), y, x0 + l.XOf(b) + (Break ? ave_char_width_ / 2 : 0), y + line_height_};
        FillRect(dc, &mark, GetSysColorBrush(COLOR_HIGHLIGHT));
        const int saved = SaveDC(dc);
        IntersectClipRect(dc, mark.left, mark.top, mark.right, mark.bottom);
        SetTextColor(dc, GetSysColor(COLOR_HIGHLIGHTTEXT));
        DrawRow(dc, chars, l, from, to, x0, y);
        RestoreDC(dc, saved);
        SetTextColor(dc, ink);
      }
    }
    if (++k == l.RowCount() && ++line < text.LineCount()) {
      l = LayoutOf(line);
      k = 0;
    }
  }
}

// Up and Down keep the x they started from.
void MemoView::MoveRows(int delta, bool extend) {
  const TextPos caret = text.Caret();
  if (goal_x_ < 0) goal_x_ = PointOf(caret).x - kMargin + left_x_;
  text.MoveTo(PosAtRow(RowOf(caret) + delta, goal_x_), extend);
}

// A key the control takes; false for one it leaves to DefWindowProc.
bool MemoView::Key(WPARAM k) {
  // (Ctrl with Alt is AltGr, which types characters.)
  const bool shift = GetKeyState(VK_SHIFT) < 0, ctrl = GetKeyState(VK_CONTROL) < 0 && GetKeyState(VK_MENU) >= 0;
  using Move = MemoText::CaretMove;
  const bool up_down = k == VK_UP || k == VK_DOWN || k == VK_PRIOR || k == VK_NEXT;
  if (!up_down) goal_x_ = -1;
  switch (k) {
    case VK_LEFT: text.Move(ctrl ? Move::kWordLeft : Move::kCharLeft, shift); break;
    case VK_RIGHT: text.Move(ctrl ? Move::kWordRight : Move::kCharRight, shift); break;
    case VK_UP: MoveRows(-1, shift); break;
    case VK_DOWN: MoveRows(1, shift); break;
    case VK_PRIOR: MoveRows(-VisibleRows(), shift); break;
    case VK_NEXT: MoveRows(VisibleRows(), shift); break;
    case VK_HOME:
      if (ctrl) text.Move(Move::kTextStart, shift);
      else text.MoveTo(PosAtRow(RowOf(text.Caret()), INT_MIN / 4), shift);
      break;
    case VK_END:
      if (ctrl) text.Move(Move::kTextEnd, shift);
      else text.MoveTo(PosAtRow(RowOf(text.Caret()), INT_MAX / 4), shift);
      break;
    case VK_DELETE:  // Shift+Del cuts a selection
      if (shift && text.HasSelection()) Cut();
      else if (!ReadOnly()) text.DeleteForward();
      break;
    case VK_INSERT:
      if (ctrl) Copy();
      else if (shift) Paste();
      else return false;
      break;
    case 'A':
    case 'C':
    case 'X':
    case 'V':
    case 'Z':
      if (!ctrl) return false;
      if (k == 'A') text.SelectAll();
      if (k == 'C') Copy();
      if (k == 'X') Cut();
      if (k == 'V') Paste();
      if (k == 'Z' && !ReadOnly()) text.Undo();
      break;
    default: return false;
  }
  Changed();
  return true;
}

// A typed character: Backspace, Enter (a line break), Tab, and the
// printable ones; the control characters of Ctrl+letters are the keys'.
void MemoView::Char(wchar_t c) {
  const bool printable = c == L'\t' || (c >= 0x20 && c != 0x7F);
  if (ReadOnly() || (c != L'\b' && c != L'\r' && c != L'\n' && !printable)) return;
  goal_x_ = -1;
  if (c == L'\b') text.DeleteBackward();
  else if (c == L'\r' || c == L'\n') text.Insert(L"\r\n");
  else text.Insert(std::wstring_view(&c, 1));
  Changed();
}

void MemoView::Scroll(int bar, WPARAM request) {
  const bool vertical = bar == SB_VERT;
  const int line = vertical ? 1 : ave_char_width_;
  const int page = vertical ? std::max(1, VisibleRows() - 1) : TextWidth();
  int pos = vertical ? top_row_ : left_x_;
  switch (LOWORD(request)) {
    case SB_LINEUP: pos -= line; break;
    case SB_LINEDOWN: pos += line; break;
    case SB_PAGEUP: pos -= page; break;
    case SB_PAGEDOWN: pos += page; break;
    case SB_TOP: pos = 0; break;
    case SB_BOTTOM: pos = INT_MAX / 2; break;
    case SB_THUMBTRACK:
    case SB_THUMBPOSITION: {
      SCROLLINFO info{};
      info.cbSize = sizeof info;
      info.fMask = SIF_TRACKPOS;
      GetScrollInfo(wnd_, bar, &info);
      pos = info.nTrackPos;
      break;
    }
    default: return;
  }
  if (vertical) ScrollTo(pos, left_x_);
  else ScrollTo(top_row_, pos);
  Refresh();
}

void MemoView::Copy() {
  if (!text.HasSelection() || !OpenClipboard(wnd_)) return;
  const std::wstring selected = text.SelectedText();
  EmptyClipboard();
  const std::size_t bytes = (selected.size() + 1) * sizeof(wchar_t);
  if (HGLOBAL data = GlobalAlloc(GMEM_MOVEABLE, bytes)) {
    if (void* to = GlobalLock(data)) {
      std::memcpy(to, selected.c_str(), bytes);
      GlobalUnlock(data);
      if (!SetClipboardData(CF_UNICODETEXT, data)) GlobalFree(data);
    } else {
      GlobalFree(data);
    }
  }
  CloseClipboard();
}

void MemoView::Cut() {
  if (ReadOnly() || !text.HasSelection()) return;
  Copy();
  text.Insert({});
}

void MemoView::Paste() {
  if (ReadOnly() || !OpenClipboard(wnd_)) return;
  std::wstring pasted;
  if (HANDLE data = GetClipboardData(CF_UNICODETEXT))
    if (const auto* from = static_cast<const wchar_t*>(GlobalLock(data))) {
      pasted = from;
      GlobalUnlock(data);
    }
  CloseClipboard();
  if (!pasted.empty()) text.Insert(pasted);
}

void MemoView::Clear() {
  if (!ReadOnly()) text.Insert({});
}

LRESULT MemoView::GetText(WPARAM size, wchar_t* buffer) const {
  if (size == 0 || !buffer) return 0;
  const std::wstring all = text.Text();
  const std::size_t n = std::min<std::size_t>(all.size(), size - 1);
  std::copy_n(all.data(), n, buffer);
  buffer[n] = L'\0';
  return static_cast<LRESULT>(n);
}

// EM_GETLINE: the buffer's first word holds its size; no terminating null.
LRESULT MemoView::GetLine(WPARAM line, wchar_t* buffer) const {
  if (!buffer || line >= static_cast<WPARAM>(text.LineCount())) return 0;
  WORD size = 0;
  std::memcpy(&size, buffer, sizeof size);
  const std::wstring& chars = text.Line(static_cast<int>(line));
  const std::size_t n = std::min<std::size_t>(chars.size(), size);
  std::copy_n(chars.data(), n, buffer);
  return static_cast<LRESULT>(n);
}

// EM_LINELENGTH: of the line holding character index; for -1, the
// characters of the selection's lines outside the selection.
LRESULT MemoView::LineLength(WPARAM index) const {
  if (index != static_cast<WPARAM>(-1)) return static_cast<LRESULT>(text.Line(text.LineFromIndex(index)).size());
  const TextPos from = text.SelStart(), to = text.SelEnd();
  if (!text.HasSelection()) return static_cast<LRESULT>(text.Line(from.line).size());
  return from.column + static_cast<LRESULT>(text.Line(to.line).size()) - to.column;
}

// EM_SETSEL: the anchor at Start, the caret at End; End -1 is the text's
// end, Start -1 takes the selection away.
void MemoView::SetSel(WPARAM start, LPARAM end) {
  const auto s = static_cast<long long>(static_cast<INT_PTR>(start)), e = static_cast<long long>(end);
  if (s == -1) {
    text.MoveTo(text.Caret(), false);
    return;
  }
  const auto place = [this](long long i) { return i < 0 ? text.End() : text.PosOf(static_cast<std::size_t>(i)); };
  text.Select(place(s), place(e));
}

// The messages by concern: the window's own (painting, size, font, focus,
// the dialog manager, assistive technology, the queued lines), the user's
// input (keys, characters, the mouse, scrolling), and the edit control's
// messages (the clipboard, the text, the selection, undo). Each answers
// std::nullopt for a message it leaves to the default window procedure.
LRESULT MemoView::Handle(UINT msg, WPARAM w, LPARAM l) {
  for (auto concern : {&MemoView::WindowMessage, &MemoView::InputMessage, &MemoView::EditMessage})
    if (const std::optional<LRESULT> answer = (this->*concern)(msg, w, l)) return *answer;
  return DefWindowProcW(wnd_, msg, w, l);
}

std::optional<LRESULT> MemoView::WindowMessage(UINT msg, WPARAM w, LPARAM l) {
  switch (msg) {
    case WM_CREATE: UpdateScrollBars(); return 0;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC screen = BeginPaint(wnd_, &ps);
      const RECT c = Client();
      if (c.right > 0 && c.bottom > 0) {  // drawn off screen, then shown at once: no flicker
        HDC memory = CreateCompatibleDC(screen);
        HBITMAP bitmap = CreateCompatibleBitmap(screen, c.right, c.bottom);
        const HGDIOBJ old = SelectObject(memory, bitmap);
        Paint(memory, c);
        BitBlt(screen, ps.rcPaint.left, ps.rcPaint.top, ps.rcPaint.right - ps.rcPaint.left,
               ps.rcPaint.bottom - ps.rcPaint.top, memory, ps.rcPaint.left, ps.rcPaint.top, SRCCOPY);
        SelectObject(memory, old);
        DeleteObject(bitmap);
        DeleteDC(memory);
      }
      EndPaint(wnd_, &ps);
      return 0;
    }
    case WM_PRINTCLIENT: Paint(reinterpret_cast<HDC>(w), Client()); return 0;
    case WM_ERASEBKGND: return 1;  // the paint fills it all
    case WM_SIZE:
      if (Wraps() && TextWidth() != wrap_width_) Remeasure();
      ScrollTo(top_row_, left_x_);
      Refresh();
      return 0;
    case WM_SETFONT:
      SetFont(reinterpret_cast<HFONT>(w));
      if (GetFocus() == wnd_) {  // a caret of the new line height
        DestroyCaret();
        CreateCaret(wnd_, nullptr, 1, line_height_);
        ShowCaret(wnd_);
      }
      ScrollTo(top_row_, left_x_);
      Refresh();
      if (l) UpdateWindow(wnd_);
      return 0;
    case WM_GETFONT: return reinterpret_cast<LRESULT>(font_);
    case WM_SETFOCUS:
      CreateCaret(wnd_, nullptr, 1, line_height_);
      PlaceCaret();
      ShowCaret(wnd_);
      return 0;
    case WM_KILLFOCUS: DestroyCaret(); return 0;
    case WM_ENABLE: InvalidateRect(wnd_, nullptr, FALSE); return 0;
    case WM_GETDLGCODE: {
      // No DLGC_HASSETSEL: focus by Tab keeps the caret and the selection.
      // Tab and Escape go to the dialog manager.
      LRESULT code = DLGC_WANTCHARS | DLGC_WANTARROWS | DLGC_WANTALLKEYS;
      if (const auto* m = reinterpret_cast<const MSG*>(l);
          m && m->message == WM_KEYDOWN && (m->wParam == VK_TAB || m->wParam == VK_ESCAPE))
        code &= ~static_cast<LRESULT>(DLGC_WANTALLKEYS);
      return code;
    }
    // Assistive technology reads the control as it reads the system's edit
    // control (MemoAccessible); the caret is the system caret.
    case WM_GETOBJECT:
      if (static_cast<LONG>(l) == OBJID_CLIENT) {
        // The object goes to the asking program through COM, which this
        // thread then needs (once; it stays for the thread's life).
        static const bool com = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
        (void)com;
        IAccessible* object = NewMemoAccessible(wnd_);
        const LRESULT result = LresultFromObject(IID_IAccessible, w, object);
        object->Release();
        return result;
      }
      return std::nullopt;
    case kFlushLinesMessage:
      if (auto* memo = dynamic_cast<TMemo*>(ControlOf(wnd_))) CallProgram(memo, [memo] { FlushQueuedLines(*memo); });
      return 0;
    default: return std::nullopt;
  }
}

std::optional<LRESULT> MemoView::InputMessage(UINT msg, WPARAM w, LPARAM l) {
  switch (msg) {
    case WM_KEYDOWN:
      if (Key(w)) return 0;
      return std::nullopt;
    case WM_CHAR: Char(static_cast<wchar_t>(w)); return 0;
    // An input method's result, one character (UTF-16 unit) a message, as
    // typed; its composition window stands at the caret.
    case WM_IME_CHAR: Char(static_cast<wchar_t>(w)); return 0;
    case WM_IME_STARTCOMPOSITION: PlaceComposition(); return std::nullopt;
    case WM_LBUTTONDOWN:
      SetFocus(wnd_);
      goal_x_ = -1;
      text.MoveTo(PosAt(GET_X_LPARAM(l), GET_Y_LPARAM(l)), (w & MK_SHIFT) != 0);
      SetCapture(wnd_);
      selecting_ = true;
      Changed();
      return 0;
    case WM_LBUTTONDBLCLK:  // the word clicked
      goal_x_ = -1;
      text.SelectWord(PosAt(GET_X_LPARAM(l), GET_Y_LPARAM(l)));
      Changed();
      return 0;
    case WM_MOUSEMOVE:
      if (selecting_) {
        text.MoveTo(PosAt(GET_X_LPARAM(l), GET_Y_LPARAM(l)), true);
        Changed();
      }
      return 0;
    case WM_LBUTTONUP:
      if (selecting_) ReleaseCapture();
      return 0;
    case WM_CAPTURECHANGED: selecting_ = false; return 0;
    case WM_MOUSEWHEEL: {
      UINT per_notch = 3;
      SystemParametersInfoW(SPI_GETWHEELSCROLLLINES, 0, &per_notch, 0);
      wheel_ += GET_WHEEL_DELTA_WPARAM(w);
      const int notches = wheel_ / WHEEL_DELTA;
      wheel_ %= WHEEL_DELTA;
      const int rows = per_notch == WHEEL_PAGESCROLL ? VisibleRows() : static_cast<int>(per_notch);
      ScrollTo(top_row_ - notches * rows, left_x_);
      Refresh();
      return 0;
    }
    case WM_MOUSEHWHEEL:
      ScrollTo(top_row_, left_x_ + GET_WHEEL_DELTA_WPARAM(w) * 4 * ave_char_width_ / WHEEL_DELTA);
      Refresh();
      return 0;
    case WM_VSCROLL: Scroll(SB_VERT, w); return 0;
    case WM_HSCROLL: Scroll(SB_HORZ, w); return 0;
    default: return std::nullopt;
  }
}

std::optional<LRESULT> MemoView::EditMessage(UINT msg, WPARAM w, LPARAM l) {
  switch (msg) {
    case WM_COPY: Copy(); return 0;
    case WM_CUT:
      Cut();
      Changed();
      return 0;
    case WM_PASTE:
      Paste();
      Changed();
      return 0;
    case WM_CLEAR:
      Clear();
      Changed();
      return 0;

    // The text, as the edit control answers for it.
    case WM_GETTEXT: return GetText(w, reinterpret_cast<wchar_t*>(l));
    case WM_GETTEXTLENGTH: return static_cast<LRESULT>(text.Length());
    case WM_SETTEXT:
      text.SetText(l ? reinterpret_cast<const wchar_t*>(l) : L"");
      ScrollTo(0, 0);
      Refresh();
      return TRUE;
    case EM_GETLINECOUNT: return text.LineCount();
    case EM_LINEINDEX: {
      const int line = w == static_cast<WPARAM>(-1) ? text.Caret().line : static_cast<int>(w);
      return line >= 0 && line < text.LineCount() ? static_cast<LRESULT>(text.LineIndex(line)) : -1;
    }
    case EM_LINELENGTH: return LineLength(w);
    case EM_GETLINE: return GetLine(w, reinterpret_cast<wchar_t*>(l));
    case EM_LINEFROMCHAR: return w == static_cast<WPARAM>(-1) ? text.SelStart().line : text.LineFromIndex(w);
    case EM_POSFROMCHAR: {
      if (w > text.Length()) return -1;
      const POINT p = PointOf(text.PosOf(w));
      return MAKELRESULT(static_cast<WORD>(p.x), static_cast<WORD>(p.y));
    }
    case EM_CHARFROMPOS: {
      const TextPos p = PosAt(GET_X_LPARAM(l), GET_Y_LPARAM(l));
      const auto word = [](std::size_t v) { return static_cast<WORD>(std::min<std::size_t>(v, 0xFFFF)); };
      return MAKELRESULT(word(text.IndexOf(p)), word(static_cast<std::size_t>(p.line)));
    }
    case EM_GETSEL: {
      const auto start = static_cast<DWORD>(text.IndexOf(text.SelStart()));
      const auto end = static_cast<DWORD>(text.IndexOf(text.SelEnd()));
      if (w) *reinterpret_cast<DWORD*>(w) = start;
      if (l) *reinterpret_cast<DWORD*>(l) = end;
      return start > 0xFFFF || end > 0xFFFF ? -1 : static_cast<LRESULT>(MAKELONG(start, end));
    }
    case EM_SETSEL:
      goal_x_ = -1;
      SetSel(w, l);
      Refresh();
      return 0;
    case EM_REPLACESEL:
      text.ReplaceSelection(l ? reinterpret_cast<const wchar_t*>(l) : L"", w != 0);
      Changed();
      return 0;
    case EM_SCROLLCARET: Changed(); return 0;
    case EM_GETFIRSTVISIBLELINE: return text.LineOfRow(top_row_);
    case EM_GETMODIFY: return text.Modified();
    case EM_SETMODIFY: text.SetModified(w != 0); return 0;
    case EM_CANUNDO: return text.CanUndo();
    case EM_UNDO:
    case WM_UNDO:
      if (!text.CanUndo() || ReadOnly()) return FALSE;
      text.Undo();
      Changed();
      return TRUE;
    case EM_EMPTYUNDOBUFFER: text.EmptyUndo(); return 0;
    case EM_SETREADONLY: {
      const DWORD s = Style();
      SetWindowLongPtrW(wnd_, GWL_STYLE,
                        static_cast<LONG_PTR>(w ? s | ES_READONLY : s & ~static_cast<DWORD>(ES_READONLY)));
      InvalidateRect(wnd_, nullptr, FALSE);
      return TRUE;
    }
    default: return std::nullopt;
  }
}

MemoView* ViewOf(HWND wnd) { return reinterpret_cast<MemoView*>(GetWindowLongPtrW(wnd, 0)); }

// A failure of the control's own (no memory for the text) is reported as the
// program's failures are; no exception passes into the window system.
LRESULT CALLBACK MemoWindowProc(HWND wnd, UINT msg, WPARAM w, LPARAM l) {
  try {
    if (msg == WM_NCCREATE) SetWindowLongPtrW(wnd, 0, reinterpret_cast<LONG_PTR>(new MemoView(wnd)));
    MemoView* view = ViewOf(wnd);
    if (msg == WM_NCDESTROY) {
      SetWindowLongPtrW(wnd, 0, 0);
      delete view;
      return DefWindowProcW(wnd, msg, w, l);
    }
    return view ? view->Handle(msg, w, l) : DefWindowProcW(wnd, msg, w, l);
  } catch (...) {
    const std::exception_ptr failure = std::current_exception();
    CallProgram(ControlOf(wnd), [&failure] { std::rethrow_exception(failure); });
    return msg == WM_NCCREATE ? FALSE : 0;
  }
}

void RegisterMemoClass() {
  WNDCLASSEXW existing{};
  existing.cbSize = sizeof existing;
  if (GetClassInfoExW(Instance(), kMemoClass, &existing)) return;
  WNDCLASSEXW c{};
  c.cbSize = sizeof c;
  c.style = CS_DBLCLKS;
  c.lpfnWndProc = MemoWindowProc;
  c.cbWndExtra = sizeof(MemoView*);
  c.hInstance = Instance();
  c.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_IBEAM));
  c.lpszClassName = kMemoClass;
  if (!RegisterClassExW(&c)) ThrowLastError("cannot register the memo's window class");
}

MemoView& ViewOf(const TMemo& memo) { return *ViewOf(WndOf(MemoControl::HandleOf(memo))); }

}  // namespace

// ---------------------------------------------------------------------------
// The line queue's native side: it reads and appends to the model directly.

bool MemoControl::Exists(const TMemo& memo) { return WndOf(HandleOf(memo)) != nullptr; }

int MemoControl::LineCount(const TMemo& memo) {
  const MemoText& text = ViewOf(memo).text;
  return text.LineCount() - (text.Line(text.LineCount() - 1).empty() ? 1 : 0);
}

std::string MemoControl::Line(const TMemo& memo, int index) {
  const std::wstring& line = ViewOf(memo).text.Line(index);
  return Narrow(line.data(), line.size());
}

void MemoControl::Append(TMemo& memo, const std::string& lines) { ViewOf(memo).Append(Widen(lines)); }

void MemoControl::ScheduleFlush(TMemo& memo) { PostMessageW(WndOf(HandleOf(memo)), kFlushLinesMessage, 0, 0); }

// ---------------------------------------------------------------------------
// TMemo

void TMemo::CreateHandle() {
  rtl::ForeignCodeScope foreign;
  RegisterMemoClass();
  ControlHandle* parent = HandleOf(parent_);
  const bool h = scroll_bars_ == ScrollBarChoice::kHorizontal || scroll_bars_ == ScrollBarChoice::kBoth;
  const bool v = scroll_bars_ == ScrollBarChoice::kVertical || scroll_bars_ == ScrollBarChoice::kBoth;
  DWORD style = WS_CHILD | WS_VISIBLE | WS_TABSTOP | ES_MULTILINE | ES_WANTRETURN | ES_NOHIDESEL;
  if (h) style |= WS_HSCROLL;
  if (v) style |= WS_VSCROLL;
  if (!word_wrap_ || h) style |= ES_AUTOHSCROLL;  // else it wraps at the right edge
  if (read_only_) style |= ES_READONLY;
  HWND wnd = CreateWindowExW(WS_EX_CLIENTEDGE, kMemoClass, L"", style, left_, top_, width_, height_, WndOf(parent),
                             ControlId(this), Instance(), nullptr);
  if (!wnd) ThrowLastError("cannot create the memo " + Name());
  handle_ = new ControlHandle{wnd};
  Attach(wnd, this, handle_);
  if (!inherits_font_) handle_->font = MakeFont(font_);
  MakeBrush(*handle_, color_);
  SendMessageW(wnd, WM_SETFONT, reinterpret_cast<WPARAM>(FontFor(handle_, parent)), FALSE);
  std::string text;
  for (const std::string& line : pending_lines_) text += line + "\n";
  pending_lines_.clear();
  SetWindowTextW(wnd, WithCrLf(text).c_str());  // the text as the memo's lines gave it: not modified
  ApplyTabStops();
}

void TMemo::ApplyTabStops() {
  HWND wnd = WndOf(handle_);
  if (!wnd || tab_columns_.empty()) return;
  rtl::ForeignCodeScope foreign;
  std::vector<int> widest(tab_columns_.size(), 0);
  if (HDC dc = GetDC(wnd)) {
    const HGDIOBJ old = SelectObject(dc, FontFor(handle_, HandleOf(parent_)));
    for (std::size_t k = 0; k < tab_columns_.size(); ++k)
      for (const std::string& field : tab_columns_[k]) {
        const std::wstring wide = Widen(field);
        SIZE size{};
        if (GetTextExtentPoint32W(dc, wide.c_str(), static_cast<int>(wide.size()), &size))
          widest[k] = std::max<int>(widest[k], size.cx);
      }
    SelectObject(dc, old);
    ReleaseDC(wnd, dc);
  }
  std::vector<int> stops;
  int at = 0;
  for (std::size_t k = 0; k < std::size_t{kTabStops}; ++k) {
    at += widest[std::min(k, widest.size() - 1)] + tab_gap_;
    stops.push_back(at);
  }
  ViewOf(*this).SetTabStops(std::move(stops));
}

std::vector<int> TMemo::TabStops() const {
  if (!WndOf(handle_)) return {};
  return ViewOf(*this).TabStops();
}

}  // namespace forms
