// The decimal separator on Windows is the one of the user's locale, and the
// one Format writes. The locale is the system's setting; under Wine it comes
// from the Unix environment the process starts in, so tests/rtl/
// CMakeLists.txt runs the second test in chosen locales, naming the
// separator it must find in ALLOCA64_EXPECTED_SEPARATOR; it runs only there
// (the suite's own list leaves it out), since elsewhere the user's locale is
// unknown to it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "rtl/runtime.h"

namespace {

TEST(UserLocale, FormatWritesTheUsersSeparator) {
  const char separator = rtl::UserDecimalSeparator();
  EXPECT_EQ(rtl::number_format.decimal_separator, separator);
  EXPECT_EQ(rtl::Format("%.3f", {2.5}), std::string("2") + separator + "500");
}

TEST(UserLocale, InAChosenLocaleTheSeparatorIsThatLocales) {
  const char* expected = std::getenv("ALLOCA64_EXPECTED_SEPARATOR");
  ASSERT_NE(expected, nullptr)
      << "run in a chosen locale by the tests UserLocale.UnderWine.*, which name its separator";
  EXPECT_EQ(rtl::UserDecimalSeparator(), expected[0]);
  EXPECT_EQ(rtl::Format("%.3f", {2.5}), std::string("2") + expected[0] + "500");
}

}  // namespace
