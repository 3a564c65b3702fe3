// The Win32 memo's measuring and places: its font's metrics, each line's
// characters laid out with tabs expanded and wrapped at the right edge, and
// the rows and pixels of text positions both ways.
#include <windows.h>

#include <algorithm>
#include <string_view>
#include <vector>

#include "forms/backend_win32_memo_view.h"

namespace forms::win32 {

namespace {

bool IsSpace(wchar_t c) { return c == L' ' || c == L'\t'; }

}  // namespace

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

}  // namespace forms::win32
