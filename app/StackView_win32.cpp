// The stack view drawn with GDI: a top-level window that paints the picture
// of the model (LayOutStackView) into a bitmap and copies it to the screen.
// The window system runs on its side of the floating-point boundary
// (rtl/sysutils.h), and calls the program only through CallProgram.
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/StackView.h"
#include "forms/forms.h"
#include "rtl/sysutils.h"

namespace {

constexpr wchar_t kViewClass[] = L"alloca64.StackView";
constexpr DWORD kViewStyle = WS_OVERLAPPEDWINDOW;

std::wstring Wide(const std::string& S) { return std::wstring(S.begin(), S.end()); }  // the labels are ASCII

// Tahoma, 11 pixels high: the one font the view measures and draws its texts
// with, made once.
HFONT ViewFont() {
  static const HFONT Font = CreateFontW(-11, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                                        CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, VARIABLE_PITCH | FF_SWISS, L"Tahoma");
  return Font;
}

// The window's outer size for a client area of Size.
SIZE FrameFor(TStackViewSize Size) {
  RECT R{0, 0, Size.Width, Size.Height};
  AdjustWindowRectEx(&R, kViewStyle, FALSE, 0);
  return {R.right - R.left, R.bottom - R.top};
}

// Draws Shapes into a bitmap of Width x Height; returns its pixels
// (0x00RRGGBB), and copies it to Target when given.
std::vector<std::uint32_t> Render(const std::vector<TStackShape>& Shapes, int Width, int Height, HDC Target) {
  platform::TForeignCode Foreign;
  BITMAPINFO Info{};
  Info.bmiHeader.biSize = sizeof Info.bmiHeader;
  Info.bmiHeader.biWidth = Width;
  Info.bmiHeader.biHeight = -Height;
  Info.bmiHeader.biPlanes = 1;
  Info.bmiHeader.biBitCount = 32;
  Info.bmiHeader.biCompression = BI_RGB;
  void* Bits = nullptr;
  HDC DC = CreateCompatibleDC(Target);
  HBITMAP Bitmap = CreateDIBSection(DC, &Info, DIB_RGB_COLORS, &Bits, nullptr, 0);
  std::vector<std::uint32_t> Pixels;
  if (!Bitmap || !Bits) {
    DeleteDC(DC);
    return Pixels;
  }
  const HGDIOBJ OldBitmap = SelectObject(DC, Bitmap);
  const HGDIOBJ OldFont = SelectObject(DC, ViewFont());
  SetBkMode(DC, TRANSPARENT);
  for (const TStackShape& S : Shapes) {
    RECT R{S.X, S.Y, S.X + S.Width, S.Y + S.Height};
    switch (S.Kind) {
      case TStackShape::TKind::Box: {
        HBRUSH Brush = CreateSolidBrush(S.Color);
        FillRect(DC, &R, Brush);
        DeleteObject(Brush);
        if (S.Band >= 0 && !S.Whole) FrameRect(DC, &R, static_cast<HBRUSH>(GetStockObject(DKGRAY_BRUSH)));
        break;
      }
      case TStackShape::TKind::Line: {
        HPEN Pen = CreatePen(PS_SOLID, 1, S.Color);
        const HGDIOBJ OldPen = SelectObject(DC, Pen);
        MoveToEx(DC, S.X, S.Y, nullptr);
        LineTo(DC, S.X + S.Width, S.Y + S.Height);
        SelectObject(DC, OldPen);
        DeleteObject(Pen);
        break;
      }
      case TStackShape::TKind::Text: {
        SetTextColor(DC, S.Color);
        const std::wstring Text = Wide(S.Text);
        DrawTextW(DC, Text.c_str(), static_cast<int>(Text.size()), &R, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX | DT_NOCLIP);
        break;
      }
    }
  }
  GdiFlush();
  const auto* Source = static_cast<const std::uint32_t*>(Bits);
  Pixels.assign(Source, Source + std::size_t(Width) * std::size_t(Height));
  for (std::uint32_t& P : Pixels) P &= 0xFFFFFFu;
  if (Target) BitBlt(Target, 0, 0, Width, Height, DC, 0, 0, SRCCOPY);
  SelectObject(DC, OldFont);
  SelectObject(DC, OldBitmap);
  DeleteObject(Bitmap);
  DeleteDC(DC);
  return Pixels;
}

LRESULT CALLBACK ViewProc(HWND Wnd, UINT Msg, WPARAM W, LPARAM L) {
  if (Msg == WM_PAINT) {
    PAINTSTRUCT Paint;
    HDC DC = BeginPaint(Wnd, &Paint);
    RECT Client;
    GetClientRect(Wnd, &Client);
    std::vector<TStackShape> Shapes;
    platform::CallProgram(nullptr, [&] {
      Shapes = LayOutStackView(TStackView::Instance().Model(), Client.right, Client.bottom, TStackView::TextWidth);
    });
    Render(Shapes, Client.right, Client.bottom, DC);
    EndPaint(Wnd, &Paint);
    return 0;
  }
  if (Msg == WM_GETMINMAXINFO) {
    TStackViewSize Least;
    platform::CallProgram(nullptr, [&] { Least = LeastStackViewSize(TStackView::Instance().Model(), TStackView::TextWidth); });
    const SIZE Frame = FrameFor(Least);
    auto* Info = reinterpret_cast<MINMAXINFO*>(L);
    Info->ptMinTrackSize = {Frame.cx, Frame.cy};
    return 0;
  }
  if (Msg == WM_ERASEBKGND) return 1;
  if (Msg == WM_SIZE) InvalidateRect(Wnd, nullptr, FALSE);
  return DefWindowProcW(Wnd, Msg, W, L);
}

}  // namespace

