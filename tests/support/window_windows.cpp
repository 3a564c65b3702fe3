// The window tests' view of the Win32 backend: the windows behind the layer's
// controls (each carries its UiControl in the window property
// "forms.UiControl"), read with the window system's own calls, and input
// as the window system delivers it: messages posted to the control's window
// and run through the event loop. The helpers that give input run the window
// system on its side of the floating-point boundary (ForeignCodeScope), as the
// event loop does.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <string>
#include <thread>

#include "forms/backend_win32.h"
#include "tests/support/window.h"
#include "tests/support/window_windows.h"

namespace window_test {
namespace {

using forms::UiControl;

using forms::win32::ControlOf;
using forms::win32::kFormClass;

using forms::win32::Widen;

std::string Narrow(const std::wstring& w) { return forms::win32::Narrow(w.data(), w.size()); }

// CR LF as "\n".
std::string WithLf(const std::wstring& w) {
  std::wstring out;
  out.reserve(w.size());
  // Drops a CR only when an LF follows; a lone CR stays. "a\r\nb\rc" becomes "a\nb\rc".
  for (std::size_t i = 0; i < w.size(); ++i)
    if (!(w[i] == L'\r' && i + 1 < w.size() && w[i + 1] == L'\n')) out += w[i];
  return Narrow(out);
}

std::wstring WindowText(HWND wnd) {
  // The extra element is room for the terminating null. The reported length may exceed the real
  // one, so the next line trims the string to the count actually copied.
  std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(wnd)) + 1, L'\0');
  text.resize(static_cast<std::size_t>(GetWindowTextW(wnd, text.data(), static_cast<int>(text.size()))));
  return text;
}

std::wstring TypeName(HWND wnd) {
  wchar_t name[64] = {};
  GetClassNameW(wnd, name, 64);
  return name;
}

DWORD Style(HWND wnd) { return static_cast<DWORD>(GetWindowLongPtrW(wnd, GWL_STYLE)); }

// Carries the question and the answer through the LPARAM of an enumeration. The control serves
// only as an address to compare.
struct Search {
  const void* control;
  HWND found = nullptr;
};

// Returning FALSE ends the enumeration, so found keeps the first window that belongs to the
// control.
BOOL CALLBACK Match(HWND wnd, LPARAM l) {
  auto* s = reinterpret_cast<Search*>(l);
  if (ControlOf(wnd) == s->control) {
    s->found = wnd;
    return FALSE;
  }
  return TRUE;
}

// Recognises a form by its window class alone, so hidden forms count too.
BOOL CALLBACK AnyForm(HWND wnd, LPARAM l) {
  if (TypeName(wnd) == kFormClass) {
    *reinterpret_cast<bool*>(l) = true;
    return FALSE;
  }
  return TRUE;
}

BOOL CALLBACK FindMessageBox(HWND wnd, LPARAM l) {
  // #32770 is the system's dialog class, which message boxes share with other standard dialogs;
  // the first visible one is taken.
  if (IsWindowVisible(wnd) && TypeName(wnd) == L"#32770") {
    *reinterpret_cast<HWND*>(l) = wnd;
    return FALSE;
  }
  return TRUE;
}

// Posted messages wait in the thread's queue until this runs them. Helpers that post input call it
// last, so the effects are there when they return.
void Pump() { forms::application->ProcessPendingEvents(); }

// Builds the lParam of a key message: repeat count 1 in the low word and the scan code from bit
// 16. A release also sets bit 30 (the key was down) and bit 31 (it is going up). Scan code 0x0F
// gives 0x000F0001 for the press and 0xC00F0001 for the release.
LPARAM KeyData(UINT scan_code, bool up) {
  LPARAM l = 1 | (static_cast<LPARAM>(scan_code) << 16);
  if (up) l |= (1LL << 30) | (1LL << 31);
  return l;
}

