#include <xmmintrin.h>

#include <cstdint>

#include <gtest/gtest.h>

#include "rtl/runtime.h"
#include "tests/support/startup.h"

namespace {

using namespace rtl;
using test_support::kStartupMask;

struct MaskCase {
  std::uint32_t before;
  std::uint32_t mask;
  std::uint32_t expected;
};

// MXCSR fields: flags 0-5, DAZ 6, masks 7-12, rounding 13-14, FTZ 15.
TEST(SetMXCSRExceptionMask, ReplacesMasksClearsFlagsKeepsTheRest) {
  const MaskCase cases[] = {
      {0x1F80, kStartupMask, 0x1180},  // a fresh process: the start-up value
      {0xFFFF, kStartupMask, 0xF1C0},  // FTZ, rounding toward zero, DAZ and every flag set
      {0x3FA1, kStartupMask, 0x3180},  // rounding down; precision and invalid flags set
      {0x9FC0, 0, 0x8040},             // FTZ and DAZ kept with everything unmasked
      {0x4000, 0xFFFFFFFF, 0x5F80},    // rounding up; bits of mask outside 7-12 ignored
  };
  test_support::StartupSettingGuard guard(false);
  for (const MaskCase& c : cases) {
    _mm_setcsr(c.before);
    SetMXCSRExceptionMask(c.mask);
    const std::uint32_t written = GetMXCSR();
    _mm_setcsr(0x1F80);
    EXPECT_EQ(written, c.expected) << std::hex << "before 0x" << c.before << ", mask 0x" << c.mask;
    EXPECT_EQ(DefaultMXCSR(), c.expected) << std::hex << "before 0x" << c.before << ", mask 0x" << c.mask;
  }
}

TEST(RestoreDefaultMXCSR, UndoesChangesAndClearsRaisedFlags) {
  test_support::StartupSettingGuard guard;
  ASSERT_EQ(DefaultMXCSR(), 0x1180u);
  // Raise a real flag (inexact), then change rounding, FTZ and the masks.
  volatile double third = 1.0;
  third = third / 3.0;
  ASSERT_EQ(GetMXCSR() & test_support::kMXCSRFlags, test_support::kPrecisionFlag);
  _mm_setcsr(GetMXCSR() | 0x8000 | 0x4000 | 0x1F80);
  RestoreDefaultMXCSR();
  EXPECT_EQ(GetMXCSR(), 0x1180u);
  EXPECT_EQ(DefaultMXCSR(), 0x1180u);
}

// The boundary scopes: inside, foreign code sees every exception masked and
// no flag, the program its default with no flag; leaving, normally or by an
// exception, writes back exactly what was there, whatever the inside did.
struct ScopeCase {
  const char* name;
  std::uint32_t default_mask;  // the mask the program's default was made with (rounding: the process's)
  std::uint32_t outside;       // MXCSR when the scope is entered
};

TEST(BoundaryScopes, LoadTheirSideAndPutBackExactlyWhatWasThere) {
  const ScopeCase cases[] = {
      {"program with a flag of its own", kStartupMask, 0x1180 | test_support::kPrecisionFlag},
      {"toolkit with flags and FTZ", kStartupMask, 0x9F80 | 0x3F},
      {"rounding toward zero, all unmasked", 0, 0x6000},
      {"DAZ and rounding down kept in both", kStartupMask, 0x3FC0},
  };
  test_support::StartupSettingGuard guard(false);
  for (const ScopeCase& c : cases) {
    SCOPED_TRACE(c.name);
    _mm_setcsr(c.outside & ~test_support::kMXCSRFlags);  // the default takes its rounding, DAZ, FTZ from here
    SetMXCSRExceptionMask(c.default_mask);
    const std::uint32_t default_value = DefaultMXCSR();
    EXPECT_EQ(ForeignMXCSR(), default_value | (0x3Fu << 7));
    for (bool throws : {false, true}) {
      std::uint32_t in_foreign = 0, in_program = 0, in_nested = 0;
      _mm_setcsr(c.outside);
      try {
        ForeignCodeScope foreign;
        in_foreign = GetMXCSR();
        _mm_setcsr(in_foreign | 0x6000 | 0x3F);  // foreign code changes rounding and raises flags
        {
          ProgramCodeScope program;
          in_program = GetMXCSR();
          {
            ForeignCodeScope nested;
            in_nested = GetMXCSR();
          }
          EXPECT_EQ(GetMXCSR(), in_program);
          _mm_setcsr(in_program ^ 0x2000);  // the program changes rounding
        }
        EXPECT_EQ(GetMXCSR(), in_foreign | 0x6000 | 0x3F) << "the foreign side's own setting and flags";
        if (throws) throw 1;
      } catch (int) {
      }
      const std::uint32_t after = GetMXCSR();
      _mm_setcsr(0x1F80);
      EXPECT_EQ(in_foreign, ForeignMXCSR());
      EXPECT_EQ(in_program, default_value);
      EXPECT_EQ(in_nested, ForeignMXCSR());
      EXPECT_EQ(after, c.outside) << (throws ? "left by an exception" : "left normally");
    }
  }
}

}  // namespace
