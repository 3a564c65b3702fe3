// What the run-time library stand-in takes from the operating system, one
// definition per OS in runtime_<os>.cpp:
//   runtime_linux.cpp    clock_gettime, newlocale + nl_langinfo_l
//   runtime_windows.cpp  QueryPerformanceCounter with GetTickCount64 as
//                         fallback; GetLocaleInfoEx with
//                         LOCALE_NAME_USER_DEFAULT and LOCALE_SDECIMAL
// rtl::UserDecimalSeparator() (declared in runtime.h) is defined there
// as well.
#pragma once

#include <cstdint>

namespace rtl::os {

// A count from the high-resolution clock (nanoseconds on Linux), or a
// millisecond count when that clock is unavailable. Used only as a seed.
std::uint64_t SeedClock();

}  // namespace rtl::os