// Posts a key press and release to the focused window, with Ctrl held when
// asked (in the thread's key state, where the event loop's translation of
// keys and the controls look for it).
void PostKey(UINT virtual_key, bool control) {
  rtl::ForeignCodeScope foreign;
  HWND focus = GetFocus();
  ASSERT_NE(focus, nullptr) << "no control has the focus";
  BYTE saved[256], keys[256];
  // The state is saved whole so that a held Ctrl does not leak into later keys.
  ASSERT_TRUE(GetKeyboardState(saved));
  std::copy(std::begin(saved), std::end(saved), std::begin(keys));
  // The high bit marks a key as down. Both the general and the left Ctrl are set, as a real press
  // would do.
  if (control) keys[VK_CONTROL] = keys[VK_LCONTROL] = 0x80;
  SetKeyboardState(keys);
  const UINT scan = MapVirtualKeyW(virtual_key, MAPVK_VK_TO_VSC);
  PostMessageW(focus, WM_KEYDOWN, virtual_key, KeyData(scan, false));
  PostMessageW(focus, WM_KEYUP, virtual_key, KeyData(scan, true));
  // The keys must be handled before the saved state comes back; restored earlier, Ctrl would
  // already be up when the control looks for it.
  Pump();
  SetKeyboardState(saved);
}

// The queue shared by PostToEventLoop, which adds at the back, and RunPosted, which takes from the
// front. It is created on first use.
std::deque<std::function<void()>>& Posted() {
  static std::deque<std::function<void()>> actions;
  return actions;
}

// A timer is not tied to a certain action: whichever fires runs the oldest one waiting, so actions
// run in the order they were posted.
void CALLBACK RunPosted(HWND, UINT, UINT_PTR timer, DWORD) {
  // A Win32 timer repeats until killed. It goes before the action runs, since an action with a
  // message loop of its own would let it fire again.
  KillTimer(nullptr, timer);
  if (Posted().empty()) return;
  // Taken off the queue before the call, so the action can post others or run a nested loop
  // without being started twice.
  std::function<void()> action = std::move(Posted().front());
  Posted().pop_front();
  action();
}

}  // namespace

// Finds a control's window by recursion: the parent's window first, then the window among its
// descendants that belongs to the control. A control without a parent is sought among this
// thread's top-level windows, so the call must come from the thread that created them. Null means
// no control, no window, or a parent without a window.
HWND Native(const UiControl* c) {
  if (!c) return nullptr;
  Search s{static_cast<const void*>(c)};
  if (c->Parent()) {
    HWND parent = Native(c->Parent());
    if (parent) EnumChildWindows(parent, Match, reinterpret_cast<LPARAM>(&s));
  } else {
    EnumThreadWindows(GetCurrentThreadId(), Match, reinterpret_cast<LPARAM>(&s));
  }
  return s.found;
}

WindowFacts Window(const forms::TForm* form) {
  WindowFacts f;
  HWND wnd = Native(form);
  if (!wnd) return f;
  f.exists = true;
  // Both tests are needed to call it top level: the style must not be that of a child, and the
  // real parent must be the desktop.
  f.top_level = !(Style(wnd) & WS_CHILD) && GetAncestor(wnd, GA_PARENT) == GetDesktopWindow();
  f.title = Narrow(WindowText(wnd));
  RECT r;
  GetClientRect(wnd, &r);
  f.client_width = r.right - r.left;
  f.client_height = r.bottom - r.top;
  f.normal = !IsZoomed(wnd) && !IsIconic(wnd);
  f.sizable = (Style(wnd) & WS_THICKFRAME) != 0;
  // Windows shows the caption buttons only together with the system menu, so both bits must be
  // set; a test for non-zero would accept either one alone.
  f.minimize_button = (Style(wnd) & (WS_MINIMIZEBOX | WS_SYSMENU)) == (WS_MINIMIZEBOX | WS_SYSMENU);
  f.maximize_button = (Style(wnd) & (WS_MAXIMIZEBOX | WS_SYSMENU)) == (WS_MAXIMIZEBOX | WS_SYSMENU);
  return f;
}

bool AnyFormWindow() {
  bool found = false;
  EnumThreadWindows(GetCurrentThreadId(), AnyForm, reinterpret_cast<LPARAM>(&found));
  return found;
}

