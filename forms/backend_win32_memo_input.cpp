// The Win32 memo's input: the keys and characters of an edit control,
// scrolling by the scroll bars, and the clipboard.
#include <windows.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>

#include "forms/backend_win32.h"
#include "forms/backend_win32_memo_view.h"

namespace forms::win32 {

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

}  // namespace forms::win32
