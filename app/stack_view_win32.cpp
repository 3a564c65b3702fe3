// The stack view drawn with GDI: a top-level window that paints the picture
// of the model (LayOutStackView) into a bitmap and copies it to the screen.
// The window system runs on its side of the floating-point boundary
// (rtl/runtime.h), and calls the program only through CallProgram.
#include <windows.h>
#include <windowsx.h>
#include <commdlg.h>
#include <wincodec.h>
#include <wrl/client.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "app/stack_view.h"
#include "forms/backend_win32.h"
#include "forms/forms.h"
#include "rtl/runtime.h"

namespace {

// Turns the model's shapes into a GDI window and a PNG file, both through one renderer. A paint
// message fetches the picture from the single StackView, draws it into an off-screen bitmap and
// copies the scrolled part to the window; saving runs the same drawing without a target and hands
// the pixels to the encoder. The scroll bars hold the picture's offset, so resizing, scrolling and
// a new model come down to setting the bars and invalidating the window. Show creates the window
// and keeps its handle for the other methods. Layout and measuring of the program's own are done
// before a ForeignCodeScope opens, or inside CallProgram when a window message starts them.
constexpr wchar_t kViewClass[] = L"alloca64.StackView";
constexpr DWORD kViewStyle = WS_OVERLAPPEDWINDOW | WS_HSCROLL | WS_VSCROLL;

using forms::win32::Widen;

// Tahoma, 11 pixels high: the one font the view measures and draws its texts
// with, made once.
HFONT ViewFont() {
  static const HFONT font = CreateFontW(-11, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                                        OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                                        VARIABLE_PITCH | FF_SWISS, L"Tahoma");
  return font;
}

// The window's outer size for a client area of Size.
SIZE FrameFor(StackViewSize size) {
  RECT r{0, 0, size.width, size.height};
  // The rectangle grows outwards from (0, 0), so left and top come back negative and the size is
  // the difference. Scroll bars are not counted by this call. A size of {0, 0} gives the
  // decoration alone.
  AdjustWindowRectEx(&r, kViewStyle, FALSE, 0);
  return {r.right - r.left, r.bottom - r.top};
}

// Draws shapes into a bitmap of Width x Height; returns its pixels
// (0x00RRGGBB), and copies the part at Scroll of the client area's size
// Client to target when given.
std::vector<std::uint32_t> Render(const std::vector<StackShape>& shapes, int width, int height, HDC target,
                                  POINT scroll = {}, SIZE client = {}) {
  rtl::ForeignCodeScope foreign;
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HDC dc = CreateCompatibleDC(target);
  HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  std::vector<std::uint32_t> pixels;
  if (!bitmap || !bits) {
    DeleteDC(dc);
    return pixels;
  }
  const HGDIOBJ old_bitmap = SelectObject(dc, bitmap);
  const HGDIOBJ old_font = SelectObject(dc, ViewFont());
  SetBkMode(dc, TRANSPARENT);
  for (const StackShape& s : shapes) {
    RECT r{s.x, s.y, s.x + s.width, s.y + s.height};
    switch (s.kind) {
      case StackShape::Category::kBox: {
        HBRUSH brush = CreateSolidBrush(s.color);
        FillRect(dc, &r, brush);
        DeleteObject(brush);
        if (s.band >= 0 && !s.whole) FrameRect(dc, &r, static_cast<HBRUSH>(GetStockObject(DKGRAY_BRUSH)));
        break;
      }
      case StackShape::Category::kLine: {
        HPEN pen = CreatePen(PS_SOLID, 1, s.color);
        const HGDIOBJ old_pen = SelectObject(dc, pen);
        MoveToEx(dc, s.x, s.y, nullptr);
        LineTo(dc, s.x + s.width, s.y + s.height);
        SelectObject(dc, old_pen);
        DeleteObject(pen);
        break;
      }
      case StackShape::Category::kText: {
        SetTextColor(dc, s.color);
        const std::wstring text = Widen(s.text);
        DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &r,
                  DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX | DT_NOCLIP);
        break;
      }
    }
  }
  GdiFlush();
  const auto* source = static_cast<const std::uint32_t*>(bits);
  pixels.assign(source, source + std::size_t(width) * std::size_t(height));
  for (std::uint32_t& p : pixels) p &= 0xFFFFFFu;
  if (target) {
    // Beyond a picture smaller than the client area (never: it is laid out
    // at least at the client area's size), white.
    PatBlt(target, 0, 0, client.cx, client.cy, WHITENESS);
    BitBlt(target, 0, 0, std::min<int>(width, client.cx), std::min<int>(height, client.cy), dc, scroll.x, scroll.y,
           SRCCOPY);
  }
  SelectObject(dc, old_font);
  SelectObject(dc, old_bitmap);
  DeleteObject(bitmap);
  DeleteDC(dc);
  return pixels;
}