Rect Geometry(const UiControl* control) {
  HWND wnd = Native(control);
  if (!wnd) return {};
  RECT r;
  GetWindowRect(wnd, &r);
  // GetWindowRect gives screen coordinates, which a child needs turned into its parent's client
  // coordinates. With the parent's client area at 100,120, a control at 130,160 becomes 30,40.
  // GetParent also returns the owner of a top-level window, hence the check for WS_CHILD.
  if (HWND parent = GetParent(wnd); parent && (Style(wnd) & WS_CHILD))
    MapWindowPoints(HWND_DESKTOP, parent, reinterpret_cast<POINT*>(&r), 2);
  return {r.left, r.top, r.right - r.left, r.bottom - r.top};
}

bool Visible(const UiControl* control) {
  HWND wnd = Native(control);
  return wnd && IsWindowVisible(wnd);
}

std::string Text(const UiControl* control) {
  HWND wnd = Native(control);
  return wnd ? WithLf(WindowText(wnd)) : std::string();
}

MemoFacts Memo(const forms::TMemo* memo) {
  MemoFacts f;
  HWND wnd = Native(memo);
  if (!wnd) return f;
  const DWORD s = Style(wnd);
  f.read_only = (s & ES_READONLY) != 0;
  f.horizontal_scroll_bar = (s & WS_HSCROLL) != 0;
  f.vertical_scroll_bar = (s & WS_VSCROLL) != 0;
  // An edit control wraps unless it scrolls sideways by itself, and a horizontal scroll bar turns
  // wrapping off as well.
  f.word_wrap = !(s & ES_AUTOHSCROLL) && !(s & WS_HSCROLL);
  f.can_undo = SendMessageW(wnd, EM_CANUNDO, 0, 0) != 0;
  return f;
}

// As the memo asks its parent when it paints, the edit control's way.
Colors MemoColors(const forms::TMemo* memo) {
  HWND wnd = Native(memo);
  if (!wnd) return {};
  // Nothing is drawn here: the memory context only receives the colours the parent sets while
  // answering.
  HDC dc = CreateCompatibleDC(nullptr);
  // A read-only edit control asks with the message for static text. Sending the other one could
  // bring back colours it does not paint with.
  const UINT ask = (Style(wnd) & ES_READONLY) ? WM_CTLCOLORSTATIC : WM_CTLCOLOREDIT;
  auto brush = reinterpret_cast<HBRUSH>(
      SendMessageW(GetParent(wnd), ask, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(wnd)));
  Colors c;
  c.text = GetTextColor(dc);
  LOGBRUSH fill{};
  // The brush is what fills the memo, so its colour comes first; the context's background colour
  // stands in if there is no brush or it cannot be read. The brush is the parent's and is not
  // deleted here.
  c.background = brush && GetObjectW(brush, sizeof fill, &fill) ? fill.lbColor : GetBkColor(dc);
  DeleteDC(dc);
  return c;
}

FontFacts Font(const UiControl* control) {
  HWND wnd = Native(control);
  if (!wnd) return {};
  // WM_GETFONT answers null for a control that uses the system font, which the fallback below
  // selects.
  auto font = reinterpret_cast<HFONT>(SendMessageW(wnd, WM_GETFONT, 0, 0));
  HDC dc = GetDC(wnd);
  HGDIOBJ old = SelectObject(dc, font ? font : GetStockObject(SYSTEM_FONT));
  TEXTMETRICW metrics{};
  // These metrics and the face name describe the font really selected. A height of 16 with
  // internal leading 3 is reported as size 13, the height of the characters without the space for
  // accents.
  GetTextMetricsW(dc, &metrics);
  wchar_t face[LF_FACESIZE] = {};
  GetTextFaceW(dc, LF_FACESIZE, face);
  SelectObject(dc, old);
  ReleaseDC(wnd, dc);
  // TMPF_FIXED_PITCH set means a variable-pitch font.
  return {Narrow(face), static_cast<int>(metrics.tmHeight - metrics.tmInternalLeading),
          !(metrics.tmPitchAndFamily & TMPF_FIXED_PITCH)};
}

