// What the Win32 memo shows: scrolling and its scroll bars, the caret and
// the input method's composition window, what assistive technology is told
// of a change, the view brought up to date after appended lines, new tab
// stops or an edit, and painting the visible rows in the colours its parent
// asks.
#include <windows.h>
#include <imm.h>
#include <oleacc.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "forms/backend_win32.h"
#include "forms/backend_win32_memo_view.h"

namespace forms::win32 {

namespace {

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

}  // namespace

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

}  // namespace forms::win32