// The scroll bars follow the picture's least size against the client area;
// their positions are the picture's offset.
void UpdateScrollBars(HWND wnd) {
  RECT client;
  GetClientRect(wnd, &client);
  StackViewSize least;
  // Callers are on the window system's side of the boundary here, so the program's measuring has
  // to go through CallProgram.
  forms::CallProgram(nullptr, [&] { least = LeastStackViewSize(StackView::Instance().Model(), StackView::TextWidth); });
  SCROLLINFO info{};
  info.cbSize = sizeof info;
  info.fMask = SIF_RANGE | SIF_PAGE;
  // The maximum is inclusive, and the furthest position is nMax - nPage + 1: a picture 900 wide in
  // a client area of 700 gives 899 and a page of 700, thus positions 0 to 200. When the picture
  // fits, the range equals the page and the system hides the bar. The position is not in the mask,
  // so it is kept, as far as the new range allows.
  info.nMax = std::max<int>(least.width, client.right) - 1;
  info.nPage = static_cast<UINT>(client.right);
  SetScrollInfo(wnd, SB_HORZ, &info, TRUE);
  info.nMax = std::max<int>(least.height, client.bottom) - 1;
  info.nPage = static_cast<UINT>(client.bottom);
  SetScrollInfo(wnd, SB_VERT, &info, TRUE);
}

// Positions are in pixels, so they serve directly as the source offset of the copy in Render.
POINT ScrollPosition(HWND wnd) { return {GetScrollPos(wnd, SB_HORZ), GetScrollPos(wnd, SB_VERT)}; }

// Moves one bar by a request and repaints. The horizontal requests have the same values as the
// vertical ones (SB_LINELEFT is SB_LINEUP), so one switch serves both bars; line is the step in
// pixels, and a page is the client area's extent.
void Scroll(HWND wnd, int bar, WORD request, int line) {
  SCROLLINFO info{};
  info.cbSize = sizeof info;
  info.fMask = SIF_ALL;
  GetScrollInfo(wnd, bar, &info);
  int at = info.nPos;
  switch (request) {
    case SB_LINEUP: at -= line; break;
    case SB_LINEDOWN: at += line; break;
    case SB_PAGEUP: at -= static_cast<int>(info.nPage); break;
    case SB_PAGEDOWN: at += static_cast<int>(info.nPage); break;
    case SB_THUMBTRACK:
    // The tracked position is read from the bar in 32 bits; the one in the message has only 16.
    case SB_THUMBPOSITION: at = info.nTrackPos; break;
    case SB_TOP: at = info.nMin; break;
    case SB_BOTTOM: at = info.nMax; break;
    default: return;
  }
  info.fMask = SIF_POS;
  info.nPos = at;
  // The new position may be out of range; the system limits it. With positions 0 to 200, a page of
  // 700 down from 180 asks for 880 and ends at 200, and SB_BOTTOM relies on this too.
  SetScrollInfo(wnd, bar, &info, TRUE);
  InvalidateRect(wnd, nullptr, FALSE);
}

// The commands of the view's context menu.
constexpr UINT kCopyCommand = 1, kSaveCommand = 2;

bool Ctrl() { return GetKeyState(VK_CONTROL) < 0; }

StackViewRect ToRect(const RECT& r) { return {r.left, r.top, r.right - r.left, r.bottom - r.top}; }

