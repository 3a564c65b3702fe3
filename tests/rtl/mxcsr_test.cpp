#include <xmmintrin.h>

#include <cstdint>

#include <gtest/gtest.h>

#include "rtl/sysutils.h"
#include "tests/support/startup.h"

namespace {

using namespace platform;
using test_support::kStartupMask;

struct MaskCase {
  std::uint32_t Before;
  std::uint32_t Mask;
  std::uint32_t Expected;
};

// MXCSR fields: flags 0-5, DAZ 6, masks 7-12, rounding 13-14, FTZ 15.
TEST(SetMXCSRExceptionMask, ReplacesMasksClearsFlagsKeepsTheRest) {
  const MaskCase Cases[] = {
      {0x1F80, kStartupMask, 0x1180},  // a fresh process: the start-up value
      {0xFFFF, kStartupMask, 0xF1C0},  // FTZ, rounding toward zero, DAZ and every flag set
      {0x3FA1, kStartupMask, 0x3180},  // rounding down; precision and invalid flags set
      {0x9FC0, 0, 0x8040},             // FTZ and DAZ kept with everything unmasked
      {0x4000, 0xFFFFFFFF, 0x5F80},    // rounding up; bits of Mask outside 7-12 ignored
  };
  test_support::StartupSettingGuard Guard(false);
  for (const MaskCase& C : Cases) {
    _mm_setcsr(C.Before);
    SetMXCSRExceptionMask(C.Mask);
    const std::uint32_t Written = GetMXCSR();
    _mm_setcsr(0x1F80);
    EXPECT_EQ(Written, C.Expected) << std::hex << "before 0x" << C.Before << ", mask 0x" << C.Mask;
    EXPECT_EQ(DefaultMXCSR(), C.Expected) << std::hex << "before 0x" << C.Before << ", mask 0x" << C.Mask;
  }
}

TEST(RestoreDefaultMXCSR, UndoesChangesAndClearsRaisedFlags) {
  test_support::StartupSettingGuard Guard;
  ASSERT_EQ(DefaultMXCSR(), 0x1180u);
  // Raise a real flag (inexact), then change rounding, FTZ and the masks.
  volatile double Third = 1.0;
  Third = Third / 3.0;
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
  const char* Name;
  std::uint32_t Default;  // the mask the program's default was made with (rounding: the process's)
  std::uint32_t Outside;  // MXCSR when the scope is entered
};

TEST(BoundaryScopes, LoadTheirSideAndPutBackExactlyWhatWasThere) {
  const ScopeCase Cases[] = {
      {"program with a flag of its own", kStartupMask, 0x1180 | test_support::kPrecisionFlag},
      {"toolkit with flags and FTZ", kStartupMask, 0x9F80 | 0x3F},
      {"rounding toward zero, all unmasked", 0, 0x6000},
      {"DAZ and rounding down kept in both", kStartupMask, 0x3FC0},
  };
  test_support::StartupSettingGuard Guard(false);
  for (const ScopeCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    _mm_setcsr(C.Outside & ~test_support::kMXCSRFlags);  // the default takes its rounding, DAZ, FTZ from here
    SetMXCSRExceptionMask(C.Default);
    const std::uint32_t Default = DefaultMXCSR();
    EXPECT_EQ(ForeignMXCSR(), Default | (0x3Fu << 7));
    for (bool Throw : {false, true}) {
      std::uint32_t InForeign = 0, InProgram = 0, InNested = 0;
      _mm_setcsr(C.Outside);
      try {
        TForeignCode Foreign;
        InForeign = GetMXCSR();
        _mm_setcsr(InForeign | 0x6000 | 0x3F);  // foreign code changes rounding and raises flags
        {
          TProgramCode Program;
          InProgram = GetMXCSR();
          {
            TForeignCode Nested;
            InNested = GetMXCSR();
          }
          EXPECT_EQ(GetMXCSR(), InProgram);
          _mm_setcsr(InProgram ^ 0x2000);  // the program changes rounding
        }
        EXPECT_EQ(GetMXCSR(), InForeign | 0x6000 | 0x3F) << "the foreign side's own setting and flags";
        if (Throw) throw 1;
      } catch (int) {
      }
      const std::uint32_t After = GetMXCSR();
      _mm_setcsr(0x1F80);
      EXPECT_EQ(InForeign, ForeignMXCSR());
      EXPECT_EQ(InProgram, Default);
      EXPECT_EQ(InNested, ForeignMXCSR());
      EXPECT_EQ(After, C.Outside) << (Throw ? "left by an exception" : "left normally");
    }
  }
}

}  // namespace