struct TStackView::TNative {
  HWND Wnd = nullptr;
};

int TStackView::TextWidth(const std::string& Text) {
  platform::TForeignCode Foreign;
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

// The window is never smaller than the model's least size (WM_GETMINMAXINFO),
// and grows to it.
void TStackView::Update() {
  FModel = BuildStackModel(scenarios::LastRun, scenarios::StackBoundsAt(scenarios::record::StackPointerNow()));
  if (FNative && FNative->Wnd) {
    const TStackViewSize Least = LeastStackViewSize(FModel, TextWidth);
    const TStackViewSize Now = ClientSize();
    platform::TForeignCode Foreign;
    if (Now.Width < Least.Width || Now.Height < Least.Height) {
      const SIZE Frame = FrameFor({std::max(Now.Width, Least.Width), std::max(Now.Height, Least.Height)});
      SetWindowPos(FNative->Wnd, nullptr, 0, 0, Frame.cx, Frame.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    InvalidateRect(FNative->Wnd, nullptr, FALSE);
  }
}

void TStackView::Show() {
  if (!FNative) FNative = new TNative;
  Update();
  const TStackViewSize Size = ClientSize();
  platform::TForeignCode Foreign;
  if (!FNative->Wnd || !IsWindow(FNative->Wnd)) {
    WNDCLASSEXW C{};
    C.cbSize = sizeof C;
    if (!GetClassInfoExW(GetModuleHandleW(nullptr), kViewClass, &C)) {
      C.lpfnWndProc = ViewProc;
      C.hInstance = GetModuleHandleW(nullptr);
      C.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
      C.lpszClassName = kViewClass;
      RegisterClassExW(&C);
    }
    const SIZE Frame = FrameFor(Size);
    FNative->Wnd = CreateWindowExW(0, kViewClass, L"64-bit _alloca: the stack", kViewStyle, CW_USEDEFAULT,
                                   CW_USEDEFAULT, Frame.cx, Frame.cy, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  }
  if (FNative->Wnd) {
    ShowWindow(FNative->Wnd, SW_SHOWNORMAL);
    UpdateWindow(FNative->Wnd);
  }
}

bool TStackView::Visible() const {
  platform::TForeignCode Foreign;
  return FNative && FNative->Wnd && IsWindowVisible(FNative->Wnd);
}

TStackViewSize TStackView::ClientSize() const {
  if (FNative && FNative->Wnd && IsWindow(FNative->Wnd)) {
    platform::TForeignCode Foreign;
    RECT Client;
    GetClientRect(FNative->Wnd, &Client);
    return {Client.right, Client.bottom};
  }
  return OpeningSize();
}

bool TStackView::SaveToPNG(const std::string& Path) const {
  const TStackViewSize Size = ClientSize();
  return WritePNG(Path, Size.Width, Size.Height, Render(Picture(), Size.Width, Size.Height, nullptr));
}