LRESULT CALLBACK ViewProc(HWND wnd, UINT msg, WPARAM w, LPARAM l) {
  if (msg == WM_PAINT) {
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(wnd, &paint);
    RECT client;
    GetClientRect(wnd, &client);
    std::vector<StackShape> shapes;
    StackViewSize size;
    forms::CallProgram(nullptr, [&] {
      size = StackView::Instance().PictureSize();
      shapes = StackView::Instance().Picture();
    });
    Render(shapes, size.width, size.height, dc, ScrollPosition(wnd), {client.right, client.bottom});
    EndPaint(wnd, &paint);
    return 0;
  }
  if (msg == WM_GETMINMAXINFO) {
    auto* info = reinterpret_cast<MINMAXINFO*>(l);
    const SIZE least = FrameFor({200, 120});
    info->ptMinTrackSize = {least.cx, least.cy};
    return 0;
  }
  if (msg == WM_ERASEBKGND) return 1;
  if (msg == WM_SIZE) {
    UpdateScrollBars(wnd);
    InvalidateRect(wnd, nullptr, FALSE);
  }
  if (msg == WM_HSCROLL || msg == WM_VSCROLL) {
    Scroll(wnd, msg == WM_HSCROLL ? SB_HORZ : SB_VERT, LOWORD(w), 3 * kStackViewLine);
    return 0;
  }
  // The wheel scrolls up and down, sideways with Shift; the tilt wheel
  // sideways (its positive delta is to the right).
  if (msg == WM_MOUSEWHEEL) {
    const bool up = GET_WHEEL_DELTA_WPARAM(w) > 0;
    Scroll(wnd, GET_KEYSTATE_WPARAM(w) & MK_SHIFT ? SB_HORZ : SB_VERT, up ? SB_LINEUP : SB_LINEDOWN, 3 * kStackViewLine);
    return 0;
  }
  if (msg == WM_MOUSEHWHEEL) {
    Scroll(wnd, SB_HORZ, GET_WHEEL_DELTA_WPARAM(w) > 0 ? SB_LINEDOWN : SB_LINEUP, 3 * kStackViewLine);
    return 0;
  }
  if (msg == WM_CONTEXTMENU) {
    HMENU menu = CreatePopupMenu();
    AppendMenuW(menu, MF_STRING, kCopyCommand, L"&Copy\tCtrl+C");
    AppendMenuW(menu, MF_STRING, kSaveCommand, L"&Save As...\tCtrl+S");
    POINT at{GET_X_LPARAM(l), GET_Y_LPARAM(l)};
    if (at.x == -1 && at.y == -1) {  // from the keyboard: at the window's corner
      at = {0, 0};
      ClientToScreen(wnd, &at);
    }
    const UINT chosen = TrackPopupMenu(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON, at.x, at.y, 0, wnd, nullptr);
    DestroyMenu(menu);
    if (chosen) PostMessageW(wnd, WM_COMMAND, chosen, 0);
    return 0;
  }
  if (msg == WM_COMMAND && (LOWORD(w) == kCopyCommand || LOWORD(w) == kSaveCommand)) {
    const bool copy = LOWORD(w) == kCopyCommand;
    forms::CallProgram(nullptr, [copy] {
      if (copy) StackView::Instance().CopyToClipboard();
      else StackView::Instance().SaveAs();
    });
    return 0;
  }
  if (msg == WM_CLOSE) {
    RECT r;
    GetWindowRect(wnd, &r);
    const StackViewRect frame = ToRect(r);
    forms::CallProgram(nullptr, [&] { StackView::Instance().Closing(frame, 0); });
  }
  if (msg == WM_KEYDOWN) {
    switch (w) {
      case VK_ESCAPE: PostMessageW(wnd, WM_CLOSE, 0, 0); return 0;
      case VK_UP: Scroll(wnd, SB_VERT, SB_LINEUP, kStackViewLine); return 0;
      case VK_DOWN: Scroll(wnd, SB_VERT, SB_LINEDOWN, kStackViewLine); return 0;
      case VK_PRIOR: Scroll(wnd, SB_VERT, SB_PAGEUP, 0); return 0;
      case VK_NEXT: Scroll(wnd, SB_VERT, SB_PAGEDOWN, 0); return 0;
      case VK_LEFT: Scroll(wnd, SB_HORZ, SB_LINEUP, kStackViewLine); return 0;
      case VK_RIGHT: Scroll(wnd, SB_HORZ, SB_LINEDOWN, kStackViewLine); return 0;
      // Home and End: the picture's left and right edge, with Ctrl its top
      // and bottom.
      case VK_HOME: Scroll(wnd, Ctrl() ? SB_VERT : SB_HORZ, SB_TOP, 0); return 0;
      case VK_END: Scroll(wnd, Ctrl() ? SB_VERT : SB_HORZ, SB_BOTTOM, 0); return 0;
      case 'C':
        if (Ctrl()) PostMessageW(wnd, WM_COMMAND, kCopyCommand, 0);
        return 0;
      case 'S':
        if (Ctrl()) PostMessageW(wnd, WM_COMMAND, kSaveCommand, 0);
        return 0;
      default: break;
    }
  }
  return DefWindowProcW(wnd, msg, w, l);
}

