// The Win32 backend's text and drawing: UTF-16 to and from UTF-8, the
// system's error texts, colours, brushes and fonts.
#include <cwchar>
#include <string>

#include "forms/backend_win32.h"

namespace forms::win32 {

std::wstring Widen(const std::string& s) {
  if (s.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

std::string Narrow(const wchar_t* w, std::size_t length) {
  if (length == 0) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, w, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w, static_cast<int>(length), s.data(), n, nullptr, nullptr);
  return s;
}

std::wstring WindowText(HWND wnd) {
  std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(wnd)) + 1, L'\0');
  text.resize(static_cast<std::size_t>(GetWindowTextW(wnd, text.data(), static_cast<int>(text.size()))));
  return text;
}

std::wstring WithCrLf(const std::string& s) {
  std::wstring w = Widen(s);
  std::wstring out;
  out.reserve(w.size() + 2);
  for (std::size_t i = 0; i < w.size(); ++i) {
    if (w[i] == L'\n' && (i == 0 || w[i - 1] != L'\r')) out += L'\r';
    out += w[i];
  }
  return out;
}

[[noreturn]] void ThrowLastError(const std::string& what) {
  DWORD code = GetLastError();
  wchar_t* text = nullptr;
  FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                 code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string message = what + " (error " + std::to_string(code) + ")";
  if (text) {
    std::string reason = Narrow(text, wcslen(text));
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' || reason.back() == ' '))
      reason.pop_back();
    message = what + ": " + reason;
    LocalFree(text);
  }
  throw rtl::Error(message);
}

COLORREF ToColorRef(ColorValue c) {
  if ((c & 0xFF000000u) == 0xFF000000u) return GetSysColor(static_cast<int>(c & 0xFF));
  return static_cast<COLORREF>(c & 0xFFFFFF);
}

void MakeBrush(ControlHandle& h, ColorValue c) {
  if ((c & 0xFF000000u) == 0xFF000000u) {
    h.brush = GetSysColorBrush(static_cast<int>(c & 0xFF));
    h.own_brush = false;
  } else {
    h.brush = CreateSolidBrush(ToColorRef(c));
    h.own_brush = true;
  }
}

// Heights are pixels at 96 dpi: the program declares no DPI awareness, so the
// window system scales the whole window where the screen has more. A missing
// face (Tahoma) is replaced by the font mapper's nearest sans-serif one.
HFONT MakeFont(const FontSpec& f) {
  HFONT font = CreateFontW(f.height, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                           CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, VARIABLE_PITCH | FF_SWISS, Widen(f.name).c_str());
  if (!font) ThrowLastError("cannot create the font " + f.name);
  return font;
}

}  // namespace forms::win32
