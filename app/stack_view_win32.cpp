// The stack view drawn with GDI: a top-level window that paints the picture
// of the model (LayOutStackView) into a bitmap and copies it to the screen.
// The window system runs on its side of the floating-point boundary
// (rtl/runtime.h), and calls the program only through CallProgram.
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/stack_view.h"
#include "forms/forms.h"
#include "rtl/runtime.h"

namespace {

constexpr wchar_t kViewClass[] = L"alloca64.StackView";
constexpr DWORD kViewStyle = WS_OVERLAPPEDWINDOW;

std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }  // the labels are ASCII

// Tahoma, 11 pixels high: the one font the view measures and draws its texts
// with, made once.
HFONT ViewFont() {
  static const HFONT font = CreateFontW(-11, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                                        CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, VARIABLE_PITCH | FF_SWISS, L"Tahoma");
  return font;
}

// The window's outer size for a client area of Size.
SIZE FrameFor(StackViewSize size) {
  RECT r{0, 0, size.width, size.height};
  AdjustWindowRectEx(&r, kViewStyle, FALSE, 0);
  return {r.right - r.left, r.bottom - r.top};
}

// Draws shapes into a bitmap of Width x Height; returns its pixels
// (0x00RRGGBB), and copies it to target when given.
std::vector<std::uint32_t> Render(const std::vector<StackShape>& shapes, int width, int height, HDC target) {
  platform::ForeignCodeScope foreign;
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
        if (s.band >= 0) FrameRect(dc, &r, static_cast<HBRUSH>(GetStockObject(DKGRAY_BRUSH)));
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
        const std::wstring text = Wide(s.text);
        DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &r, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX | DT_NOCLIP);
        break;
      }
    }
  }
  GdiFlush();
  const auto* source = static_cast<const std::uint32_t*>(bits);
  pixels.assign(source, source + std::size_t(width) * std::size_t(height));
  for (std::uint32_t& p : pixels) p &= 0xFFFFFFu;
  if (target) BitBlt(target, 0, 0, width, height, dc, 0, 0, SRCCOPY);
  SelectObject(dc, old_font);
  SelectObject(dc, old_bitmap);
  DeleteObject(bitmap);
  DeleteDC(dc);
  return pixels;
}

LRESULT CALLBACK ViewProc(HWND wnd, UINT msg, WPARAM w, LPARAM l) {
  if (msg == WM_PAINT) {
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(wnd, &paint);
    RECT client;
    GetClientRect(wnd, &client);
    std::vector<StackShape> shapes;
    platform::CallProgram(nullptr, [&] {
      shapes = LayOutStackView(StackView::Instance().Model(), client.right, client.bottom, StackView::TextWidth);
    });
    Render(shapes, client.right, client.bottom, dc);
    EndPaint(wnd, &paint);
    return 0;
  }
  if (msg == WM_GETMINMAXINFO) {
    StackViewSize least;
    platform::CallProgram(nullptr, [&] { least = LeastStackViewSize(StackView::Instance().Model(), StackView::TextWidth); });
    const SIZE frame = FrameFor(least);
    auto* info = reinterpret_cast<MINMAXINFO*>(l);
    info->ptMinTrackSize = {frame.cx, frame.cy};
    return 0;
  }
  if (msg == WM_ERASEBKGND) return 1;
  if (msg == WM_SIZE) InvalidateRect(wnd, nullptr, FALSE);
  return DefWindowProcW(wnd, msg, w, l);
}

}  // namespace

struct StackView::NativeParts {
  HWND wnd = nullptr;
};

int StackView::TextWidth(const std::string& text) {
  platform::ForeignCodeScope foreign;
  static const HDC dc = [] {
    HDC memory = CreateCompatibleDC(nullptr);
    SelectObject(memory, ViewFont());
    return memory;
  }();
  const std::wstring wide = ::Wide(text);
  SIZE size{};
  GetTextExtentPoint32W(dc, wide.c_str(), static_cast<int>(wide.size()), &size);
  return size.cx;
}

// The window is never smaller than the model's least size (WM_GETMINMAXINFO),
// and grows to it.
void StackView::Update() {
  model_ = BuildStackModel(scenarios::last_run, scenarios::StackBoundsAt(scenarios::record::StackPointerNow()));
  if (native_ && native_->wnd) {
    const StackViewSize least = LeastStackViewSize(model_, TextWidth);
    const StackViewSize now = ClientSize();
    platform::ForeignCodeScope foreign;
    if (now.width < least.width || now.height < least.height) {
      const SIZE frame = FrameFor({std::max(now.width, least.width), std::max(now.height, least.height)});
      SetWindowPos(native_->wnd, nullptr, 0, 0, frame.cx, frame.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    InvalidateRect(native_->wnd, nullptr, FALSE);
  }
}

void StackView::Show() {
  if (!native_) native_ = new NativeParts;
  Update();
  const StackViewSize size = ClientSize();
  platform::ForeignCodeScope foreign;
  if (!native_->wnd || !IsWindow(native_->wnd)) {
    WNDCLASSEXW c{};
    c.cbSize = sizeof c;
    if (!GetClassInfoExW(GetModuleHandleW(nullptr), kViewClass, &c)) {
      c.lpfnWndProc = ViewProc;
      c.hInstance = GetModuleHandleW(nullptr);
      c.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
      c.lpszClassName = kViewClass;
      RegisterClassExW(&c);
    }
    const SIZE frame = FrameFor(size);
    native_->wnd = CreateWindowExW(0, kViewClass, L"64-bit _alloca: the stack", kViewStyle, CW_USEDEFAULT,
                                   CW_USEDEFAULT, frame.cx, frame.cy, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  }
  if (native_->wnd) {
    ShowWindow(native_->wnd, SW_SHOWNORMAL);
    UpdateWindow(native_->wnd);
  }
}

bool StackView::Visible() const {
  platform::ForeignCodeScope foreign;
  return native_ && native_->wnd && IsWindowVisible(native_->wnd);
}

StackViewSize StackView::ClientSize() const {
  if (native_ && native_->wnd && IsWindow(native_->wnd)) {
    platform::ForeignCodeScope foreign;
    RECT client;
    GetClientRect(native_->wnd, &client);
    return {client.right, client.bottom};
  }
  return OpeningSize();
}

bool StackView::SaveToPNG(const std::string& path) const {
  const StackViewSize size = ClientSize();
  return WritePNG(path, size.width, size.height, Render(Picture(), size.width, size.height, nullptr));
}
