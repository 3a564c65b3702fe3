// Test helper: runs a test under the program's start-up floating-point setting
// and puts back both MXCSR and the library's default afterwards.
#pragma once

#include <xmmintrin.h>

#include <cstdint>

#include "rtl/sysutils.h"

namespace sysutils_test {

// Invalid operation, denormal and precision masked; divide by zero, overflow
// and underflow trap.
inline constexpr std::uint32_t kStartupMask = platform::kMXCSR_IM | platform::kMXCSR_DM | platform::kMXCSR_PM;

inline constexpr std::uint32_t kFlagBits = 0x3F;
inline constexpr std::uint32_t kPrecisionFlag = 1u << 5;
inline constexpr std::uint32_t kInvalidFlag = 1u << 0;
inline constexpr std::uint32_t kRoundingBits = 3u << 13;

class MxcsrGuard {
 public:
  explicit MxcsrGuard(bool StartupSetting = true)
      : SavedMxcsr_(_mm_getcsr()), SavedDefault_(platform::DefaultMXCSR()) {
    if (StartupSetting) {
      _mm_setcsr(0x1F80);
      platform::SetMXCSRExceptionMask(kStartupMask);
    }
  }
  ~MxcsrGuard() {
    _mm_setcsr(SavedDefault_);
    platform::SetMXCSRExceptionMask(SavedDefault_);
    _mm_setcsr(SavedMxcsr_);
  }
  MxcsrGuard(const MxcsrGuard&) = delete;
  MxcsrGuard& operator=(const MxcsrGuard&) = delete;

 private:
  std::uint32_t SavedMxcsr_;
  std::uint32_t SavedDefault_;
};

}  // namespace sysutils_test