// The main window: this thread's top-level window of the main form.
HWND MainWindow() {
  struct WindowSearch {
    HWND found = nullptr;
  } find;
  // The callback can capture nothing, so the result travels through the LPARAM. FALSE ends the
  // enumeration at the first match; without one, found stays null.
  EnumThreadWindows(
      GetCurrentThreadId(),
      [](HWND wnd, LPARAM data) -> BOOL {
        if (forms::application && forms::win32::ControlOf(wnd) == forms::application->MainForm()) {
          reinterpret_cast<WindowSearch*>(data)->found = wnd;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&find));
  return find.found;
}

// The available area of the screen the main window is on.
RECT WorkArea(HWND main) {
  MONITORINFO info{};
  info.cbSize = sizeof info;
  // Without a main window the flag selects the primary screen. Should both queries fail, the huge
  // rectangle remains and limits nothing.
  if (GetMonitorInfoW(MonitorFromWindow(main, MONITOR_DEFAULTTOPRIMARY), &info)) return info.rcWork;
  RECT r{0, 0, 1 << 20, 1 << 20};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &r, 0);
  return r;
}

// The main window's frame and its buttons (its children of the class
// BUTTON) on the screen, and the available area.
StackViewPlaces Places(HWND main) {
  StackViewPlaces where;
  where.area = ToRect(WorkArea(main));
  if (!main) return where;
  RECT frame;
  GetWindowRect(main, &frame);
  where.main = ToRect(frame);
  RECT buttons{};
  EnumChildWindows(
      main,
      [](HWND child, LPARAM data) -> BOOL {
        wchar_t name[16];
        RECT r;
        if (GetClassNameW(child, name, 16) && lstrcmpiW(name, L"BUTTON") == 0 && IsWindowVisible(child) &&
            GetWindowRect(child, &r))
          UnionRect(reinterpret_cast<RECT*>(data), reinterpret_cast<RECT*>(data), &r);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&buttons));
  where.buttons = ToRect(buttons);
  return where;
}

}  // namespace

struct StackView::NativeParts {
  // Set by Show and not cleared when the window is closed, which is why a non-null handle alone
  // does not prove that the window exists.
  HWND wnd = nullptr;
};

int StackView::TextWidth(const std::string& text) {
  rtl::ForeignCodeScope foreign;
  // A memory context kept for the program's lifetime, with the same font that Render selects, so
  // that measured and drawn widths agree.
  static const HDC dc = [] {
    HDC memory = CreateCompatibleDC(nullptr);
    SelectObject(memory, ViewFont());
    return memory;
  }();
  const std::wstring wide = ::Widen(text);
  SIZE size{};
  GetTextExtentPoint32W(dc, wide.c_str(), static_cast<int>(wide.size()), &size);
  return size.cx;
}

