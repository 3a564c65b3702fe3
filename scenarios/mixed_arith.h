// "_Alloca Mixed Arith - 1" and "- 2": four sections of arithmetic on stack
// blocks, the first command freeing its blocks by returning, the second with
// an explicit _alloca_release.
//
// The bodies are inlined always into the routine that calls them, which is
// then the routine that calls _alloca and owns the blocks: it begins with
// ALLOCA_FRAME(), is declared ALLOCA_OWNER and is compiled with
// alloca_caller_options (stack/alloca.h, "Callers"). The window's handlers
// are such routines (app/DemoForm.cpp), and so are the owners over a log
// alone in scenarios/commands.h.
#pragma once

#include <cstdint>

#include "forms/forms.h"
#include "rtl/sysutils.h"
#include "scenarios/observe.h"
#include "scenarios/run_record.h"
#include "scenarios/stack_bounds.h"
#include "simd/kernels.h"
#include "stack/alloca.h"

namespace scenarios {

namespace detail {

// A random operand in [-5, 5), drawn in double precision.
inline double Operand() { return platform::Random() * 10 - 5; }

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

// The four sections, appended to Log. Total is null for the command that
// frees its blocks by returning.
[[gnu::always_inline]] inline void MixedArithmetic(platform::TStrings& Log, std::uint32_t* Total) {
  using platform::Format;
  using detail::Operand;

  record::Start(Total ? Command::MixedArith2 : Command::MixedArith1,
                record::OwnerFrameTop(),
                StackBoundsAt(record::StackPointerNow()).Committed);

  // 1. A large integer array at the minimum alignment.
  Log.Add(Format("1. Allocate an array of %d integers (4-byte alignment).", {10000}));
  ObserveStackPointer(Point::StackBeforeFirstBlock);
  record::Request(10000 * sizeof(std::int32_t), 4);
  auto* Numbers = static_cast<std::int32_t*>(stack::_alloca(10000 * sizeof(std::int32_t), 4, Total));
  record::Got(Numbers);
  Observe(Point::Block, 1, Numbers);
  for (std::int32_t i = 0; i < 10000; ++i) Numbers[i] = i;
  std::int32_t Sum = 0;
  for (std::int32_t i = 0; i < 10000; ++i) Sum += Numbers[i];
  Log.Add(Format("Sum=%d", {Sum}));
  Log.Add("");

  // 2. 256-bit single-precision arithmetic.
  record::Request(8 * sizeof(float), 32);
  auto* A = static_cast<float*>(stack::_alloca(8 * sizeof(float), 32, Total));
  record::Got(A);
  Observe(Point::Block, 2, A);
  record::Request(8 * sizeof(float), 32);
  auto* B = static_cast<float*>(stack::_alloca(8 * sizeof(float), 32, Total));
  record::Got(B);
  Observe(Point::Block, 3, B);
  record::Request(6 * 8 * sizeof(float), 32);
  auto* Out = static_cast<float*>(stack::_alloca(6 * 8 * sizeof(float), 32, Total));
  record::Got(Out);
  Observe(Point::Block, 4, Out);
  for (int i = 0; i < 8; ++i) {
    A[i] = static_cast<float>(Operand());
    B[i] = static_cast<float>(Operand());
  }
  Observe(Point::OperandsFilled, 2, B);
  simd::AvxFloatArith(A, B, Out);
  Log.Add("2. AVX Float Arithmetic (32-byte alignment)");
  Log.Add(detail::kFloatHeader);
  for (std::int32_t i = 0; i < 8; ++i) {
    Log.Add(Format("%2d\t%.3f\t%.3f\t%.3f\t%.3f\t%.3f\t%.3f\t%.3f\t%.3f",
                    {i + 1, double{A[i]}, double{B[i]}, double{Out[0 * 8 + i]}, double{Out[1 * 8 + i]},
                     double{Out[2 * 8 + i]}, double{Out[3 * 8 + i]}, double{Out[4 * 8 + i]},
                     double{Out[5 * 8 + i]}}));
  }
  Log.Add("");

  // 3. 256-bit double-precision arithmetic.
  record::Request(4 * sizeof(double), 32);
  auto* DA = static_cast<double*>(stack::_alloca(4 * sizeof(double), 32, Total));
  record::Got(DA);
  Observe(Point::Block, 5, DA);
  record::Request(4 * sizeof(double), 32);
  auto* DB = static_cast<double*>(stack::_alloca(4 * sizeof(double), 32, Total));
  record::Got(DB);
  Observe(Point::Block, 6, DB);
  record::Request(5 * 4 * sizeof(double), 32);
  auto* DOut = static_cast<double*>(stack::_alloca(5 * 4 * sizeof(double), 32, Total));
  record::Got(DOut);
  Observe(Point::Block, 7, DOut);
  for (int i = 0; i < 4; ++i) {
    DA[i] = Operand();
    DB[i] = Operand();
  }
  Observe(Point::OperandsFilled, 3, DB);
  simd::AvxDoubleArith(DA, DB, DOut);
  Log.Add("3. AVX Double Arithmetic (32-byte alignment)");
  Log.Add(detail::kDoubleHeader);
  for (std::int32_t i = 0; i < 4; ++i) {
    Log.Add(Format("%2d\t%.3f\t%.3f\t%.3f\t%.3f\t%.3f\t%.3f\t%.3f",
                    {i + 1, DA[i], DB[i], DOut[0 * 4 + i], DOut[1 * 4 + i], DOut[2 * 4 + i], DOut[3 * 4 + i],
                     DOut[4 * 4 + i]}));
  }
  Log.Add("");

  // 4. 128-bit single-precision subtraction.
  Log.Add("4. Subtract 2 XMM vectors (16-byte alignment)");
  record::Request(4 * sizeof(float), 16);
  auto* V1 = static_cast<float*>(stack::_alloca(4 * sizeof(float), 16, Total));
  record::Got(V1);
  Observe(Point::Block, 8, V1);
  record::Request(4 * sizeof(float), 16);
  auto* V2 = static_cast<float*>(stack::_alloca(4 * sizeof(float), 16, Total));
  record::Got(V2);
  Observe(Point::Block, 9, V2);
  record::Request(4 * sizeof(float), 16);
  auto* Res = static_cast<float*>(stack::_alloca(4 * sizeof(float), 16, Total));
  record::Got(Res);
  Observe(Point::Block, 10, Res);
  for (int k = 0; k < 4; ++k) V1[k] = static_cast<float>(Operand());
  for (int k = 0; k < 4; ++k) V2[k] = static_cast<float>(Operand());
  Observe(Point::OperandsFilled, 4, V2);
  simd::XmmSubtract(V1, V2, Res);
  for (int k = 0; k < 4; ++k) Log.Add(Format(detail::kXmmLines[k], {double{V1[k]}, double{V2[k]}, double{Res[k]}}));
}

// "_Alloca Mixed Arith - 1": the blocks go when the owner returns.
[[gnu::always_inline]] inline void MixedArith1(platform::TStrings& Log) {
  MixedArithmetic(Log, nullptr);
  record::Finish();
}

// "_Alloca Mixed Arith - 2": the blocks are counted in a total of the
// owner's own and released explicitly after the last line.
[[gnu::always_inline]] inline void MixedArith2(platform::TStrings& Log) {
  std::uint32_t Total = 0;
  MixedArithmetic(Log, &Total);
  Observe(Point::TotalBeforeRelease, Total);
  stack::_alloca_release(&Total);
  ObserveStackPointer(Point::StackAfterRelease);
  Observe(Point::TotalAfterRelease, Total);
  record::Finish();
}

}  // namespace scenarios
