// The Linux side of the run-time library stand-in (see runtime_os.h).
#include <langinfo.h>
#include <locale.h>
#include <time.h>

#include <chrono>

#include "rtl/runtime.h"
#include "rtl/runtime_os.h"

namespace rtl {

char UserDecimalSeparator() {
  // A private locale object for LC_NUMERIC as the environment names it;
  // setlocale() would change the whole process's C library behaviour.
  locale_t numeric = newlocale(LC_NUMERIC_MASK, "", static_cast<locale_t>(0));
  if (numeric == static_cast<locale_t>(0)) return '.';
  char separator = '.';
  const char* radix = nl_langinfo_l(RADIXCHAR, numeric);
  // A separator of more than one byte (a multi-byte UTF-8 character) does not
  // fit the single-byte setting; keep the point rather than write a fragment.
  if (radix != nullptr && radix[0] != '\0' && radix[1] == '\0') separator = radix[0];
  freelocale(numeric);
  return separator;
}

namespace os {

std::uint64_t SeedClock() {
  timespec now{};
  if (clock_gettime(CLOCK_MONOTONIC, &now) == 0)
    return static_cast<std::uint64_t>(now.tv_sec) * 1000000000u + static_cast<std::uint64_t>(now.tv_nsec);
  // No monotonic clock: the wall clock in milliseconds.
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

}  // namespace os
}  // namespace rtl
