// A test fixture that runs each test under the MXCSR the program sets at
// start-up: invalid-operation, denormal and precision exceptions masked,
// divide-by-zero, overflow and underflow trapping, flags clear, round to
// nearest. The value the test began with is set again afterwards.
#pragma once

#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <cstdint>

#include "faults/faults.h"
#include "rtl/sysutils.h"

namespace testing_support {

inline constexpr std::uint32_t kDefaultMXCSR = 0x1F80;  // everything masked
inline constexpr std::uint32_t kStartupMXCSR =
    kDefaultMXCSR & ~(platform::kMXCSR_ZM | platform::kMXCSR_OM | platform::kMXCSR_UM);
inline constexpr std::uint32_t kMXCSRFlags = 0x3F;

class StartupMXCSR : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::InstallFaultHandlers();
    saved_ = _mm_getcsr();
    _mm_setcsr(kStartupMXCSR);
  }
  void TearDown() override { _mm_setcsr(saved_); }

 private:
  std::uint32_t saved_ = kDefaultMXCSR;
};

}  // namespace testing_support