namespace {

// The pixels (0xRRGGBB, top row first) of a Width x Height area of the
// window's device context screen, which this releases.
std::vector<std::uint32_t> Copied(HWND wnd, HDC screen, int width, int height) {
  if (width <= 0 || height <= 0) {
    // This function owns the release of the context, so the early return must do it too.
    ReleaseDC(wnd, screen);
    return {};
  }
  HDC memory = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
  HGDIOBJ old = SelectObject(memory, bitmap);
  BitBlt(memory, 0, 0, width, height, screen, 0, 0, SRCCOPY);
  // GetDIBits requires that the bitmap is not selected into a context, so the old one goes back
  // first.
  SelectObject(memory, old);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;  // top row first
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  // Rows of 32-bit pixels need no padding, so width times height elements hold the picture
  // exactly.
  std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  GetDIBits(memory, bitmap, 0, static_cast<UINT>(height), pixels.data(), &info, DIB_RGB_COLORS);
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(wnd, screen);
  // The high byte of such a pixel has no defined meaning; clearing it lets pictures be compared by
  // colour alone.
  for (std::uint32_t& p : pixels) p &= 0xFFFFFFu;
  return pixels;
}

}  // namespace

std::vector<std::uint32_t> Picture(const UiControl* control) {
  HWND wnd = Native(control);
  if (!wnd) return {};
  rtl::ForeignCodeScope foreign;
  // Erases and repaints at once, so changes still waiting for a paint message are in the copy.
  RedrawWindow(wnd, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ERASE);
  RECT r;
  GetClientRect(wnd, &r);
  return Copied(wnd, GetDC(wnd), r.right, r.bottom);
}

// Copies the whole window, frame included, without asking for a repaint: drawing that is out of
// date stays visible in the result.
std::vector<std::uint32_t> WindowPictureAsShown(const UiControl* control) {
  HWND wnd = Native(control);
  if (!wnd) return {};
  rtl::ForeignCodeScope foreign;
  RECT r;
  GetWindowRect(wnd, &r);
  return Copied(wnd, GetWindowDC(wnd), r.right - r.left, r.bottom - r.top);
}

// Repaints the client area and, through RDW_FRAME, the frame before taking the same copy as
// WindowPictureAsShown. Without a window both give an empty picture.
std::vector<std::uint32_t> WindowPictureRedrawn(const UiControl* control) {
  if (HWND wnd = Native(control)) {
    rtl::ForeignCodeScope foreign;
    RedrawWindow(wnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_UPDATENOW);
  }
  return WindowPictureAsShown(control);
}

namespace {

// EM_POSFROMCHAR: the client coordinates of character index (of the place
// after the text, for the text's length).
POINT PosFromChar(HWND wnd, LRESULT index) {
  const LRESULT at = SendMessageW(wnd, EM_POSFROMCHAR, static_cast<WPARAM>(index), 0);
  // The two coordinates are signed 16-bit halves. Going through short keeps places scrolled out of
  // view negative: 0xFFF0 becomes -16, not 65520.
  return {static_cast<short>(LOWORD(at)), static_cast<short>(HIWORD(at))};
}

}  // namespace

// True if the memo's last line is shown at its full height. The bottom is taken from the start of
// the line after it, so the text has to end with a line break; otherwise EM_LINEINDEX gives -1 for
// next and the answer is false.
bool LastLineInView(const forms::TMemo* memo) {
  HWND wnd = Native(memo);
  const int last = memo->Lines->Count() - 1;
  if (!wnd || last < 0) return false;
  rtl::ForeignCodeScope foreign;
  const LRESULT start = SendMessageW(wnd, EM_LINEINDEX, static_cast<WPARAM>(last), 0);
  const LRESULT next = SendMessageW(wnd, EM_LINEINDEX, static_cast<WPARAM>(last + 1), 0);
  const POINT top = PosFromChar(wnd, start), bottom = PosFromChar(wnd, next);  // the next line's top
  RECT shown;  // the client area: what the control shows of its text
  GetClientRect(wnd, &shown);
  // With a client area from 0 to 100, a line from 84 to 100 is in view and one from 85 to 101 is
  // not.
  return start >= 0 && next > start && top.y >= shown.top && bottom.y > top.y && bottom.y <= shown.bottom;
}