// The picture is never laid out smaller than the model's least size; the
// window grows towards it as far as the screen's available area allows,
// clear of the main window's buttons. A window the user has sized keeps its
// size: the picture scrolls.
void StackView::Redraw() {
  if (native_ && native_->wnd) {
    const StackViewSize least = LeastStackViewSize(model_, TextWidth);
    const StackViewSize now = ClientSize();
    if (!kept_ && (now.width < least.width || now.height < least.height)) {
      StackViewPlaces where;
      RECT frame;
      {
        rtl::ForeignCodeScope foreign;
        where = Places(MainWindow());
        GetWindowRect(native_->wnd, &frame);
      }
      const SIZE wanted = FrameFor({std::max(now.width, least.width), std::max(now.height, least.height)});
      const StackViewRect at = GrowStackView(ToRect(frame), where, {wanted.cx, wanted.cy});
      placed_ = at;
      rtl::ForeignCodeScope foreign;
      SetWindowPos(native_->wnd, nullptr, at.left, at.top, at.width, at.height, SWP_NOZORDER | SWP_NOACTIVATE);
    }
    rtl::ForeignCodeScope foreign;
    UpdateScrollBars(native_->wnd);
    InvalidateRect(native_->wnd, nullptr, FALSE);
  }
}

// Opened where the user last left it (pushed inside the screen's available
// area), else beside the main window, clear of its buttons and no larger
// than the area; owned by the main window, so that it is minimised with it
// and stays in front of it; shown again, restored from minimised, when it is
// open.
void StackView::Show() {
  if (!native_) native_ = new NativeParts;
  if (use_settings_ && !loaded_) {
    loaded_ = true;
    if (!kept_) kept_ = LoadPlace();
  }
  Update();
  if (!native_->wnd || !IsWindow(native_->wnd)) {
    HWND main;
    StackViewPlaces where;
    {
      rtl::ForeignCodeScope foreign;
      main = MainWindow();
      where = Places(main);
    }
    StackViewRect at;
    if (kept_) {
      at = KeepInside(*kept_, where.area);
    } else {
      const SIZE decoration = FrameFor({0, 0});
      const StackViewSize client = OpeningSize({where.area.width - decoration.cx, where.area.height - decoration.cy});
      const StackViewSize least = LeastStackViewSize(model_, TextWidth);
      SIZE frame = FrameFor(client);
      // A picture wider than the client area takes a horizontal scroll bar
      // from its height (and a taller one a vertical bar from its width).
      if (client.width < least.width) frame.cy += GetSystemMetrics(SM_CYHSCROLL);
      if (client.height < least.height) frame.cx += GetSystemMetrics(SM_CXVSCROLL);
      at = PlaceStackView(where, {frame.cx, frame.cy});
    }
    placed_ = at;
    rtl::ForeignCodeScope foreign;
    WNDCLASSEXW c{};
    c.cbSize = sizeof c;
    if (!GetClassInfoExW(GetModuleHandleW(nullptr), kViewClass, &c)) {
      c.lpfnWndProc = ViewProc;
      c.hInstance = GetModuleHandleW(nullptr);
      c.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
      // The executable's main icon, as the main window's.
      c.hIcon = static_cast<HICON>(LoadImageW(c.hInstance, L"MAINICON", IMAGE_ICON, GetSystemMetrics(SM_CXICON),
                                              GetSystemMetrics(SM_CYICON), LR_DEFAULTCOLOR));
      c.hIconSm = static_cast<HICON>(LoadImageW(c.hInstance, L"MAINICON", IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                                                GetSystemMetrics(SM_CYSMICON), LR_DEFAULTCOLOR));
      if (!c.hIcon) c.hIcon = LoadIconW(nullptr, reinterpret_cast<LPCWSTR>(IDI_APPLICATION));
      c.lpszClassName = kViewClass;
      RegisterClassExW(&c);
    }
    native_->wnd = CreateWindowExW(0, kViewClass, L"64-bit _alloca: the stack", kViewStyle, at.left, at.top, at.width,
                                   at.height, main, nullptr, GetModuleHandleW(nullptr), nullptr);
    if (native_->wnd) UpdateScrollBars(native_->wnd);
  }
  rtl::ForeignCodeScope foreign;
  if (native_->wnd) {
    ShowWindow(native_->wnd, IsIconic(native_->wnd) ? SW_RESTORE : SW_SHOW);
    SetForegroundWindow(native_->wnd);
    UpdateWindow(native_->wnd);
  }
}

