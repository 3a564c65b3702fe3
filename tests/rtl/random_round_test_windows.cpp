// Round on Windows: an unmasked precision exception ends the process with
// the float exception when nothing handles it.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>

#include "rtl/runtime.h"
#include "tests/support/startup.h"

namespace {

// Ends the process with the code of the exception that nothing handled
// (instead of the system's crash report).
LONG WINAPI ExitWithExceptionCode(EXCEPTION_POINTERS* info) { ExitProcess(info->ExceptionRecord->ExceptionCode); }

// SSE traps arrive as multiple-trap float exceptions on Windows, as the
// exception of the flag (here: inexact result) under Wine.
bool IsPrecisionTrap(int exit_code) {
  const auto code = static_cast<DWORD>(exit_code);
  return code == STATUS_FLOAT_MULTIPLE_TRAPS || code == STATUS_FLOAT_INEXACT_RESULT;
}

// The same conversion with precision exceptions unmasked does trap: the
// rounding is the processor's, and the mask is what keeps it quiet.
TEST(RoundDeathTest, InexactResultTrapsWhenPrecisionIsUnmasked) {
  EXPECT_EXIT(
      {
        SetUnhandledExceptionFilter(ExitWithExceptionCode);
        rtl::SetMXCSRExceptionMask(test_support::kStartupMask & ~rtl::kMXCSR_PM);
        static_cast<void>(rtl::Round(2.3));
        std::exit(0);
      },
      IsPrecisionTrap, "");
}

}  // namespace
