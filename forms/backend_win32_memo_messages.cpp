// The Win32 memo's messages: those of its window (size, focus, paint, the
// font, the accessible object, the queued lines), of its input (keys,
// characters, the mouse, scrolling) and of the edit control (the text, the
// selection, the clipboard), each with the edit control's meaning.
#include <windows.h>
#include <oleacc.h>
#include <windowsx.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <optional>
#include <string>

#include "forms/backend.h"
#include "forms/backend_win32.h"
#include "forms/backend_win32_memo_view.h"

namespace forms::win32 {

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

}  // namespace forms::win32
