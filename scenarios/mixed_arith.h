// "_Alloca Mixed Arith - 1" and "- 2": four sections of arithmetic on stack
// blocks, the first command freeing its blocks by returning, the second with
// an explicit _alloca_release.
//
// The bodies are inlined always into the routine that calls them, which is
// then the routine that calls _alloca and owns the blocks: it begins with
// ALLOCA_FRAME(), is declared ALLOCA_OWNER and is compiled with
// alloca64_caller_options (stack/alloca.h, "Callers"). The window's handlers
// are such routines (app/DemoForm.cpp), and so are the owners over a log
// alone in scenarios/commands.h.
#pragma once

#include <cstdint>

#include "rtl/line_list.h"
#include "rtl/runtime.h"
#include "scenarios/block.h"
#include "scenarios/observer.h"
#include "scenarios/run_record.h"
#include "simd/kernels.h"
#include "stack/alloca.h"

namespace scenarios {

namespace detail {

// A random operand in [-5, 5), drawn in double precision.
inline double Operand() { return rtl::RandomDraw() * 10 - 5; }

// The column headers of sections 2 and 3.
inline constexpr const char* kFloatHeader = "i\ta\tb\tAdd\tSub\tMul\tDiv\tAbs\tNeg";
inline constexpr const char* kDoubleHeader = "i\ta\tb\tMin\tMax\tSqrt a\tHorAdd\tHorSub";

inline constexpr const char* kXmmLines[4] = {
    "v1[0]: %.3f\tv2[0]: %.3f\tres[0]: %.3f",
    "v1[1]: %.3f\tv2[1]: %.3f\tres[1]: %.3f",
    "v1[2]: %.3f\tv2[2]: %.3f\tres[2]: %.3f",
    "v1[3]: %.3f\tv2[3]: %.3f\tres[3]: %.3f",
};

}  // namespace detail

// Section 1's integers, and the blocks of a run: one for the integers, three
// for each of sections 2 and 3, three for section 4.
inline constexpr std::int32_t kIntegerCount = 10000;
inline constexpr int kMixedArithBlocks = 10;
static_assert(kMixedArithBlocks <= kMaxRecordedBlocks, "the stack view's record holds every block of a run");

// The four sections, appended to `log`. `total` is null for the command that
// frees its blocks by returning.
[[gnu::always_inline]] inline void MixedArithmetic(rtl::LineList& log, std::uint32_t* total) {
  using detail::Operand;
  using rtl::Format;

  record::Start(total ? Command::kMixedArith2 : Command::kMixedArith1, record::OwnerFrameTop());

  // 1. A large integer array at the minimum alignment.
  log.Add(Format("1. Allocate an array of %d integers (4-byte alignment).", {kIntegerCount}));
  ObserveStackPointer(Point::kStackBeforeFirstBlock);
  auto* numbers = Block<std::int32_t>(1, kIntegerCount, 4, total);
  for (std::int32_t i = 0; i < kIntegerCount; ++i) numbers[i] = i;
  std::int32_t sum = 0;
  for (std::int32_t i = 0; i < kIntegerCount; ++i) sum += numbers[i];
  log.Add(Format("Sum=%d", {sum}));
  log.Add("");

  // 2. 256-bit single-precision arithmetic.
  auto* a = Block<float>(2, 8, 32, total);
  auto* b = Block<float>(3, 8, 32, total);
  auto* out = Block<float>(4, 6 * 8, 32, total);
  for (int i = 0; i < 8; ++i) {
    a[i] = static_cast<float>(Operand());
    b[i] = static_cast<float>(Operand());
  }
  Observe(Point::kOperandsFilled, 2, b);
  simd::AvxFloatArith(a, b, out);
  log.Add("2. AVX Float Arithmetic (32-byte alignment)");
  log.Add(detail::kFloatHeader);
  for (std::int32_t i = 0; i < 8; ++i) {
    log.Add(Format("%2d\t%.3f\t%.3f\t%.3f\t%.3f\t%.3f\t%.3f\t%.3f\t%.3f",
                   {i + 1, double{a[i]}, double{b[i]}, double{out[0 * 8 + i]}, double{out[1 * 8 + i]},
                    double{out[2 * 8 + i]}, double{out[3 * 8 + i]}, double{out[4 * 8 + i]}, double{out[5 * 8 + i]}}));
  }
  log.Add("");

  // 3. 256-bit double-precision arithmetic.
  auto* da = Block<double>(5, 4, 32, total);
  auto* db = Block<double>(6, 4, 32, total);
  auto* d_out = Block<double>(7, 5 * 4, 32, total);
  for (int i = 0; i < 4; ++i) {
    da[i] = Operand();
    db[i] = Operand();
  }
  Observe(Point::kOperandsFilled, 3, db);
  simd::AvxDoubleArith(da, db, d_out);
  log.Add("3. AVX Double Arithmetic (32-byte alignment)");
  log.Add(detail::kDoubleHeader);
  for (std::int32_t i = 0; i < 4; ++i) {
    log.Add(Format("%2d\t%.3f\t%.3f\t%.3f\t%.3f\t%.3f\t%.3f\t%.3f",
                   {i + 1, da[i], db[i], d_out[0 * 4 + i], d_out[1 * 4 + i], d_out[2 * 4 + i], d_out[3 * 4 + i],
                    d_out[4 * 4 + i]}));
  }
  log.Add("");

  // 4. 128-bit single-precision subtraction.
  log.Add("4. Subtract 2 XMM vectors (16-byte alignment)");
  auto* v1 = Block<float>(8, 4, 16, total);
  auto* v2 = Block<float>(9, 4, 16, total);
  auto* res = Block<float>(kMixedArithBlocks, 4, 16, total);
  for (int k = 0; k < 4; ++k) v1[k] = static_cast<float>(Operand());
  for (int k = 0; k < 4; ++k) v2[k] = static_cast<float>(Operand());
  Observe(Point::kOperandsFilled, 4, v2);
  simd::XmmSubtract(v1, v2, res);
  for (int k = 0; k < 4; ++k) log.Add(Format(detail::kXmmLines[k], {double{v1[k]}, double{v2[k]}, double{res[k]}}));
}

// "_Alloca Mixed Arith - 1": the blocks go when the owner returns.
[[gnu::always_inline]] inline void MixedArith1(rtl::LineList& log) {
  MixedArithmetic(log, nullptr);
  record::Finish();
}

// "_Alloca Mixed Arith - 2": the blocks are counted in a total of the
// owner's own and released explicitly after the last line.
[[gnu::always_inline]] inline void MixedArith2(rtl::LineList& log) {
  std::uint32_t total = 0;
  MixedArithmetic(log, &total);
  Observe(Point::kTotalBeforeRelease, total);
  stack::_alloca_release(&total);
  ObserveStackPointer(Point::kStackAfterRelease);
  Observe(Point::kTotalAfterRelease, total);
  record::Finish();
}

}  // namespace scenarios
