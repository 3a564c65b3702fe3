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

#include "rtl/sysutils.h"

namespace {

TEST(UserLocale, FormatWritesTheUsersSeparator) {
  const char Separator = platform::UserDecimalSeparator();
  EXPECT_EQ(platform::FormatSettings.DecimalSeparator, Separator);
  EXPECT_EQ(platform::Format("%.3f", {2.5}), std::string("2") + Separator + "500");
}

TEST(UserLocale, InAChosenLocaleTheSeparatorIsThatLocales) {
  const char* Expected = std::getenv("ALLOCA64_EXPECTED_SEPARATOR");
  ASSERT_NE(Expected, nullptr) << "run in a chosen locale by the tests UserLocale.UnderWine.*, which name its separator";
  EXPECT_EQ(platform::UserDecimalSeparator(), Expected[0]);
  EXPECT_EQ(platform::Format("%.3f", {2.5}), std::string("2") + Expected[0] + "500");
}

}  // namespace
