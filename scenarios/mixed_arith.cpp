// "_Alloca Mixed Arith - 1" and "- 2": four sections of arithmetic on stack
// blocks, the first command freeing its blocks by returning, the second with
// an explicit _alloca_release.
#include <cstdint>
#include <string>

#include "app/DemoForm.h"
#include "rtl/sysutils.h"
#include "scenarios/observer.h"
#include "simd/kernels.h"
#include "stack/alloca.h"

using platform::Format;
using platform::Random;
using platform::TObject;

namespace {

// The caller's stack pointer, unmoved: at a call it is a multiple of 16. A
// block of 0 bytes starts there; released at once, it leaves the stack
// pointer where it was (on Windows x64 even a 0-byte block moves it, by the
// home area below the block). Inlined always, so that the caller of _alloca
// is the handler itself.
[[gnu::always_inline]] inline std::uintptr_t StackPointer() {
  std::uint32_t Reading = 0;
  const auto Top = reinterpret_cast<std::uintptr_t>(stack::_alloca(0, 16, &Reading));
  stack::_alloca_release(&Reading);
  return Top;
}

inline void Observe(scenarios::Point point, std::uintptr_t value, void* data = nullptr) {
  if (scenarios::observer) scenarios::observer->At(point, value, data);
}

// An observation of the handler's stack pointer. Only read when an observer is
// set: the program's own runs make no allocator calls but their blocks'.
[[gnu::always_inline]] inline void ObserveStackPointer(scenarios::Point point) {
  if (scenarios::observer) scenarios::observer->At(point, StackPointer(), nullptr);
}

// A random operand in [-5, 5), drawn in double precision.
inline double Operand() { return Random() * 10 - 5; }

constexpr const char* kXmmLines[4] = {
    "v1[0]: %.3f\tv2[0]: %.3f\tres[0]: %.3f",
    "v1[1]: %.3f\tv2[1]: %.3f\tres[1]: %.3f",
    "v1[2]: %.3f\tv2[2]: %.3f\tres[2]: %.3f",
    "v1[3]: %.3f\tv2[3]: %.3f\tres[3]: %.3f",
};

// The four sections. Inlined into each handler, always: the handler is the
// routine that calls _alloca and owns the blocks. Total is null for the
// command that frees its blocks by returning.
[[gnu::always_inline]] inline void MixedArithmetic(platform::TStrings* Log, std::uint32_t* Total) {
  // 1. A large integer array at the minimum alignment.
  Log->Add(Format("1. Allocate an array of %d integers (4-byte alignment).", {10000}));
  ObserveStackPointer(scenarios::Point::StackBeforeFirstBlock);
  auto* Numbers = static_cast<std::int32_t*>(stack::_alloca(10000 * sizeof(std::int32_t), 4, Total));
  Observe(scenarios::Point::Block, 1, Numbers);
  for (std::int32_t i = 0; i < 10000; ++i) Numbers[i] = i;
  std::int32_t Sum = 0;
  for (std::int32_t i = 0; i < 10000; ++i) Sum += Numbers[i];
  Log->Add(Format("Sum=%d", {Sum}));
  Log->Add("");

  // 2. 256-bit single-precision arithmetic.
  auto* A = static_cast<float*>(stack::_alloca(8 * sizeof(float), 32, Total));
  Observe(scenarios::Point::Block, 2, A);
  auto* B = static_cast<float*>(stack::_alloca(8 * sizeof(float), 32, Total));
  Observe(scenarios::Point::Block, 3, B);
  auto* Out = static_cast<float*>(stack::_alloca(6 * 8 * sizeof(float), 32, Total));
  Observe(scenarios::Point::Block, 4, Out);
  for (int i = 0; i < 8; ++i) {
    A[i] = static_cast<float>(Operand());
    B[i] = static_cast<float>(Operand());
  }
  Observe(scenarios::Point::OperandsFilled, 2, B);
  simd::AvxFloatArith(A, B, Out);
  Log->Add("2. AVX Float Arithmetic (32-byte alignment)");
  Log->Add("i\ta\tb\tAdd\tSub\tMul\tDiv\tAbs\tNeg");
  for (std::int32_t i = 0; i < 8; ++i) {
    Log->Add(Format("%2d\t%.3f\t%.3f\t%.3f\t%.3f\t%.3f\t%.3f\t%.3f\t%.3f",
                    {i + 1, double{A[i]}, double{B[i]}, double{Out[0 * 8 + i]}, double{Out[1 * 8 + i]},
                     double{Out[2 * 8 + i]}, double{Out[3 * 8 + i]}, double{Out[4 * 8 + i]},
                     double{Out[5 * 8 + i]}}));
  }
  Log->Add("");

  // 3. 256-bit double-precision arithmetic.
  auto* DA = static_cast<double*>(stack::_alloca(4 * sizeof(double), 32, Total));
  Observe(scenarios::Point::Block, 5, DA);
  auto* DB = static_cast<double*>(stack::_alloca(4 * sizeof(double), 32, Total));
  Observe(scenarios::Point::Block, 6, DB);
  auto* DOut = static_cast<double*>(stack::_alloca(5 * 4 * sizeof(double), 32, Total));
  Observe(scenarios::Point::Block, 7, DOut);
  for (int i = 0; i < 4; ++i) {
    DA[i] = Operand();
    DB[i] = Operand();
  }
  Observe(scenarios::Point::OperandsFilled, 3, DB);
  simd::AvxDoubleArith(DA, DB, DOut);
  Log->Add("3. AVX Double Arithmetic (32-byte alignment)");
  Log->Add("i\ta\tb\tMin\tMax\tSqrt a\tHorAdd\tHorSub");
  for (std::int32_t i = 0; i < 4; ++i) {
    Log->Add(Format("%2d\t%.3f\t%.3f\t%.3f\t%.3f\t%.3f\t%.3f\t%.3f",
                    {i + 1, DA[i], DB[i], DOut[0 * 4 + i], DOut[1 * 4 + i], DOut[2 * 4 + i], DOut[3 * 4 + i],
                     DOut[4 * 4 + i]}));
  }
  Log->Add("");

  // 4. 128-bit single-precision subtraction.
  Log->Add("4. Subtract 2 XMM vectors (16-byte alignment)");
  auto* V1 = static_cast<float*>(stack::_alloca(4 * sizeof(float), 16, Total));
  Observe(scenarios::Point::Block, 8, V1);
  auto* V2 = static_cast<float*>(stack::_alloca(4 * sizeof(float), 16, Total));
  Observe(scenarios::Point::Block, 9, V2);
  auto* Res = static_cast<float*>(stack::_alloca(4 * sizeof(float), 16, Total));
  Observe(scenarios::Point::Block, 10, Res);
  for (int k = 0; k < 4; ++k) V1[k] = static_cast<float>(Operand());
  for (int k = 0; k < 4; ++k) V2[k] = static_cast<float>(Operand());
  Observe(scenarios::Point::OperandsFilled, 4, V2);
  simd::XmmSubtract(V1, V2, Res);
  for (int k = 0; k < 4; ++k) Log->Add(Format(kXmmLines[k], {double{V1[k]}, double{V2[k]}, double{Res[k]}}));
}

}  // namespace

// The blocks go when the handler returns.
ALLOCA_OWNER void TDemoForm::btAlloca1Click(TObject* /*Sender*/) {
  ALLOCA_FRAME();
  MixedArithmetic(Memo->Lines, nullptr);
}

// The blocks are counted in Total and released explicitly after the last line.
ALLOCA_OWNER void TDemoForm::btAlloca2Click(TObject* /*Sender*/) {
  ALLOCA_FRAME();
  std::uint32_t Total = 0;
  MixedArithmetic(Memo->Lines, &Total);
  Observe(scenarios::Point::TotalBeforeRelease, Total);
  stack::_alloca_release(&Total);
  ObserveStackPointer(scenarios::Point::StackAfterRelease);
  Observe(scenarios::Point::TotalAfterRelease, Total);
}