std::vector<Span> FieldSpans(const forms::TMemo* memo, int index) {
  HWND Wnd = Native(memo);
  if (!Wnd) return {};
  rtl::ForeignCodeScope foreign;
  // Rejects lines past the end. The index should not be negative: EM_LINEINDEX takes -1 as the
  // line with the caret.
  if (index >= SendMessageW(Wnd, EM_GETLINECOUNT, 0, 0)) return {};
  const LRESULT Start = SendMessageW(Wnd, EM_LINEINDEX, static_cast<WPARAM>(index), 0);
  if (Start < 0) return {};
  const std::string line = memo->Lines->LineAt(index);
  const std::wstring text = std::wstring(line.begin(), line.end());  // the commands print ASCII
  // The x of the place before character At of the line (the place after its
  // last character included).
  auto x = [&](std::size_t at) { return static_cast<int>(PosFromChar(Wnd, Start + static_cast<LRESULT>(at)).x); };
  // Spans are measured from the start of the line, so the margin and the horizontal scroll
  // position cancel out.
  const int origin = x(0);
  std::vector<Span> spans;
  // The <= gives a field after a closing tab its own empty span. For "a" and a tab (size 2) the
  // fields are 0 to 1 and 2 to 2; then from is 3 and the loop ends.
  for (std::size_t from = 0; from <= text.size();) {
    std::size_t tab = text.find(L'\t', from);
    if (tab == std::wstring::npos) tab = text.size();
    spans.push_back({x(from) - origin, x(tab) - origin});
    from = tab + 1;
  }
  return spans;
}

UiControl* FocusedControl(const forms::TForm* form) {
  HWND focus = GetFocus();
  if (!focus || !form) return nullptr;
  // Only the form's own controls are compared, so focus in another window of the thread gives
  // null.
  for (int i = 0; i < form->ControlCount(); ++i)
    if (Native(form->Controls(i)) == focus) return form->Controls(i);
  return nullptr;
}

// A message box holds its caller until it is closed, so this has to be called from inside the
// box's loop, for instance by an action given to PostToEventLoop.
std::optional<std::string> OpenMessageBoxText() {
  HWND box = nullptr;
  EnumThreadWindows(GetCurrentThreadId(), FindMessageBox, reinterpret_cast<LPARAM>(&box));
  if (!box) return std::nullopt;
  return Narrow(WindowText(GetDlgItem(box, 0xFFFF)));  // a message box's text control
}

