#include <xmmintrin.h>

#include <cstdint>

#include <gtest/gtest.h>

#include "mxcsr_guard.h"
#include "platform/sysutils.h"

namespace {

using namespace platform;
using sysutils_test::kStartupMask;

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
  sysutils_test::MxcsrGuard Guard(false);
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
  sysutils_test::MxcsrGuard Guard;
  ASSERT_EQ(DefaultMXCSR(), 0x1180u);
  // Raise a real flag (inexact), then change rounding, FTZ and the masks.
  volatile double Third = 1.0;
  Third = Third / 3.0;
  ASSERT_EQ(GetMXCSR() & sysutils_test::kFlagBits, sysutils_test::kPrecisionFlag);
  _mm_setcsr(GetMXCSR() | 0x8000 | 0x4000 | 0x1F80);
  RestoreDefaultMXCSR();
  EXPECT_EQ(GetMXCSR(), 0x1180u);
  EXPECT_EQ(DefaultMXCSR(), 0x1180u);
}

}  // namespace
