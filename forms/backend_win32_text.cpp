// The Win32 backend's text and drawing: UTF-16 to and from UTF-8, the
// system's error texts, colours, brushes and fonts.
#include <cwchar>
#include <string>

#include "forms/backend_win32.h"

namespace platform::win32 {

std::wstring Widen(const std::string& S) {
  if (S.empty()) return {};
  int N = MultiByteToWideChar(CP_UTF8, 0, S.data(), static_cast<int>(S.size()), nullptr, 0);
  std::wstring W(static_cast<std::size_t>(N), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, S.data(), static_cast<int>(S.size()), W.data(), N);
  return W;
}

std::string Narrow(const wchar_t* W, std::size_t Length) {
  if (Length == 0) return {};
  int N = WideCharToMultiByte(CP_UTF8, 0, W, static_cast<int>(Length), nullptr, 0, nullptr, nullptr);
  std::string S(static_cast<std::size_t>(N), '\0');
  WideCharToMultiByte(CP_UTF8, 0, W, static_cast<int>(Length), S.data(), N, nullptr, nullptr);
  return S;
}

std::wstring WindowText(HWND Wnd) {
  std::wstring Text(static_cast<std::size_t>(GetWindowTextLengthW(Wnd)) + 1, L'\0');
  Text.resize(static_cast<std::size_t>(GetWindowTextW(Wnd, Text.data(), static_cast<int>(Text.size()))));
  return Text;
}

std::wstring WithCrLf(const std::string& S) {
  std::wstring W = Widen(S);
  std::wstring Out;
  Out.reserve(W.size() + 2);
  for (std::size_t I = 0; I < W.size(); ++I) {
    if (W[I] == L'\n' && (I == 0 || W[I - 1] != L'\r')) Out += L'\r';
    Out += W[I];
  }
  return Out;
}

[[noreturn]] void ThrowLastError(const std::string& What) {
  DWORD Code = GetLastError();
  wchar_t* Text = nullptr;
  FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                 nullptr, Code, 0, reinterpret_cast<wchar_t*>(&Text), 0, nullptr);
  std::string Message = What + " (error " + std::to_string(Code) + ")";
  if (Text) {
    std::string Reason = Narrow(Text, wcslen(Text));
    while (!Reason.empty() && (Reason.back() == '\n' || Reason.back() == '\r' || Reason.back() == ' '))
      Reason.pop_back();
    Message = What + ": " + Reason;
    LocalFree(Text);
  }
  throw Exception(Message);
}

COLORREF ToColorRef(TColor C) {
  if ((C & 0xFF000000u) == 0xFF000000u) return GetSysColor(static_cast<int>(C & 0xFF));
  return static_cast<COLORREF>(C & 0xFFFFFF);
}

void MakeBrush(TControlHandle& H, TColor C) {
  if ((C & 0xFF000000u) == 0xFF000000u) {
    H.Brush = GetSysColorBrush(static_cast<int>(C & 0xFF));
    H.OwnBrush = false;
  } else {
    H.Brush = CreateSolidBrush(ToColorRef(C));
    H.OwnBrush = true;
  }
}

// Heights are pixels at 96 dpi: the program declares no DPI awareness, so the
// window system scales the whole window where the screen has more. A missing
// face (Tahoma) is replaced by the font mapper's nearest sans-serif one.
HFONT MakeFont(const TFont& F) {
  HFONT Font = CreateFontW(F.Height, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                           CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, VARIABLE_PITCH | FF_SWISS, Widen(F.Name).c_str());
  if (!Font) ThrowLastError("cannot create the font " + F.Name);
  return Font;
}

}  // namespace platform::win32
