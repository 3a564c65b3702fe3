// The stack view drawn with GDI: a top-level window that paints the picture
// of the model (LayOutStackView) into a bitmap and copies it to the screen.
// The window system runs on its side of the floating-point boundary
// (rtl/sysutils.h), and calls the program only through CallProgram.
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/StackView.h"
#include "forms/backend_win32.h"
#include "forms/forms.h"
#include "rtl/sysutils.h"

namespace {

// Show registers the window class under this name the first time it opens the view. The class then
// stays registered for the life of the process, so a later opening finds it and skips the
// registration.
constexpr wchar_t kViewClass[] = L"alloca64.StackView";
// Both scroll bars belong to the style from the start. SetScrollInfo in UpdateScrollBars hides a
// bar while its page covers the whole range and brings it back when it does not.
constexpr DWORD kViewStyle = WS_OVERLAPPEDWINDOW | WS_HSCROLL | WS_VSCROLL;

std::wstring Wide(const std::string& S) { return std::wstring(S.begin(), S.end()); }  // the labels are ASCII

// Tahoma, 11 pixels high: the one font the view measures and draws its texts
// with, made once.
HFONT ViewFont() {
  // A negative height asks for the character height without the internal leading, where a positive
  // one would mean the cell height. The font stays selected in the measuring DC of TextWidth, so
  // it must never be deleted.
  static const HFONT Font = CreateFontW(-11, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                                        CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, VARIABLE_PITCH | FF_SWISS, L"Tahoma");
  return Font;
}

// The window's outer size for a client area of Size.
SIZE FrameFor(TStackViewSize Size) {
  RECT R{0, 0, Size.Width, Size.Height};
  // The rectangle grows outwards from the client area, so left and top become negative and only
  // the differences give the outer size. The call leaves room for caption and borders, but not for
  // scroll bars, even though the style names them.
  AdjustWindowRectEx(&R, kViewStyle, FALSE, 0);
  return {R.right - R.left, R.bottom - R.top};
}

// The scroll bars' size beside the client area.
SIZE ScrollBars() { return {GetSystemMetrics(SM_CXVSCROLL), GetSystemMetrics(SM_CYHSCROLL)}; }

// Draws Shapes into a bitmap of Width x Height; returns its pixels
// (0x00RRGGBB), and copies the part at Scroll of the client area's size
// Client to Target when given.
std::vector<std::uint32_t> Render(const std::vector<TStackShape>& Shapes, int Width, int Height, HDC Target,
                                  POINT Scroll = {}, SIZE Client = {}) {
  platform::TForeignCode Foreign;
  BITMAPINFO Info{};
  Info.bmiHeader.biSize = sizeof Info.bmiHeader;
  Info.bmiHeader.biWidth = Width;
  // A negative height makes the bitmap top-down: the first pixel in memory is the top left one, so
  // the rows can be copied out in reading order.
  Info.bmiHeader.biHeight = -Height;
  Info.bmiHeader.biPlanes = 1;
  Info.bmiHeader.biBitCount = 32;
  Info.bmiHeader.biCompression = BI_RGB;
  void* Bits = nullptr;
  HDC DC = CreateCompatibleDC(Target);
  HBITMAP Bitmap = CreateDIBSection(DC, &Info, DIB_RGB_COLORS, &Bits, nullptr, 0);
  std::vector<std::uint32_t> Pixels;
  // Without a bitmap the result is an empty vector and Target is left untouched, so a caller can
  // tell failure by the missing pixels.
  if (!Bitmap || !Bits) {
    DeleteDC(DC);
    return Pixels;
  }
  // The DC's original bitmap and font are kept, because a GDI object must not be deleted while it
  // is selected into a DC. They go back in before the bitmap is deleted at the end.
  const HGDIOBJ OldBitmap = SelectObject(DC, Bitmap);
  const HGDIOBJ OldFont = SelectObject(DC, ViewFont());
  SetBkMode(DC, TRANSPARENT);
  for (const TStackShape& S : Shapes) {
    RECT R{S.X, S.Y, S.X + S.Width, S.Y + S.Height};
    switch (S.Kind) {
      case TStackShape::TKind::Box: {
        // Colours are 0x00BBGGRR here, while the bitmap's pixels read as 0x00RRGGBB. A block's
        // 0x00D0A040 therefore comes back as 0x0040A0D0.
        HBRUSH Brush = CreateSolidBrush(S.Color);
        FillRect(DC, &R, Brush);
        DeleteObject(Brush);
        // Only bands in the run's column get an outline. In the whole-stack column a band may be
        // one pixel high, and a frame would hide its colour. The stock brush belongs to the system
        // and is not deleted.
        if (S.Band >= 0 && !S.Whole) FrameRect(DC, &R, static_cast<HBRUSH>(GetStockObject(DKGRAY_BRUSH)));
        break;
      }
      case TStackShape::TKind::Line: {
        HPEN Pen = CreatePen(PS_SOLID, 1, S.Color);
        const HGDIOBJ OldPen = SelectObject(DC, Pen);
        MoveToEx(DC, S.X, S.Y, nullptr);
        // Width and Height of a line are signed offsets to its end, not a size: a stroke of the
        // scale break has 3 and -6 and so rises to the right. LineTo leaves out the end pixel
        // itself.
        LineTo(DC, S.X + S.Width, S.Y + S.Height);
        SelectObject(DC, OldPen);
        DeleteObject(Pen);
        break;
      }
      case TStackShape::TKind::Text: {
        SetTextColor(DC, S.Color);
        const std::wstring Text = Wide(S.Text);
        // DT_VCENTER works only together with DT_SINGLELINE, and DT_NOPREFIX keeps an ampersand
        // from turning into an underline.
        DrawTextW(DC, Text.c_str(), static_cast<int>(Text.size()), &R, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX | DT_NOCLIP);
        break;
      }
    }
  }
  // GDI may batch its drawing calls, so they must be finished before the bitmap's memory is read
  // directly.
  GdiFlush();
  const auto* Source = static_cast<const std::uint32_t*>(Bits);
  // Rows of 32-bit pixels need no padding, so the bitmap is one run of Width * Height values. The
  // factors are widened first so that the product is not computed in int.
  Pixels.assign(Source, Source + std::size_t(Width) * std::size_t(Height));
  // GDI gives the top byte of a pixel no defined meaning, so it is cleared to keep the promised
  // 0x00RRGGBB form.
  for (std::uint32_t& P : Pixels) P &= 0xFFFFFFu;
  if (Target) {
    // Beyond a picture smaller than the client area (never: it is laid out
    // at least at the client area's size), white.
    PatBlt(Target, 0, 0, Client.cx, Client.cy, WHITENESS);
    // Scroll selects the picture's pixel that lands at the client area's top left. With a picture
    // 900 wide, a client area 600 wide and Scroll.x at 300, columns 300 to 899 are shown.
    BitBlt(Target, 0, 0, std::min<int>(Width, Client.cx), std::min<int>(Height, Client.cy), DC, Scroll.x, Scroll.y, SRCCOPY);
  }
  SelectObject(DC, OldFont);
  SelectObject(DC, OldBitmap);
  DeleteObject(Bitmap);
  DeleteDC(DC);
  return Pixels;
}

// The scroll bars follow the picture's least size against the client area;
// their positions are the picture's offset.
void UpdateScrollBars(HWND Wnd) {
  RECT Client;
  GetClientRect(Wnd, &Client);
  TStackViewSize Least;
  // Measuring the model is program code, and this function is also reached from the window
  // procedure, so the call crosses back over the boundary.
  platform::CallProgram(nullptr, [&] { Least = LeastStackViewSize(TStackView::Instance().Model(), TStackView::TextWidth); });
  SCROLLINFO Info{};
  Info.cbSize = sizeof Info;
  // The position is not in the mask, so it survives a resize; SetScrollInfo only pulls it back if
  // it no longer fits the new range.
  Info.fMask = SIF_RANGE | SIF_PAGE;
  // The range is inclusive, hence the - 1. A least width of 900 in a client area of 600 gives nMax
  // 899 and page 600, so the largest position is 899 - 600 + 1 = 300, exactly the hidden part.
  Info.nMax = std::max<int>(Least.Width, Client.right) - 1;
  Info.nPage = static_cast<UINT>(Client.right);
  SetScrollInfo(Wnd, SB_HORZ, &Info, TRUE);
  Info.nMax = std::max<int>(Least.Height, Client.bottom) - 1;
  Info.nPage = static_cast<UINT>(Client.bottom);
  SetScrollInfo(Wnd, SB_VERT, &Info, TRUE);
}

POINT ScrollPosition(HWND Wnd) { return {GetScrollPos(Wnd, SB_HORZ), GetScrollPos(Wnd, SB_VERT)}; }

// Handles both bars, since the horizontal request codes have the same values as the vertical ones.
// Line is the step in pixels for the line requests; the page requests take their step from the bar
// itself.
void Scroll(HWND Wnd, int Bar, WORD Request, int Line) {
  SCROLLINFO Info{};
  Info.cbSize = sizeof Info;
  Info.fMask = SIF_ALL;
  GetScrollInfo(Wnd, Bar, &Info);
  int At = Info.nPos;
  switch (Request) {
    case SB_LINEUP: At -= Line; break;
    case SB_LINEDOWN: At += Line; break;
    case SB_PAGEUP: At -= static_cast<int>(Info.nPage); break;
    case SB_PAGEDOWN: At += static_cast<int>(Info.nPage); break;
    case SB_THUMBTRACK:
    // nTrackPos holds the full 32-bit thumb position, where the scroll message itself carries only
    // 16 bits.
    case SB_THUMBPOSITION: At = Info.nTrackPos; break;
    case SB_TOP: At = Info.nMin; break;
    case SB_BOTTOM: At = Info.nMax; break;
    default: return;
  }
  Info.fMask = SIF_POS;
  Info.nPos = At;
  // At may lie outside the range here, as after a line up at 0 or with SB_BOTTOM. SetScrollInfo
  // limits it to the valid positions, and painting reads the limited value back through
  // ScrollPosition.
  SetScrollInfo(Wnd, Bar, &Info, TRUE);
  InvalidateRect(Wnd, nullptr, FALSE);
}

LRESULT CALLBACK ViewProc(HWND Wnd, UINT Msg, WPARAM W, LPARAM L) {
  if (Msg == WM_PAINT) {
    PAINTSTRUCT Paint;
    // BeginPaint also marks the window as painted; without the pair BeginPaint and EndPaint,
    // WM_PAINT would keep coming.
    HDC DC = BeginPaint(Wnd, &Paint);
    RECT Client;
    GetClientRect(Wnd, &Client);
    std::vector<TStackShape> Shapes;
    TStackViewSize Size;
    // The layout is made on the program's side and only the finished shapes go to GDI. Layout and
    // bitmap must use the same Size, which PictureSize keeps at least as large as the client area.
    platform::CallProgram(nullptr, [&] {
      Size = TStackView::Instance().PictureSize();
      Shapes = LayOutStackView(TStackView::Instance().Model(), Size.Width, Size.Height, TStackView::TextWidth);
    });
    Render(Shapes, Size.Width, Size.Height, DC, ScrollPosition(Wnd), {Client.right, Client.bottom});
    EndPaint(Wnd, &Paint);
    return 0;
  }
  if (Msg == WM_GETMINMAXINFO) {
    auto* Info = reinterpret_cast<MINMAXINFO*>(L);
    // This message can arrive while the window is still being created, so the answer rests on
    // constants alone and not on the model or the stored handle.
    const SIZE Least = FrameFor({200, 120});
    Info->ptMinTrackSize = {Least.cx, Least.cy};
    return 0;
  }
  // Render covers the whole client area, so reporting the background as erased avoids a flash of
  // background before each picture.
  if (Msg == WM_ERASEBKGND) return 1;
  if (Msg == WM_SIZE) {
    UpdateScrollBars(Wnd);
    InvalidateRect(Wnd, nullptr, FALSE);
  }
  if (Msg == WM_HSCROLL || Msg == WM_VSCROLL) {
    Scroll(Wnd, Msg == WM_HSCROLL ? SB_HORZ : SB_VERT, LOWORD(W), 3 * kStackViewLine);
    return 0;
  }
  if (Msg == WM_MOUSEWHEEL) {
    // Only the sign of the wheel's delta counts: each message moves three text lines, whatever the
    // size of the delta.
    Scroll(Wnd, SB_VERT, GET_WHEEL_DELTA_WPARAM(W) > 0 ? SB_LINEUP : SB_LINEDOWN, 3 * kStackViewLine);
    return 0;
  }
  if (Msg == WM_KEYDOWN) {
    switch (W) {
      // Posted rather than sent, so that this key message is done before the window goes. WM_CLOSE
      // then reaches DefWindowProcW, which destroys the window.
      case VK_ESCAPE: PostMessageW(Wnd, WM_CLOSE, 0, 0); return 0;
      case VK_UP: Scroll(Wnd, SB_VERT, SB_LINEUP, kStackViewLine); return 0;
      case VK_DOWN: Scroll(Wnd, SB_VERT, SB_LINEDOWN, kStackViewLine); return 0;
      case VK_PRIOR: Scroll(Wnd, SB_VERT, SB_PAGEUP, 0); return 0;
      case VK_NEXT: Scroll(Wnd, SB_VERT, SB_PAGEDOWN, 0); return 0;
      case VK_LEFT: Scroll(Wnd, SB_HORZ, SB_LINEUP, kStackViewLine); return 0;
      case VK_RIGHT: Scroll(Wnd, SB_HORZ, SB_LINEDOWN, kStackViewLine); return 0;
      default: break;
    }
  }
  return DefWindowProcW(Wnd, Msg, W, L);
}

// The main window: this thread's top-level window of the main form.
HWND MainWindow() {
  struct TFind {
    HWND Found = nullptr;
  } Find;
  // The callback captures nothing, as a Windows callback requires, and hands its result back
  // through the LPARAM. Returning FALSE ends the search at the first match; with no match the
  // result is null.
  EnumThreadWindows(
      GetCurrentThreadId(),
      [](HWND Wnd, LPARAM Data) -> BOOL {
        if (platform::Application && platform::win32::ControlOf(Wnd) == platform::Application->MainForm()) {
          reinterpret_cast<TFind*>(Data)->Found = Wnd;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&Find));
  return Find.Found;
}

TStackViewRect ToRect(const RECT& R) { return {R.left, R.top, R.right - R.left, R.bottom - R.top}; }

// The available area of the screen the main window is on.
RECT WorkArea(HWND Main) {
  MONITORINFO Info{};
  Info.cbSize = sizeof Info;
  // With Main null, MonitorFromWindow falls back to the primary monitor. On a monitor left of or
  // above the primary one the coordinates are negative, so callers must not take 0 as the area's
  // origin.
  if (GetMonitorInfoW(MonitorFromWindow(Main, MONITOR_DEFAULTTOPRIMARY), &Info)) return Info.rcWork;
  // The huge rectangle remains as the answer if the next call fails too, so that the size is then
  // in effect unlimited.
  RECT R{0, 0, 1 << 20, 1 << 20};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &R, 0);
  return R;
}

}  // namespace

