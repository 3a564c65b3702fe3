// The start-up floating-point setting as a guard: tests/support/startup.h.
#pragma once

#include "tests/support/startup.h"

namespace sysutils_test {
using test_support::kStartupMask;
inline constexpr std::uint32_t kFlagBits = test_support::kMXCSRFlags;
using test_support::kInvalidFlag;
using test_support::kPrecisionFlag;
using test_support::kRoundingBits;
using MxcsrGuard = test_support::StartupSettingGuard;
}  // namespace sysutils_test
