// The decimal separator on Windows is the one of the user's locale, and the
// one Format writes. The locale is the system's setting; under Wine it comes
// from the Unix environment the process starts in, so tests/rtl/
// CMakeLists.txt runs this test in chosen locales too, naming the separator
// it must find in ALLOCA64_EXPECTED_SEPARATOR. Without that variable the
// user's locale is unknown and only the agreement of both is checked.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "rtl/runtime.h"

namespace {

TEST(UserLocale, FormatWritesTheUsersSeparator) {
  const char separator = platform::UserDecimalSeparator();
  EXPECT_EQ(platform::number_format.decimal_separator, separator);
  EXPECT_EQ(platform::Format("%.3f", {2.5}), std::string("2") + separator + "500");
  const char* expected = std::getenv("ALLOCA64_EXPECTED_SEPARATOR");
  if (expected == nullptr) GTEST_SKIP() << "the user's locale is not known to this test";
  EXPECT_EQ(separator, expected[0]);
}

}  // namespace
