// The Windows side of the run-time library stand-in (see runtime_os.h).
#include <windows.h>

#include <cstdint>

#include "rtl/runtime.h"
#include "rtl/runtime_os.h"

namespace rtl {

char UserDecimalSeparator() {
  wchar_t separator[8] = {};
  const int length = GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, LOCALE_SDECIMAL, separator, 8);
  // Length counts the terminating null. A separator outside ASCII, or of more
  // than one character, does not fit the single-byte setting: keep the point.
  if (length == 2 && separator[0] > 0 && separator[0] < 0x80) return static_cast<char>(separator[0]);
  return '.';
}

namespace os {

std::uint64_t SeedClock() {
  LARGE_INTEGER count{};
  if (QueryPerformanceCounter(&count) && count.QuadPart != 0) return static_cast<std::uint64_t>(count.QuadPart);
  return GetTickCount64();  // milliseconds since start-up
}

}  // namespace os
}  // namespace rtl