bool StackView::Visible() const {
  rtl::ForeignCodeScope foreign;
  // A minimised window still counts as visible here.
  return native_ && native_->wnd && IsWindowVisible(native_->wnd);
}

StackViewRect StackView::FrameRect() const {
  if (!native_ || !native_->wnd || !IsWindow(native_->wnd)) return {};
  rtl::ForeignCodeScope foreign;
  RECT r;
  GetWindowRect(native_->wnd, &r);
  return ToRect(r);
}

StackViewSize StackView::ClientSize() const {
  if (native_ && native_->wnd && IsWindow(native_->wnd)) {
    rtl::ForeignCodeScope foreign;
    RECT client;
    GetClientRect(native_->wnd, &client);
    return {client.right, client.bottom};
  }
  return OpeningSize();
}

// The picture as a PNG file, encoded by the system's imaging component
// (WIC): the rendered pixels (0x00RRGGBB, that is B, G, R, 0 in memory) are
// its 32-bit BGR format.
bool StackView::SaveToPNG(const std::string& path) const {
  using Microsoft::WRL::ComPtr;
  const StackViewSize size = PictureSize();
  std::vector<std::uint32_t> pixels = Render(Picture(), size.width, size.height, nullptr);
  if (size.width <= 0 || size.height <= 0) return false;
  rtl::ForeignCodeScope foreign;
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  // RPC_E_CHANGED_MODE means the thread already runs COM in another mode, which is good enough to
  // go on. Such a call must not be balanced by CoUninitialize, so com is kept apart from hr.
  HRESULT hr = com == RPC_E_CHANGED_MODE ? S_OK : com;
  {
    // The inner block releases these pointers before CoUninitialize. Each step runs only if those
    // before it succeeded, so hr ends as the first failure.
    ComPtr<IWICImagingFactory> factory;
    ComPtr<IWICStream> stream;
    ComPtr<IWICBitmapEncoder> encoder;
    ComPtr<IWICBitmapFrameEncode> frame;
    WICPixelFormatGUID format = GUID_WICPixelFormat32bppBGR;
    // Bytes in a row: 760 pixels give 3040.
    const auto stride = static_cast<UINT>(size.width) * 4;
    if (SUCCEEDED(hr))
      hr = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&factory));
    if (SUCCEEDED(hr)) hr = factory->CreateStream(&stream);
    if (SUCCEEDED(hr)) hr = stream->InitializeFromFilename(Widen(path).c_str(), GENERIC_WRITE);
    if (SUCCEEDED(hr)) hr = factory->CreateEncoder(GUID_ContainerFormatPng, nullptr, &encoder);
    if (SUCCEEDED(hr)) hr = encoder->Initialize(stream.Get(), WICBitmapEncoderNoCache);
    if (SUCCEEDED(hr)) hr = encoder->CreateNewFrame(&frame, nullptr);
    if (SUCCEEDED(hr)) hr = frame->Initialize(nullptr);
    if (SUCCEEDED(hr)) hr = frame->SetSize(static_cast<UINT>(size.width), static_cast<UINT>(size.height));
    // The encoder writes back the format it will really use, hence the comparison that follows.
    if (SUCCEEDED(hr)) hr = frame->SetPixelFormat(&format);
    if (SUCCEEDED(hr) && format != GUID_WICPixelFormat32bppBGR) hr = E_FAIL;  // the encoder would convert nothing
    if (SUCCEEDED(hr))
      hr = frame->WritePixels(static_cast<UINT>(size.height), stride, stride * static_cast<UINT>(size.height),
                              reinterpret_cast<BYTE*>(pixels.data()));
    // The frame has to be committed before the encoder, which then completes the file.
    if (SUCCEEDED(hr)) hr = frame->Commit();
    if (SUCCEEDED(hr)) hr = encoder->Commit();
  }
  if (SUCCEEDED(com)) CoUninitialize();
  return SUCCEEDED(hr);
}

