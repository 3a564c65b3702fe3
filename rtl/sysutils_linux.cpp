// The Linux side of the run-time library stand-in (see sysutils_os.h).
#include <langinfo.h>
#include <locale.h>
#include <time.h>

#include <chrono>

#include "rtl/sysutils.h"
#include "rtl/sysutils_os.h"

namespace platform {

char UserDecimalSeparator() {
  // A private locale object for LC_NUMERIC as the environment names it;
  // setlocale() would change the whole process's C library behaviour.
  locale_t Numeric = newlocale(LC_NUMERIC_MASK, "", static_cast<locale_t>(0));
  if (Numeric == static_cast<locale_t>(0)) return '.';
  char Separator = '.';
  const char* Radix = nl_langinfo_l(RADIXCHAR, Numeric);
  // A separator of more than one byte (a multi-byte UTF-8 character) does not
  // fit the single-byte setting; keep the point rather than write a fragment.
  if (Radix != nullptr && Radix[0] != '\0' && Radix[1] == '\0') Separator = Radix[0];
  freelocale(Numeric);
  return Separator;
}

namespace os {

std::uint64_t SeedClock() {
  timespec Now{};
  if (clock_gettime(CLOCK_MONOTONIC, &Now) == 0)
    return static_cast<std::uint64_t>(Now.tv_sec) * 1000000000u + static_cast<std::uint64_t>(Now.tv_nsec);
  // No monotonic clock: the wall clock in milliseconds.
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count());
}

}  // namespace os
}  // namespace platform
