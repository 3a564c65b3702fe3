// The Win32 backend's memo control, shared by the files that make it: the
// view of one memo window (MemoView) over its text model, and the facts its
// parts share. backend_win32_memo.cpp has the window class and the line
// queue's native side; the view's methods are split by concern into
// backend_win32_memo_layout.cpp (measuring, wrapping, places),
// backend_win32_memo_paint.cpp (painting, scrolling, the caret and what
// assistive technology is told), backend_win32_memo_input.cpp (keys,
// characters, the clipboard) and backend_win32_memo_messages.cpp (the
// window's and the edit control's messages).
#pragma once

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "forms/memo_text.h"

namespace forms::win32 {

// Posted to a memo's window: write the queued lines.
constexpr UINT kFlushLinesMessage = WM_APP + 1;
constexpr int kMargin = 2;  // pixels left and right of the text, as the edit control leaves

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

}  // namespace forms::win32
