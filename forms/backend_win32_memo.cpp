// The Win32 backend's memo: a text control of the backend's own (window
// class "forms.TMemo") over the text model of memo_text.h, with its line
// queue's native side (MemoControl). This file holds its window class and
// window procedure, the line queue's native side and TMemo's handle; the
// view of a memo window is backend_win32_memo_view.h, split by concern into
// the backend_win32_memo_*.cpp files it names.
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

#include <algorithm>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "forms/backend.h"
#include "forms/backend_win32.h"
#include "forms/backend_win32_memo_view.h"
#include "forms/memo_text.h"

namespace forms {

using namespace win32;

namespace {

constexpr wchar_t kMemoClass[] = L"forms.TMemo";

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