std::string DefaultMessageBoxCaption() {
  wchar_t path[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring name = path;
  // Keeps what follows the last separator. If there is none, npos + 1 wraps to 0 and nothing is
  // erased.
  name.erase(0, name.find_last_of(L"\\/") + 1);
  name.erase(name.rfind(L'.'));
  return Narrow(name);
}

// The file version of the version record in the executable's resources.
std::string ShownProgramVersion() {
  HRSRC info = FindResourceW(nullptr, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(16) /* RT_VERSION */);
  if (!info) return {};
  const void* data = LockResource(LoadResource(nullptr, info));
  // VerQueryValue needs a writable copy.
  std::string copy(static_cast<const char*>(data), SizeofResource(nullptr, info));
  // VerQueryValue points this into copy, so copy must live until the numbers have been read.
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT size = 0;
  if (!VerQueryValueW(copy.data(), L"\\", reinterpret_cast<void**>(&fixed), &size) || !fixed) return {};
  return std::to_string(HIWORD(fixed->dwFileVersionMS)) + "." + std::to_string(LOWORD(fixed->dwFileVersionMS)) + "." +
         std::to_string(HIWORD(fixed->dwFileVersionLS)) + "." + std::to_string(LOWORD(fixed->dwFileVersionLS));
}

bool NativeApplicationExists() {
  WNDCLASSEXW Class{};
  Class.cbSize = sizeof Class;
  // Asks whether the form class is registered for this executable, which is the sign used here for
  // a running application; no window is needed.
  return GetClassInfoExW(GetModuleHandleW(nullptr), kFormClass, &Class) != FALSE;
}

bool WaitUntilShown(const forms::TForm* form) {
  rtl::ForeignCodeScope foreign;
  HWND wnd = Native(form);
  if (!wnd) return false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // Polls for up to five seconds. Messages have to be run meanwhile, as the window may need them
  // to appear.
  while (!IsWindowVisible(wnd) && std::chrono::steady_clock::now() < deadline) {
    Pump();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Paints at once if a part is still invalid, so the form has been drawn when the test goes on.
  UpdateWindow(wnd);
  Pump();
  return IsWindowVisible(wnd) != FALSE;
}

bool Activate(const forms::TForm* form) {
  rtl::ForeignCodeScope foreign;
  HWND wnd = Native(form);
  if (!wnd) return false;
  // Windows may refuse the foreground to a process that does not have it. The result therefore
  // checks only the active window of this thread.
  SetForegroundWindow(wnd);
  SetActiveWindow(wnd);
  Pump();
  return GetActiveWindow() == wnd;
}

void Click(const forms::TButton* button) {
  HWND wnd = Native(button);
  ASSERT_NE(wnd, nullptr) << (button ? button->Name() : "(null)");
  rtl::ForeignCodeScope foreign;
  RECT r;
  GetClientRect(wnd, &r);
  // Mouse messages carry client coordinates, here the middle: a button of 80 by 24 is clicked at
  // 40,12.
  const LPARAM middle = MAKELPARAM(r.right / 2, r.bottom / 2);
  // Both messages are queued before any is run, so the release is already waiting when the button
  // handles the press.
  PostMessageW(wnd, WM_LBUTTONDOWN, MK_LBUTTON, middle);
  PostMessageW(wnd, WM_LBUTTONUP, 0, middle);
  Pump();
}

void Press(Key k) {
  switch (k) {
    case Key::kTab: PostKey(VK_TAB, false); break;
    case Key::kEscape: PostKey(VK_ESCAPE, false); break;
    // The virtual-key code of a letter is its capital in ASCII, with or without Shift.
    case Key::kSelectAll: PostKey('A', true); break;
    case Key::kCopy: PostKey('C', true); break;
    case Key::kEnter: PostKey(VK_RETURN, false); break;
    case Key::kSpace: PostKey(VK_SPACE, false); break;
    case Key::kF2: PostKey(VK_F2, false); break;
  }
}

void TypeAtEnd(const forms::TMemo* memo, const std::string& text) {
  HWND wnd = Native(memo);
  ASSERT_NE(wnd, nullptr);
  rtl::ForeignCodeScope foreign;
  const LRESULT end = GetWindowTextLengthW(wnd);
  // Equal start and end put the caret after the text with nothing selected, so the characters are
  // added and replace nothing.
  SendMessageW(wnd, EM_SETSEL, static_cast<WPARAM>(end), end);
  // Posts characters instead of keys, so the text does not depend on the keyboard layout. The 1 is
  // the repeat count.
  for (wchar_t c : Widen(text)) PostMessageW(wnd, WM_CHAR, c, 1);
  Pump();
}

std::string ClipboardText() {
  std::string text;
  // Only one window can have the clipboard open at a time; if opening fails, the result is empty,
  // as for a clipboard without text.
  if (!OpenClipboard(nullptr)) return text;
  // The handle stays the clipboard's property: it is locked and unlocked here but not freed.
  if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
    if (const auto* w = static_cast<const wchar_t*>(GlobalLock(data))) {
      text = WithLf(w);
      GlobalUnlock(data);
    }
  }
  CloseClipboard();
  return text;
}

std::vector<std::uint32_t> ClipboardImage(int* width) {
  std::vector<std::uint32_t> pixels;
  *width = 0;
  if (!OpenClipboard(nullptr)) return pixels;
  if (HANDLE data = GetClipboardData(CF_DIB)) {
    if (const auto* header = static_cast<const BITMAPINFOHEADER*>(GlobalLock(data))) {
      // Only uncompressed pictures of 32 bits per pixel are read. Others leave the width at 0 and
      // the pixels empty.
      if (header->biBitCount == 32 && header->biCompression == BI_RGB) {
        const int w = header->biWidth, h = header->biHeight < 0 ? -header->biHeight : header->biHeight;
        // The pixels start right after the header, whose real size is in biSize because longer
        // headers exist.
        const auto* bits = reinterpret_cast<const std::uint32_t*>(reinterpret_cast<const char*>(header) + header->biSize);
        *width = w;
        for (int y = 0; y < h; ++y) {
          // With a positive height of 3, y 0 reads stored row 2 and y 2 reads row 0, so the result
          // has the top row first either way.
          const int row = header->biHeight < 0 ? y : h - 1 - y;  // a positive height: bottom row first
          for (int x = 0; x < w; ++x) pixels.push_back(bits[std::size_t(row) * w + x] & 0xFFFFFFu);
        }
      }
      GlobalUnlock(data);
    }
  }
  CloseClipboard();
  return pixels;
}

void ResizeByWindowSystem(const forms::TForm* form, int client_width, int client_height) {
  HWND wnd = Native(form);
  ASSERT_NE(wnd, nullptr);
  rtl::ForeignCodeScope foreign;
  RECT r{0, 0, client_width, client_height};
  // Grows the wanted client area by the frame. Left and top turn negative, so the size is taken as
  // a difference: -8,-31 to 308,208 is a window of 316 by 239 for a client area of 300 by 200.
  // FALSE means no menu bar.
  AdjustWindowRectEx(&r, Style(wnd), FALSE, static_cast<DWORD>(GetWindowLongPtrW(wnd, GWL_EXSTYLE)));
  SetWindowPos(wnd, nullptr, 0, 0, r.right - r.left, r.bottom - r.top, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  Pump();
}

void ClearNative(const forms::TMemo* memo) {
  HWND wnd = Native(memo);
  ASSERT_NE(wnd, nullptr);
  // Goes straight to the window, as if the text changed without the memo being asked.
  SetWindowTextW(wnd, L"");
}

int UndoSteps(const forms::TMemo* memo) {
  HWND wnd = Native(memo);
  // The edit control only tells whether it can undo, so the count is 0 or 1.
  return wnd && SendMessageW(wnd, EM_CANUNDO, 0, 0) != 0 ? 1 : 0;
}

void PostToEventLoop(std::function<void()> action) {
  Posted().push_back(std::move(action));
  // A timer without a window calls RunPosted from the thread's message loop, so the action waits
  // until that loop runs.
  SetTimer(nullptr, 0, 0, RunPosted);
}

std::vector<MenuItem> SystemMenu(const forms::TForm* form) {
  std::vector<MenuItem> items;
  HWND wnd = Native(form);
  if (!wnd) return items;
  rtl::ForeignCodeScope foreign;
  // FALSE gives the window's current menu; TRUE would reset it to the default one.
  HMENU menu = GetSystemMenu(wnd, FALSE);
  for (int i = 0, n = menu ? GetMenuItemCount(menu) : 0; i < n; ++i) {
    wchar_t text[256] = {};
    MENUITEMINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = MIIM_FTYPE | MIIM_ID | MIIM_STATE | MIIM_STRING;
    info.dwTypeData = text;
    // The call writes the text's length back into cch, so the structure is set up afresh for each
    // item. 255 leaves room for the null.
    info.cch = 255;
    // TRUE selects the item by position. Separators are left out, so an index into the result may
    // differ from the position in the menu.
    if (!GetMenuItemInfoW(menu, static_cast<UINT>(i), TRUE, &info) || (info.fType & MFT_SEPARATOR)) continue;
    items.push_back({Narrow(text), info.wID, !(info.fState & (MFS_DISABLED | MFS_GRAYED))});
  }
  return items;
}

// The id is one that SystemMenu reports for an item.
void ChooseFromSystemMenu(const forms::TForm* form, unsigned id) {
  HWND wnd = Native(form);
  ASSERT_NE(wnd, nullptr);
  PostMessageW(wnd, WM_SYSCOMMAND, id, 0);  // lParam 0: chosen with the keyboard
  Pump();
}

namespace {
struct Titled {
  std::wstring title;
  HWND found = nullptr;
};
// The title must match in full and the window must be visible; the first one found ends the
// search.
BOOL CALLBACK FindTitled(HWND wnd, LPARAM l) {
  auto* t = reinterpret_cast<Titled*>(l);
  if (IsWindowVisible(wnd) && WindowText(wnd) == t->title) {
    t->found = wnd;
    return FALSE;
  }
  return TRUE;
}
}  // namespace

// Reads the icons of the window's class, not ones set on the window itself. If no window has the
// title, large and small are left untouched.
bool ClassIconOfWindowTitled(const std::string& title, bool& large, bool& small) {
  Titled t{Widen(title)};
  EnumThreadWindows(GetCurrentThreadId(), FindTitled, reinterpret_cast<LPARAM>(&t));
  if (!t.found) return false;
  large = GetClassLongPtrW(t.found, GCLP_HICON) != 0;
  small = GetClassLongPtrW(t.found, GCLP_HICONSM) != 0;
  return true;
}

Rect WorkArea() {
  RECT r{};
  // This is the primary monitor's area without the taskbar.
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &r, 0);
  return {r.left, r.top, r.right - r.left, r.bottom - r.top};
}

bool CloseWindowTitled(const std::string& title) {
  Titled t{Widen(title)};
  EnumThreadWindows(GetCurrentThreadId(), FindTitled, reinterpret_cast<LPARAM>(&t));
  if (!t.found) return false;
  // Sent, not posted, so the window has handled it before the queue is run. True means a window
  // was found, even if it chose to stay open.
  SendMessageW(t.found, WM_CLOSE, 0, 0);
  Pump();
  return true;
}

namespace {
HWND WindowTitled(const std::string& title) {
  Titled t{Widen(title)};
  EnumThreadWindows(GetCurrentThreadId(), FindTitled, reinterpret_cast<LPARAM>(&t));
  return t.found;
}
}  // namespace

// Sends any message and drops its result; the return value tells only whether the window was
// found.
bool SendToWindowTitled(const std::string& title, unsigned message, std::uintptr_t w, std::intptr_t l) {
  HWND wnd = WindowTitled(title);
  if (!wnd) return false;
  rtl::ForeignCodeScope foreign;
  SendMessageW(wnd, message, static_cast<WPARAM>(w), static_cast<LPARAM>(l));
  Pump();
  return true;
}

// Works like ResizeByWindowSystem but finds the window by title, so it needs no UiControl.
bool ResizeWindowTitled(const std::string& title, int client_width, int client_height) {
  HWND wnd = WindowTitled(title);
  if (!wnd) return false;
  rtl::ForeignCodeScope foreign;
  RECT r{0, 0, client_width, client_height};
  AdjustWindowRectEx(&r, Style(wnd), FALSE, static_cast<DWORD>(GetWindowLongPtrW(wnd, GWL_EXSTYLE)));
  SetWindowPos(wnd, nullptr, 0, 0, r.right - r.left, r.bottom - r.top, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  Pump();
  return true;
}

std::optional<ScrollPositions> ScrollPositionsOfWindowTitled(const std::string& title) {
  HWND wnd = WindowTitled(title);
  if (!wnd) return std::nullopt;
  rtl::ForeignCodeScope foreign;
  ScrollPositions p;
  for (const int bar : {SB_HORZ, SB_VERT}) {
    SCROLLINFO info{};
    info.cbSize = sizeof info;
    info.fMask = SIF_ALL;
    GetScrollInfo(wnd, bar, &info);
    // The furthest position a scroll bar can reach is less than nMax by the page: nMax 99 with a
    // page of 40 gives 60. A page of 120 would give -20, which becomes 0 because there is nothing
    // to scroll.
    const int most = std::max(0, info.nMax - static_cast<int>(info.nPage) + 1);
    (bar == SB_HORZ ? p.x : p.y) = info.nPos;
    (bar == SB_HORZ ? p.most_x : p.most_y) = most;
  }
  return p;
}

}  // namespace window_test
