// The decimal separator on Windows: the user's, as the system's locale
// settings give it, and what FormatSettings starts with.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/sysutils.h"

namespace {

TEST(UserLocale, SeparatorIsTheUsersWhenItIsOneAsciiCharacter) {
  wchar_t Separator[8] = {};
  ASSERT_GT(GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, LOCALE_SDECIMAL, Separator, 8), 0);
  const char Expected = (Separator[1] == 0 && Separator[0] > 0 && Separator[0] < 0x80) ? char(Separator[0]) : '.';
  EXPECT_EQ(platform::UserDecimalSeparator(), Expected);
  EXPECT_EQ(platform::FormatSettings.DecimalSeparator, Expected);
  EXPECT_EQ(platform::Format("%.3f", {2.5}), std::string("2") + Expected + "500");
}

}  // namespace
