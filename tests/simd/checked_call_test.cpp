// The kernels keep the callee-saved registers, and the AVX kernels return
// with the upper halves of all ymm registers clear. The harness itself is
// first shown to see a clobbered register and dirty upper halves.
#include "tests/simd/checked_call.h"

#include <cpuid.h>
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "simd/kernels.h"
#include "tests/support/startup.h"

namespace {

constexpr std::uint64_t kXinuseUpperHalves = 1u << 2;
std::vector<std::string> Words(const char* text) {
  std::istringstream in(text);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}
const std::vector<std::string> kGprNames = Words(checked_call_saved_gprs);
const std::vector<std::string> kXmmNames = Words(checked_call_saved_xmms);

bool HasXinuse() {
  unsigned eax, ebx, ecx, edx;
  return __get_cpuid_count(0xD, 1, &eax, &ebx, &ecx, &edx) && (eax & (1u << 2)) != 0;
}

struct Result {
  CheckedCallReport report{};
  std::string clobbered;  // names of the callee-saved registers the call changed
  int dirty_upper = 0;    // ymm registers whose upper half is not zero
};

Result RunChecked(CheckedKernel kernel) {
  alignas(32) static const float a[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  alignas(32) static const float b[8] = {8, 7, 6, 5, 4, 3, 2, 1};
  alignas(32) static float out[6 * 8];
  Result r;
  checked_call(kernel, a, b, out, &r.report, HasXinuse());
  auto clobbered = [&](const std::string& name) { r.clobbered += (r.clobbered.empty() ? "" : " ") + name; };
  for (std::size_t i = 0; i < kGprNames.size(); ++i) {
    if (r.report.before[i] != r.report.after[i]) clobbered(kGprNames[i]);
  }
  for (std::size_t i = 0; i < kXmmNames.size(); ++i) {
    if (std::memcmp(r.report.xmm_before[i], r.report.xmm_after[i], 16) != 0) clobbered(kXmmNames[i]);
  }
  static const std::uint8_t kZero[16] = {};
  for (const auto& upper : r.report.upper) r.dirty_upper += std::memcmp(upper, kZero, 16) != 0;
  return r;
}

class CheckedCall : public test_support::StartupMXCSR {};

TEST_F(CheckedCall, HarnessSeesClobberedRegisterAndDirtyUpperHalves) {
  const Result bad = RunChecked(checked_call_clobbers_callee_saved);
  EXPECT_EQ(bad.clobbered, checked_call_clobbered);
  EXPECT_EQ(bad.dirty_upper, 16);
  if (HasXinuse()) {
    EXPECT_NE(bad.report.xinuse & kXinuseUpperHalves, 0u);
  }

  const Result good = RunChecked(checked_call_clean_leaf);
  EXPECT_EQ(good.clobbered, "");
  EXPECT_EQ(good.dirty_upper, 0);
  if (HasXinuse()) {
    EXPECT_EQ(good.report.xinuse & kXinuseUpperHalves, 0u);
  }
  // The canaries are distinct and non-zero, so a register swap shows too.
  static const std::uint8_t kZero[16] = {};
  for (std::size_t i = 0; i < kGprNames.size(); ++i) {
    EXPECT_NE(good.report.before[i], 0u);
    for (std::size_t j = 0; j < i; ++j) EXPECT_NE(good.report.before[i], good.report.before[j]);
  }
  for (std::size_t i = 0; i < kXmmNames.size(); ++i) {
    EXPECT_NE(std::memcmp(good.report.xmm_before[i], kZero, 16), 0);
    for (std::size_t j = 0; j < i; ++j)
      EXPECT_NE(std::memcmp(good.report.xmm_before[i], good.report.xmm_before[j], 16), 0);
  }
}

struct KernelCase {
  const char* name;
  CheckedKernel kernel;
  bool clears_upper;  // AVX kernels: yes; XmmSubtract (legacy SSE) leaves them as they were
};

// The kernels themselves, not wrappers: the harness calls them through the
// calling convention of the ABI they were written for.
const KernelCase kCases[] = {
    {"AvxFloatArith", reinterpret_cast<CheckedKernel>(&simd::AvxFloatArith), true},
    {"AvxDoubleArith", reinterpret_cast<CheckedKernel>(&simd::AvxDoubleArith), true},
    {"XmmSubtract", reinterpret_cast<CheckedKernel>(&simd::XmmSubtract), false},
};

void PrintTo(const KernelCase& c, std::ostream* os) { *os << c.name; }

class CheckedKernels : public test_support::StartupMXCSR, public ::testing::WithParamInterface<KernelCase> {};

TEST_P(CheckedKernels, KeepCalleeSavedRegistersAndClearUpperHalves) {
  const Result r = RunChecked(GetParam().kernel);
  EXPECT_EQ(r.clobbered, "");
  if (GetParam().clears_upper) {
    EXPECT_EQ(r.dirty_upper, 0);
    if (HasXinuse()) {
      EXPECT_EQ(r.report.xinuse & kXinuseUpperHalves, 0u);
    }
  } else {
    EXPECT_EQ(r.dirty_upper, 16);  // legacy SSE keeps the upper halves of xmm0 and xmm1 too
  }
}

INSTANTIATE_TEST_SUITE_P(Kernels, CheckedKernels, ::testing::ValuesIn(kCases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