void StackView::CopyToClipboard() const {
  const StackViewSize size = PictureSize();
  std::vector<std::uint32_t> pixels = Render(Picture(), size.width, size.height, nullptr);
  const std::wstring text = forms::win32::WithCrLf(PictureText());
  if (pixels.empty()) return;
  rtl::ForeignCodeScope foreign;
  // The image as a device-independent bitmap, top row first, and the text.
  BITMAPINFOHEADER header{};
  header.biSize = sizeof header;
  header.biWidth = size.width;
  header.biHeight = -size.height;
  header.biPlanes = 1;
  header.biBitCount = 32;
  header.biCompression = BI_RGB;
  const std::size_t bytes = pixels.size() * sizeof pixels[0];
  HGLOBAL dib = GlobalAlloc(GMEM_MOVEABLE, sizeof header + bytes);
  HGLOBAL unicode = GlobalAlloc(GMEM_MOVEABLE, (text.size() + 1) * sizeof(wchar_t));
  if (dib) {
    auto* at = static_cast<unsigned char*>(GlobalLock(dib));
    std::memcpy(at, &header, sizeof header);
    std::memcpy(at + sizeof header, pixels.data(), bytes);
    GlobalUnlock(dib);
  }
  if (unicode) {
    auto* at = static_cast<wchar_t*>(GlobalLock(unicode));
    std::memcpy(at, text.c_str(), (text.size() + 1) * sizeof(wchar_t));
    GlobalUnlock(unicode);
  }
  if (OpenClipboard(native_ ? native_->wnd : nullptr)) {
    EmptyClipboard();
    if (dib && SetClipboardData(CF_DIB, dib)) dib = nullptr;
    if (unicode && SetClipboardData(CF_UNICODETEXT, unicode)) unicode = nullptr;
    CloseClipboard();
  }
  if (dib) GlobalFree(dib);
  if (unicode) GlobalFree(unicode);
}

bool StackView::SaveAs() const {
  wchar_t path[MAX_PATH] = L"stack.png";
  OPENFILENAMEW dialog{};
  dialog.lStructSize = sizeof dialog;
  dialog.hwndOwner = native_ ? native_->wnd : nullptr;
  dialog.lpstrFilter = L"PNG image (*.png)\0*.png\0";
  dialog.lpstrFile = path;
  dialog.nMaxFile = MAX_PATH;
  dialog.lpstrTitle = L"Save the stack view";
  dialog.lpstrDefExt = L"png";
  dialog.Flags = OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR;
  BOOL chosen;
  {
    rtl::ForeignCodeScope foreign;
    chosen = GetSaveFileNameW(&dialog);
    // The view has the keyboard again, also where the window manager would
    // give it to another window.
    if (dialog.hwndOwner) SetForegroundWindow(dialog.hwndOwner);
  }
  return chosen && SaveToPNG(forms::win32::Narrow(path, wcslen(path)));
}

// The kept place in the registry, under the program's key
// (HKEY_CURRENT_USER\Software\alloca64\StackView): the frame's left, top,
// width and height.
namespace {
constexpr wchar_t kPlaceKey[] = L"Software\\alloca64\\StackView";
constexpr const wchar_t* kPlaceValues[] = {L"Left", L"Top", L"Width", L"Height"};
}  // namespace

std::optional<StackViewRect> StackView::LoadPlace() {
  rtl::ForeignCodeScope foreign;
  DWORD v[4];
  for (int i = 0; i < 4; ++i) {
    DWORD size = sizeof v[i];
    if (RegGetValueW(HKEY_CURRENT_USER, kPlaceKey, kPlaceValues[i], RRF_RT_REG_DWORD, nullptr, &v[i], &size) !=
        ERROR_SUCCESS)
      return std::nullopt;
  }
  const StackViewRect r{static_cast<int>(v[0]), static_cast<int>(v[1]), static_cast<int>(v[2]), static_cast<int>(v[3])};
  if (r.width <= 0 || r.height <= 0) return std::nullopt;
  return r;
}

void StackView::StorePlace(const StackViewRect& frame) {
  rtl::ForeignCodeScope foreign;
  const int v[4] = {frame.left, frame.top, frame.width, frame.height};
  for (int i = 0; i < 4; ++i) {
    const DWORD value = static_cast<DWORD>(v[i]);
    RegSetKeyValueW(HKEY_CURRENT_USER, kPlaceKey, kPlaceValues[i], REG_DWORD, &value, sizeof value);
  }
}
