#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "rtl/runtime.h"

namespace {

// Environment variables that choose the numeric locale; set per test and put
// back afterwards.
class UserLocale : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The German locale the build compiled into the build tree (LOCPATH,
    // tests/rtl/CMakeLists.txt), so the test depends neither on the locales
    // the machine has installed nor on a shared folder.
    dir = new std::string(ALLOCA64_TEST_LOCALES);
    have_german = std::filesystem::exists(*dir + "/de_DE.UTF-8/LC_NUMERIC");
  }
  static void TearDownTestSuite() {
    delete dir;
    dir = nullptr;
  }

  void SetUp() override {
    for (int i = 0; i < kVars; ++i) {
      const char* v = std::getenv(kNames[i]);
      saved_[i] = v ? std::optional<std::string>(v) : std::nullopt;
      unsetenv(kNames[i]);
    }
    setenv("LOCPATH", dir->c_str(), 1);
  }
  void TearDown() override {
    for (int i = 0; i < kVars; ++i) {
      if (saved_[i]) setenv(kNames[i], saved_[i]->c_str(), 1);
      else unsetenv(kNames[i]);
    }
  }
  static constexpr int kVars = 4;
  static constexpr const char* kNames[kVars] = {"LC_ALL", "LC_NUMERIC", "LANG", "LOCPATH"};
  std::optional<std::string> saved_[kVars];
  static inline std::string* dir = nullptr;
  static inline bool have_german = false;
};

// The tests that need the German locale. Without it (localedef finds its
// sources in the package locales) they are skipped from SetUp, before their
// body runs.
class GermanUserLocale : public UserLocale {
 protected:
  void SetUp() override {
    UserLocale::SetUp();
    if (!have_german)
      GTEST_SKIP() << "localedef could not build de_DE.UTF-8 (its sources come with the package locales)";
  }
};

TEST_F(UserLocale, PointForTheCLocaleAndForUnknownLocales) {
  setenv("LC_ALL", "C", 1);
  EXPECT_EQ(rtl::UserDecimalSeparator(), '.');
  setenv("LC_ALL", "zz_ZZ.NOWHERE", 1);
  EXPECT_EQ(rtl::UserDecimalSeparator(), '.');
  unsetenv("LC_ALL");
  EXPECT_EQ(rtl::UserDecimalSeparator(), '.');
}

TEST_F(GermanUserLocale, CommaForAGermanNumericLocale) {
  setenv("LC_ALL", "de_DE.UTF-8", 1);
  EXPECT_EQ(rtl::UserDecimalSeparator(), ',');
  // LC_NUMERIC alone is enough, and it is what counts over LANG.
  unsetenv("LC_ALL");
  setenv("LANG", "C", 1);
  setenv("LC_NUMERIC", "de_DE.UTF-8", 1);
  EXPECT_EQ(rtl::UserDecimalSeparator(), ',');
  // LC_ALL overrides LC_NUMERIC.
  setenv("LC_ALL", "C", 1);
  EXPECT_EQ(rtl::UserDecimalSeparator(), '.');
}

TEST_F(GermanUserLocale, ReadingDoesNotChangeTheGlobalLocale) {
  setenv("LC_ALL", "de_DE.UTF-8", 1);
  ASSERT_EQ(rtl::UserDecimalSeparator(), ',');
  char text[16];
  std::snprintf(text, sizeof text, "%.1f", 1.5);
  EXPECT_STREQ(text, "1.5");
}

// number_format takes the separator while the program starts: a fresh
// process (the death test re-runs this binary) started in a German locale
// formats with a comma.
class GermanUserLocaleDeathTest : public GermanUserLocale {};

TEST_F(GermanUserLocaleDeathTest, FormatSettingsIsReadAtStartUp) {
  setenv("LC_ALL", "de_DE.UTF-8", 1);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const bool comma = rtl::number_format.decimal_separator == ',' && rtl::Format("%.3f", {2.5}) == "2,500";
        std::exit(comma ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
