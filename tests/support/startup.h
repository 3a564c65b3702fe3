// The program's start-up floating-point setting for tests, in one place:
// its values, a guard that puts the setting in force and takes it back, a
// test fixture that runs each test under it, and a test environment that
// makes the program's start-up steps once for a whole test program.
//
// The setting: invalid-operation, denormal and precision exceptions masked;
// divide-by-zero, overflow and underflow trapping; flags clear; round to
// nearest. It is both MXCSR and the run-time library's default (which the
// default exception handler puts back after each report).
#pragma once

#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <cstdint>

#include "faults/faults.h"
#include "rtl/runtime.h"

namespace test_support {

inline constexpr std::uint32_t kStartupMask = rtl::kMXCSR_IM | rtl::kMXCSR_DM | rtl::kMXCSR_PM;
inline constexpr std::uint32_t kDefaultMXCSR = 0x1F80;  // a fresh thread's: everything masked
inline constexpr std::uint32_t kStartupMXCSR = kDefaultMXCSR & ~(rtl::kMXCSR_ZM | rtl::kMXCSR_OM | rtl::kMXCSR_UM);
inline constexpr std::uint32_t kMXCSRMaskBits = 0x3Fu << 7;
inline constexpr std::uint32_t kMXCSRFlags = 0x3Fu;
inline constexpr std::uint32_t kInvalidFlag = 1u << 0;
inline constexpr std::uint32_t kZeroDivideFlag = 1u << 2;
inline constexpr std::uint32_t kPrecisionFlag = 1u << 5;
inline constexpr std::uint32_t kRoundingBits = 3u << 13;

// Puts the start-up setting in force (from a fresh thread's value, with the
// library's default made the same) when startup_setting is true, and puts back
// both MXCSR and the library's default as they were on destruction.
class StartupSettingGuard {
 public:
  explicit StartupSettingGuard(bool startup_setting = true)
      : saved_mxcsr_(_mm_getcsr()), saved_default_(rtl::DefaultMXCSR()) {
    if (startup_setting) {
      _mm_setcsr(kDefaultMXCSR);
      rtl::SetMXCSRExceptionMask(kStartupMask);
    }
  }
  ~StartupSettingGuard() {
    _mm_setcsr(saved_default_);
    rtl::SetMXCSRExceptionMask(saved_default_);
    _mm_setcsr(saved_mxcsr_);
  }
  StartupSettingGuard(const StartupSettingGuard&) = delete;
  StartupSettingGuard& operator=(const StartupSettingGuard&) = delete;

 private:
  std::uint32_t saved_mxcsr_;
  std::uint32_t saved_default_;
};

// A fixture: each test runs under the start-up MXCSR with the fault handlers
// installed; the value the test began with is set again afterwards.
class StartupMXCSR : public ::testing::Test {
 protected:
  void SetUp() override {
    faults::InstallFaultHandlers();
    saved_ = _mm_getcsr();
    _mm_setcsr(kStartupMXCSR);
  }
  void TearDown() override { _mm_setcsr(saved_); }

 private:
  std::uint32_t saved_ = kDefaultMXCSR;
};

}  // namespace test_support