// Closing the window does not reset the handle. Show, ClientSize and FrameRect therefore ask
// IsWindow before they rely on it.
struct TStackView::TNative {
  HWND Wnd = nullptr;
};

int TStackView::TextWidth(const std::string& Text) {
  platform::TForeignCode Foreign;
  // One memory DC with the font selected serves all measurements, since a layout measures many
  // texts. It is made on first use, after the boundary has been crossed.
  static const HDC DC = [] {
    HDC Memory = CreateCompatibleDC(nullptr);
    SelectObject(Memory, ViewFont());
    return Memory;
  }();
  const std::wstring Wide = ::Wide(Text);
  SIZE Size{};
  GetTextExtentPoint32W(DC, Wide.c_str(), static_cast<int>(Wide.size()), &Size);
  return Size.cx;
}

// The picture is never laid out smaller than the model's least size; the
// window grows towards it as far as the screen's available area allows.
void TStackView::Update() {
  FModel = BuildStackModel(scenarios::LastRun, scenarios::StackBoundsAt(scenarios::record::StackPointerNow()));
  if (FNative && FNative->Wnd) {
    const TStackViewSize Least = LeastStackViewSize(FModel, TextWidth);
    const TStackViewSize Now = ClientSize();
    // The boundary is crossed only now, because building the model and computing its least size
    // above are program code.
    platform::TForeignCode Foreign;
    if (Now.Width < Least.Width || Now.Height < Least.Height) {
      const RECT Area = WorkArea(FNative->Wnd);
      RECT Frame;
      GetWindowRect(FNative->Wnd, &Frame);
      const SIZE Wanted = FrameFor({std::max(Now.Width, Least.Width), std::max(Now.Height, Least.Height)});
      // The window grows but never shrinks. With a frame of 800, a wanted width of 1300 and an
      // area of 1200 it becomes 1200; a frame already 1400 wide stays 1400.
      const int Width = std::max<int>(Frame.right - Frame.left, std::min<int>(Wanted.cx, Area.right - Area.left));
      const int Height = std::max<int>(Frame.bottom - Frame.top, std::min<int>(Wanted.cy, Area.bottom - Area.top));
      // The inner max keeps the upper limit from falling below the lower one, which std::clamp
      // requires. In an area from 0 to 1200 a window 1400 wide would give -200, so the limit
      // becomes 0 and the left edge stays visible.
      const int Left = std::clamp<int>(Frame.left, Area.left, std::max<int>(Area.left, Area.right - Width));
      const int Top = std::clamp<int>(Frame.top, Area.top, std::max<int>(Area.top, Area.bottom - Height));
      SetWindowPos(FNative->Wnd, nullptr, Left, Top, Width, Height, SWP_NOZORDER | SWP_NOACTIVATE);
    }
    // Needed even when the size has not changed, since a new model can have another least size and
    // so another scroll range.
    UpdateScrollBars(FNative->Wnd);
    InvalidateRect(FNative->Wnd, nullptr, FALSE);
  }
}

