#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "rtl/sysutils.h"

namespace {

// Environment variables that choose the numeric locale; set per test and put
// back afterwards.
class UserLocale : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // A German locale compiled into a private directory (LOCPATH), so the
    // test does not depend on the locales the machine has installed.
    Dir_ = new std::string(testing::TempDir() + "sysutils_locales");
    std::filesystem::create_directories(*Dir_);
    const std::string Target = *Dir_ + "/de_DE.UTF-8";
    if (!std::filesystem::exists(Target + "/LC_NUMERIC")) {
      const std::string Command = "localedef -i de_DE -f UTF-8 '" + Target + "' >/dev/null 2>&1";
      static_cast<void>(std::system(Command.c_str()));
    }
    HaveGerman_ = std::filesystem::exists(Target + "/LC_NUMERIC");
  }
  static void TearDownTestSuite() {
    delete Dir_;
    Dir_ = nullptr;
  }

  void SetUp() override {
    for (int i = 0; i < kVars; ++i) {
      const char* V = std::getenv(kNames[i]);
      Saved_[i] = V ? std::optional<std::string>(V) : std::nullopt;
      unsetenv(kNames[i]);
    }
    setenv("LOCPATH", Dir_->c_str(), 1);
  }
  void TearDown() override {
    for (int i = 0; i < kVars; ++i) {
      if (Saved_[i])
        setenv(kNames[i], Saved_[i]->c_str(), 1);
      else
        unsetenv(kNames[i]);
    }
  }
  static constexpr int kVars = 4;
  static constexpr const char* kNames[kVars] = {"LC_ALL", "LC_NUMERIC", "LANG", "LOCPATH"};
  std::optional<std::string> Saved_[kVars];
  static inline std::string* Dir_ = nullptr;
  static inline bool HaveGerman_ = false;
};

// The tests that need the German locale. Without it (localedef finds its
// sources in the package locales) they are skipped from SetUp, before their
// body runs.
class GermanUserLocale : public UserLocale {
 protected:
  void SetUp() override {
    UserLocale::SetUp();
    if (!HaveGerman_)
      GTEST_SKIP() << "localedef could not build de_DE.UTF-8 (its sources come with the package locales)";
  }
};

TEST_F(UserLocale, PointForTheCLocaleAndForUnknownLocales) {
  setenv("LC_ALL", "C", 1);
  EXPECT_EQ(platform::UserDecimalSeparator(), '.');
  setenv("LC_ALL", "zz_ZZ.NOWHERE", 1);
  EXPECT_EQ(platform::UserDecimalSeparator(), '.');
  unsetenv("LC_ALL");
  EXPECT_EQ(platform::UserDecimalSeparator(), '.');
}

TEST_F(GermanUserLocale, CommaForAGermanNumericLocale) {
  setenv("LC_ALL", "de_DE.UTF-8", 1);
  EXPECT_EQ(platform::UserDecimalSeparator(), ',');
  // LC_NUMERIC alone is enough, and it is what counts over LANG.
  unsetenv("LC_ALL");
  setenv("LANG", "C", 1);
  setenv("LC_NUMERIC", "de_DE.UTF-8", 1);
  EXPECT_EQ(platform::UserDecimalSeparator(), ',');
  // LC_ALL overrides LC_NUMERIC.
  setenv("LC_ALL", "C", 1);
  EXPECT_EQ(platform::UserDecimalSeparator(), '.');
}

TEST_F(GermanUserLocale, ReadingDoesNotChangeTheGlobalLocale) {
  setenv("LC_ALL", "de_DE.UTF-8", 1);
  ASSERT_EQ(platform::UserDecimalSeparator(), ',');
  char Text[16];
  std::snprintf(Text, sizeof Text, "%.1f", 1.5);
  EXPECT_STREQ(Text, "1.5");
}

// FormatSettings takes the separator while the program starts: a fresh
// process (the death test re-runs this binary) started in a German locale
// formats with a comma.
class GermanUserLocaleDeathTest : public GermanUserLocale {};

TEST_F(GermanUserLocaleDeathTest, FormatSettingsIsReadAtStartUp) {
  setenv("LC_ALL", "de_DE.UTF-8", 1);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const bool Comma = platform::FormatSettings.DecimalSeparator == ',' &&
                           platform::Format("%.3f", {2.5}) == "2,500";
        std::exit(Comma ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
