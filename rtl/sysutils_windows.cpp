// The Windows side of the run-time library stand-in (see sysutils_os.h).
#include <windows.h>

#include <cstdint>

#include "rtl/sysutils.h"
#include "rtl/sysutils_os.h"

namespace platform {

char UserDecimalSeparator() {
  wchar_t Separator[8] = {};
  const int Length = GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, LOCALE_SDECIMAL, Separator, 8);
  // Length counts the terminating null. A separator outside ASCII, or of more
  // than one character, does not fit the single-byte setting: keep the point.
  if (Length == 2 && Separator[0] > 0 && Separator[0] < 0x80) return static_cast<char>(Separator[0]);
  return '.';
}

namespace os {

std::uint64_t SeedClock() {
  LARGE_INTEGER Count{};
  if (QueryPerformanceCounter(&Count) && Count.QuadPart != 0) return static_cast<std::uint64_t>(Count.QuadPart);
  return GetTickCount64();  // milliseconds since start-up
}

}  // namespace os
}  // namespace platform