// Opened beside the main window, no larger than the screen's available
// area; shown again, restored from minimised, when it is open.
void TStackView::Show() {
  if (!FNative) FNative = new TNative;
  // This comes first because OpeningSize below measures the model, which must already be that of
  // the last run.
  Update();
  if (!FNative->Wnd || !IsWindow(FNative->Wnd)) {
    HWND Main;
    RECT Area, MainFrame{};
    {
      // The guard ends with this block, so that OpeningSize and PlaceStackView run on the
      // program's side again.
      platform::TForeignCode Foreign;
      Main = MainWindow();
      Area = WorkArea(Main);
      if (Main) GetWindowRect(Main, &MainFrame);
    }
    // The outer size of an empty client area is just what caption and borders add; taking it off
    // the work area leaves the largest client area that fits.
    const SIZE Decoration = FrameFor({0, 0});
    const TStackViewSize Client = OpeningSize(
        {static_cast<int>(Area.right - Area.left - Decoration.cx), static_cast<int>(Area.bottom - Area.top - Decoration.cy)});
    const SIZE Frame = FrameFor(Client);
    // Without a main window MainFrame is all zero and overlaps nothing, so the first candidate
    // wins: the origin, moved into the work area if it lies outside.
    const TStackViewRect At = PlaceStackView(ToRect(MainFrame), {Frame.cx, Frame.cy}, ToRect(Area));
    platform::TForeignCode Foreign;
    WNDCLASSEXW C{};
    C.cbSize = sizeof C;
    // The call fails as long as the class is unknown, and that failure triggers the registration.
    // The fields not set below stay zero; without a background brush, painting is left to
    // ViewProc.
    if (!GetClassInfoExW(GetModuleHandleW(nullptr), kViewClass, &C)) {
      C.lpfnWndProc = ViewProc;
      C.hInstance = GetModuleHandleW(nullptr);
      C.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
      // The executable's main icon, as the main window's.
      C.hIcon = static_cast<HICON>(LoadImageW(C.hInstance, L"MAINICON", IMAGE_ICON, GetSystemMetrics(SM_CXICON),
                                              GetSystemMetrics(SM_CYICON), LR_DEFAULTCOLOR));
      C.hIconSm = static_cast<HICON>(LoadImageW(C.hInstance, L"MAINICON", IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                                                GetSystemMetrics(SM_CYSMICON), LR_DEFAULTCOLOR));
      if (!C.hIcon) C.hIcon = LoadIconW(nullptr, reinterpret_cast<LPCWSTR>(IDI_APPLICATION));
      C.lpszClassName = kViewClass;
      RegisterClassExW(&C);
    }
    // ViewProc already receives messages before this call returns and FNative->Wnd is set. The
    // window has no owner, so it can lie behind the main window.
    FNative->Wnd = CreateWindowExW(0, kViewClass, L"64-bit _alloca: the stack", kViewStyle, At.Left, At.Top, At.Width,
                                   At.Height, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    if (FNative->Wnd) UpdateScrollBars(FNative->Wnd);
  }
  platform::TForeignCode Foreign;
  if (FNative->Wnd) {
    ShowWindow(FNative->Wnd, IsIconic(FNative->Wnd) ? SW_RESTORE : SW_SHOW);
    SetForegroundWindow(FNative->Wnd);
    // Sends WM_PAINT at once instead of waiting for the message queue to run empty, so the picture
    // is there when Show returns.
    UpdateWindow(FNative->Wnd);
  }
}

bool TStackView::Visible() const {
  platform::TForeignCode Foreign;
  return FNative && FNative->Wnd && IsWindowVisible(FNative->Wnd);
}

TStackViewRect TStackView::FrameRect() const {
  if (!FNative || !FNative->Wnd || !IsWindow(FNative->Wnd)) return {};
  platform::TForeignCode Foreign;
  RECT R;
  GetWindowRect(FNative->Wnd, &R);
  return ToRect(R);
}

TStackViewSize TStackView::ClientSize() const {
  if (FNative && FNative->Wnd && IsWindow(FNative->Wnd)) {
    platform::TForeignCode Foreign;
    RECT Client;
    GetClientRect(FNative->Wnd, &Client);
    // A client rectangle starts at 0, 0, so right and bottom are its width and height.
    return {Client.right, Client.bottom};
  }
  // With no window open the opening size stands in, which lets PictureSize and SaveToPNG work
  // before the view was ever shown.
  return OpeningSize();
}

bool TStackView::SaveToPNG(const std::string& Path) const {
  const TStackViewSize Size = PictureSize();
  // The null Target makes Render draw off screen only. Picture lays out at PictureSize too, so
  // shapes and bitmap agree, and the saved image holds the whole picture, not just the part
  // scrolled into view.
  return WritePNG(Path, Size.Width, Size.Height, Render(Picture(), Size.Width, Size.Height, nullptr));
}
