// The start-up MXCSR fixture and its values: tests/support/startup.h.
#pragma once

#include "tests/support/startup.h"

namespace testing_support {
using test_support::kDefaultMXCSR;
using test_support::kMXCSRFlags;
using test_support::kStartupMXCSR;
using test_support::StartupMXCSR;
}  // namespace testing_support
