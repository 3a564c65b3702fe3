// Round on Linux: an unmasked precision exception ends the process with
// SIGFPE when no fault handler is installed.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>

#include "rtl/runtime.h"
#include "tests/support/startup.h"

namespace {

// The same conversion with precision exceptions unmasked does trap: the
// rounding is the processor's, and the mask is what keeps it quiet.
TEST(RoundDeathTest, InexactResultTrapsWhenPrecisionIsUnmasked) {
  EXPECT_EXIT(
      {
        rtl::SetMXCSRExceptionMask(test_support::kStartupMask & ~rtl::kMXCSR_PM);
        static_cast<void>(rtl::Round(2.3));
        std::exit(0);
      },
      testing::KilledBySignal(SIGFPE), "");
}

}  // namespace
