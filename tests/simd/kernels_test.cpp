// The kernels against scalar references, bit for bit, their edge cases under
// the start-up MXCSR, and the faults they raise: floating-point traps,
// misaligned operands, bad addresses.
//
// Every table input runs under the start-up MXCSR, where divide-by-zero,
// overflow and underflow trap. The inputs are chosen so that none of those
// fires: no finite non-zero value is divided by zero, no result is too large,
// and no result is tiny (non-zero and below the normal range). Denormals
// therefore appear only where every result stays normal, zero or infinite:
// a denormal B with A = ±2 (A*B and A/B both normal), a denormal A with an
// infinite or NaN B, denormals in the square roots and in Abs/Neg, Min/Max
// and horizontal sums with a normal neighbour. The traps themselves have
// their own tests below.
#include "simd/kernels.h"

#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <array>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <typeinfo>
#include <vector>

#include "faults/faults.h"
#include "rtl/errors.h"
#include "tests/faults/fault_test_support.h"
#include "tests/support/startup.h"

namespace {

using test_support::kMXCSRFlags;
using test_support::kStartupMXCSR;

constexpr std::uint32_t kFlagIE = 1;

// ---------------------------------------------------------------------------
// IEEE 754 values by their bits.
// ---------------------------------------------------------------------------

template <class T>
struct Ieee;
template <>
struct Ieee<float> {
  using Bits = std::uint32_t;
  static constexpr Bits kQuietBit = 0x00400000u;
  static constexpr Bits kDefaultNaN = 0xFFC00000u;  // the processor's "real indefinite"
};
template <>
struct Ieee<double> {
  using Bits = std::uint64_t;
  static constexpr Bits kQuietBit = 0x0008000000000000u;
  static constexpr Bits kDefaultNaN = 0xFFF8000000000000u;
};

template <class T>
typename Ieee<T>::Bits BitsOf(T x) {
  return std::bit_cast<typename Ieee<T>::Bits>(x);
}
template <class T>
T FromBits(typename Ieee<T>::Bits b) {
  return std::bit_cast<T>(b);
}
float F(std::uint32_t b) { return FromBits<float>(b); }
double D(std::uint64_t b) { return FromBits<double>(b); }

constexpr float kInfF = INFINITY;
constexpr double kInf = INFINITY;
const float kQNaNF1 = F(0x7FC00001), kQNaNF2 = F(0xFFC12345), kSNaNF1 = F(0x7F800003), kSNaNF2 = F(0xFF80BEEF);
const double kQNaN1 = D(0x7FF8000000000011), kQNaN2 = D(0xFFF8000000ABCDEF), kSNaN1 = D(0x7FF0000000000021),
             kSNaN2 = D(0xFFF0000000000042);
const float kDenF_Min = F(0x00000001), kDenF_Max = F(0x007FFFFF), kDenF_Neg = F(0x80400000);
const double kDen_Min = D(0x0000000000000001), kDen_Max = D(0x000FFFFFFFFFFFFF), kDen_Neg = D(0x8008000000000000);

// ---------------------------------------------------------------------------
// Scalar references, written from the IEEE rules and the processor's rules
// for not-a-number results:
//  * an operation with a NaN operand gives the first NaN operand, quieted;
//  * an invalid operation on numbers (0/0, inf-inf, 0*inf, sqrt(-x)) gives
//    the default NaN.
// ---------------------------------------------------------------------------

template <class T>
T Quiet(T x) {
  return FromBits<T>(BitsOf(x) | Ieee<T>::kQuietBit);
}

template <class T, class Op>
T Arith(T a, T b, Op op) {
  if (std::isnan(a)) return Quiet(a);
  if (std::isnan(b)) return Quiet(b);
  const T r = op(a, b);
  return std::isnan(r) ? FromBits<T>(Ieee<T>::kDefaultNaN) : r;
}

double Sqrt(double a) {
  if (std::isnan(a)) return Quiet(a);
  if (a < 0) return D(Ieee<double>::kDefaultNaN);
  return std::sqrt(a);  // sqrt(-0) = -0
}

// Min and Max compare, they do not compute: the lane of B, unchanged (a
// signalling NaN too), unless A is strictly less (greater).
double Min(double a, double b) { return a < b ? a : b; }
double Max(double a, double b) { return a > b ? a : b; }

struct FloatResults {
  float add, sub, mul, div, abs, neg;
};
FloatResults FloatReference(float a, float b) {
  return {Arith(a, b, [](float x, float y) { return x + y; }),
          Arith(a, b, [](float x, float y) { return x - y; }),
          Arith(a, b, [](float x, float y) { return x * y; }),
          Arith(a, b, [](float x, float y) { return x / y; }),
          std::fabs(a),  // clears the sign, NaN or not
          -a};           // IEEE negation flips the sign, NaN or not
}

using Vec4 = std::array<double, 4>;
struct DoubleResults {
  Vec4 min, max, sqrt, hadd, hsub;
};
DoubleResults DoubleReference(const Vec4& a, const Vec4& b) {
  DoubleResults r{};
  for (int i = 0; i < 4; ++i) {
    r.min[i] = Min(a[i], b[i]);
    r.max[i] = Max(a[i], b[i]);
    r.sqrt[i] = Sqrt(a[i]);
  }
  const auto add = [](double x, double y) { return x + y; };
  const auto sub = [](double x, double y) { return x - y; };
  for (int half = 0; half < 2; ++half) {
    const int lo = 2 * half, hi = 2 * half + 1;
    r.hadd[lo] = Arith(a[lo], a[hi], add);  // A's pair first ...
    r.hadd[hi] = Arith(b[lo], b[hi], add);  // ... then B's
    r.hsub[lo] = Arith(a[lo], a[hi], sub);
    r.hsub[hi] = Arith(b[lo], b[hi], sub);
  }
  return r;
}

template <class T>
std::string Show(T x) {
  char text[64];
  std::snprintf(text, sizeof text, "%a (0x%llx)", static_cast<double>(x), static_cast<unsigned long long>(BitsOf(x)));
  return text;
}

// ---------------------------------------------------------------------------
// Inputs.
// ---------------------------------------------------------------------------

struct FloatPair {
  float a, b;
};

// Lane pairs for AvxFloatArith and XmmSubtract (see the top of the file for
// why none of them traps).
const FloatPair kSpecialFloatPairs[] = {
    {-0.0f, 1.0f},        {0.0f, -0.0f},     {0.0f, 0.0f},        {-0.0f, -0.0f},     {kInfF, kInfF},
    {kInfF, -kInfF},      {-kInfF, 2.0f},    {5.0f, kInfF},       {-5.0f, -kInfF},    {kInfF, 0.0f},
    {0.0f, kInfF},        {-kInfF, -0.0f},   {kQNaNF1, 1.0f},     {1.0f, kQNaNF2},    {kQNaNF1, kQNaNF2},
    {kSNaNF1, 2.0f},      {2.0f, kSNaNF2},   {kQNaNF2, kSNaNF1},  {kSNaNF2, kQNaNF1}, {kQNaNF1, 0.0f},
    {0.0f, kSNaNF1},      {2.0f, kDenF_Max}, {-2.0f, -kDenF_Max}, {kDenF_Min, kInfF}, {kDenF_Neg, -kInfF},
    {kDenF_Min, kQNaNF1}, {FLT_MAX, 1.0f},   {-FLT_MAX, -1.0f},   {FLT_MIN, 1.0f},    {-FLT_MIN, -1.0f},
    {3.0f, 3.0f},         {1.0f, 3.0f},
};

std::mt19937_64& Rng() {
  static std::mt19937_64 rng(20240611);
  return rng;
}

// A normal value with a random sign, mantissa and exponent in [-40, 40]:
// sums, differences, products and quotients of two stay normal or zero.
float RandomWideFloat() {
  std::uniform_real_distribution<float> mantissa(1.0f, 2.0f);
  std::uniform_int_distribution<int> exponent(-40, 40);
  std::bernoulli_distribution negative(0.5);
  const float m = std::ldexp(mantissa(Rng()), exponent(Rng()));
  return negative(Rng()) ? -m : m;
}

// As the scenarios draw them: [-5, 5), never exactly zero.
float RandomScenarioFloat() {
  std::uniform_real_distribution<float> draw(-5.0f, 5.0f);
  float x;
  do x = draw(Rng());
  while (x == 0.0f);
  return x;
}

std::vector<FloatPair> FloatPairs(std::size_t lanes_per_call) {
  std::vector<FloatPair> pairs(std::begin(kSpecialFloatPairs), std::end(kSpecialFloatPairs));
  for (int i = 0; i < 64; ++i) pairs.push_back({RandomScenarioFloat(), RandomScenarioFloat()});
  for (int i = 0; i < 64; ++i) pairs.push_back({RandomWideFloat(), RandomWideFloat()});
  while (pairs.size() % lanes_per_call != 0) pairs.push_back({RandomScenarioFloat(), RandomScenarioFloat()});
  return pairs;
}

struct DoubleVectors {
  Vec4 a, b;
};

// No horizontal pair holds two NaNs: which of them the processor keeps there
// is not documented.
const DoubleVectors kSpecialDoubleVectors[] = {
    {{1, 2, 3, 4}, {10, 20, 30, 40}},
    // Equal lanes and NaN lanes: Min and Max give B. Zeros of both signs in
    // the horizontal sums.
    {{0.0, -0.0, kQNaN1, 1.0}, {-0.0, 0.0, 1.0, kQNaN2}},
    {{-4.0, kInf, -kInf, kDen_Max}, {kInf, kInf, -kInf, -kDen_Max}},
    {{kSNaN1, 5.0, -kDen_Min, 2.0}, {7.0, kSNaN2, kQNaN2, -3.0}},
    {{-0.0, 1.0, kDen_Neg, DBL_MAX}, {kDen_Min, 1.0, -DBL_MAX, 1.0}},
    {{kDen_Min, 1.0, kInf, -kInf}, {-kDen_Min, -1.0, kInf, kInf}},
    {{DBL_MIN, -DBL_MIN, 9.0, 0.25}, {DBL_MIN, DBL_MIN, 9.0, -0.25}},
};

std::vector<DoubleVectors> DoubleVectorTable() {
  std::vector<DoubleVectors> table(std::begin(kSpecialDoubleVectors), std::end(kSpecialDoubleVectors));
  std::uniform_real_distribution<double> draw(-5.0, 5.0);
  for (int n = 0; n < 32; ++n) {
    DoubleVectors v;
    for (int i = 0; i < 4; ++i) {
      v.a[i] = draw(Rng());
      v.b[i] = draw(Rng());
    }
    if (n % 4 == 0) v.b = v.a;  // equal lanes
    table.push_back(v);
  }
  return table;
}

// ---------------------------------------------------------------------------
// Fixture: start-up MXCSR, fault handlers on, the kernels registered.
// ---------------------------------------------------------------------------

class Kernels : public test_support::StartupMXCSR {
 protected:
  void SetUp() override {
    StartupMXCSR::SetUp();
    faults::RegisterAlignedVectorCode(simd::kernel_code_begin, simd::kernel_code_end);
  }
};

// ---------------------------------------------------------------------------
// The kernels against the references.
// ---------------------------------------------------------------------------

TEST_F(Kernels, AvxFloatArithMatchesScalarReference) {
  const auto pairs = FloatPairs(8);
  for (std::size_t base = 0; base < pairs.size(); base += 8) {
    alignas(32) float a[8], b[8], out[6 * 8];
    for (int i = 0; i < 8; ++i) {
      a[i] = pairs[base + i].a;
      b[i] = pairs[base + i].b;
    }
    simd::AvxFloatArith(a, b, out);
    for (int i = 0; i < 8; ++i) {
      const FloatResults r = FloatReference(a[i], b[i]);
      const float expected[6] = {r.add, r.sub, r.mul, r.div, r.abs, r.neg};
      static const char* const kNames[6] = {"Add", "Sub", "Mul", "Div", "Abs", "Neg"};
      for (int k = 0; k < 6; ++k) {
        EXPECT_EQ(BitsOf(out[8 * k + i]), BitsOf(expected[k]))
            << kNames[k] << " lane " << i << ": A = " << Show(a[i]) << ", B = " << Show(b[i]) << ": got "
            << Show(out[8 * k + i]) << ", expected " << Show(expected[k]);
      }
    }
  }
  EXPECT_EQ(_mm_getcsr() & ~kMXCSRFlags, kStartupMXCSR);
}

TEST_F(Kernels, AvxDoubleArithMatchesScalarReference) {
  for (const DoubleVectors& v : DoubleVectorTable()) {
    alignas(32) double a[4], b[4], out[5 * 4];
    std::memcpy(a, v.a.data(), sizeof a);
    std::memcpy(b, v.b.data(), sizeof b);
    simd::AvxDoubleArith(a, b, out);
    const DoubleResults r = DoubleReference(v.a, v.b);
    const Vec4* expected[5] = {&r.min, &r.max, &r.sqrt, &r.hadd, &r.hsub};
    static const char* const kNames[5] = {"Min", "Max", "Sqrt a", "HorAdd", "HorSub"};
    for (int k = 0; k < 5; ++k) {
      for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(BitsOf(out[4 * k + i]), BitsOf((*expected[k])[i]))
            << kNames[k] << " lane " << i << ": A = (" << Show(a[0]) << ", " << Show(a[1]) << ", " << Show(a[2]) << ", "
            << Show(a[3]) << "), B = (" << Show(b[0]) << ", " << Show(b[1]) << ", " << Show(b[2]) << ", " << Show(b[3])
            << "): got " << Show(out[4 * k + i]) << ", expected " << Show((*expected[k])[i]);
      }
    }
  }
}

TEST_F(Kernels, XmmSubtractMatchesScalarReference) {
  const auto pairs = FloatPairs(4);
  for (std::size_t base = 0; base < pairs.size(); base += 4) {
    alignas(16) float a[4], b[4], out[4];
    for (int i = 0; i < 4; ++i) {
      a[i] = pairs[base + i].a;
      b[i] = pairs[base + i].b;
    }
    simd::XmmSubtract(a, b, out);
    for (int i = 0; i < 4; ++i) {
      const float expected = Arith(a[i], b[i], [](float x, float y) { return x - y; });
      EXPECT_EQ(BitsOf(out[i]), BitsOf(expected))
          << "lane " << i << ": A = " << Show(a[i]) << ", B = " << Show(b[i]) << ": got " << Show(out[i]);
    }
  }
}

TEST(KernelMasks, HoldTheirLanesAndAreAligned) {
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(simd::AbsMask) % 32, 0u);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(simd::SignMask) % 32, 0u);
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(simd::AbsMask[i], 0x7FFFFFFFu);
    EXPECT_EQ(simd::SignMask[i], 0x80000000u);
  }
}

// ---------------------------------------------------------------------------
// Edge cases with their values written out.
// ---------------------------------------------------------------------------

TEST_F(Kernels, AbsAndNegOfNegativeZeroArePositiveZero) {
  alignas(32) float a[8], b[8], out[6 * 8];
  for (int i = 0; i < 8; ++i) {
    a[i] = (i % 2) ? -0.0f : 1.5f;
    b[i] = 1.0f;
  }
  simd::AvxFloatArith(a, b, out);
  for (int i = 1; i < 8; i += 2) {
    EXPECT_EQ(BitsOf(out[4 * 8 + i]), 0x00000000u) << "Abs lane " << i;
    EXPECT_EQ(BitsOf(out[5 * 8 + i]), 0x00000000u) << "Neg lane " << i;
  }
  EXPECT_EQ(out[5 * 8 + 0], -1.5f);
}

TEST_F(Kernels, HorizontalResultsPairLanesWithinHalvesAFirst) {
  alignas(32) const double a[4] = {1, 2, 3, 4};
  alignas(32) const double b[4] = {10, 20, 30, 40};
  alignas(32) double out[5 * 4];
  simd::AvxDoubleArith(a, b, out);
  EXPECT_EQ((Vec4{out[12], out[13], out[14], out[15]}), (Vec4{3, 30, 7, 70}));
  EXPECT_EQ((Vec4{out[16], out[17], out[18], out[19]}), (Vec4{-1, -10, -1, -10}));
}

TEST_F(Kernels, MinAndMaxGiveBOnEqualAndNaNLanes) {
  alignas(32) const double a[4] = {0.0, -0.0, kQNaN1, 7.0};
  alignas(32) const double b[4] = {-0.0, 0.0, 5.0, kSNaN2};
  alignas(32) double out[5 * 4];
  simd::AvxDoubleArith(a, b, out);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(BitsOf(out[0 + i]), BitsOf(b[i])) << "Min lane " << i;
    EXPECT_EQ(BitsOf(out[4 + i]), BitsOf(b[i])) << "Max lane " << i;
  }
}

TEST_F(Kernels, SquareRootOfNegativeIsQuietNaNWithoutException) {
  alignas(32) const double a[4] = {-4.0, 4.0, -kInf, -0.0};
  alignas(32) const double b[4] = {1, 1, 1, 1};
  alignas(32) double out[5 * 4];
  simd::AvxDoubleArith(a, b, out);
  EXPECT_EQ(BitsOf(out[8]), Ieee<double>::kDefaultNaN);
  EXPECT_EQ(out[9], 2.0);
  EXPECT_EQ(BitsOf(out[10]), Ieee<double>::kDefaultNaN);
  EXPECT_EQ(BitsOf(out[11]), BitsOf(-0.0));
  EXPECT_EQ(_mm_getcsr() & kFlagIE, kFlagIE);  // raised, masked
}

TEST_F(Kernels, ZeroByZeroIsQuietNaNWithoutException) {
  alignas(32) float a[8] = {0, 0, -0.0f, 1, 1, 1, 1, 1};
  alignas(32) float b[8] = {0, -0.0f, 0, 1, 1, 1, 1, 1};
  alignas(32) float out[6 * 8];
  simd::AvxFloatArith(a, b, out);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(BitsOf(out[3 * 8 + i]), Ieee<float>::kDefaultNaN) << "Div lane " << i;
  EXPECT_EQ(_mm_getcsr() & kFlagIE, kFlagIE);
}

// ---------------------------------------------------------------------------
// Faults. Each case runs a kernel on operands that fault, expects the
// exception, Out untouched and the start-up MXCSR back; then the kernels
// work again.
// ---------------------------------------------------------------------------

using KernelFn = void (*)(const void*, const void*, void*);

struct Kernel {
  const char* name;
  KernelFn run;
  std::size_t width;     // alignment and size of A and B
  std::size_t out_size;  // bytes
  bool single;           // lanes are floats (else doubles)
};

const Kernel kAvxFloat = {"AvxFloatArith",
                          [](const void* a, const void* b, void* o) {
                            simd::AvxFloatArith(static_cast<const float*>(a), static_cast<const float*>(b),
                                                static_cast<float*>(o));
                          },
                          32, 192, true};
const Kernel kAvxDouble = {"AvxDoubleArith",
                           [](const void* a, const void* b, void* o) {
                             simd::AvxDoubleArith(static_cast<const double*>(a), static_cast<const double*>(b),
                                                  static_cast<double*>(o));
                           },
                           32, 160, false};
const Kernel kXmm = {"XmmSubtract",
                     [](const void* a, const void* b, void* o) {
                       simd::XmmSubtract(static_cast<const float*>(a), static_cast<const float*>(b),
                                         static_cast<float*>(o));
                     },
                     16, 16, true};
const Kernel* const kKernels[] = {&kAvxFloat, &kAvxDouble, &kXmm};

// Aligned operands for a kernel: A and B filled with per-lane values, Out
// with a marker byte.
struct Operands {
  static constexpr unsigned char kMarker = 0xA5;
  alignas(64) unsigned char a[64 + 32];
  alignas(64) unsigned char b[64 + 32];
  alignas(64) unsigned char out[192 + 64];

  Operands(const Kernel& k, double (*lane_a)(int), double (*lane_b)(int)) {
    std::memset(out, kMarker, sizeof out);
    const int lanes = static_cast<int>(k.width / (k.single ? 4 : 8));
    for (int i = 0; i < lanes; ++i) Put(k, a, i, lane_a(i)), Put(k, b, i, lane_b(i));
  }
  static void Put(const Kernel& k, unsigned char* p, int i, double x) {
    if (k.single) {
      const float f = static_cast<float>(x);
      std::memcpy(p + 4 * i, &f, 4);
    } else {
      std::memcpy(p + 8 * i, &x, 8);
    }
  }
  bool OutUntouched() const {
    for (unsigned char c : out)
      if (c != kMarker) return false;
    return true;
  }
};

double Ones(int) { return 1.0; }
double Counting(int i) { return i + 1; }

// The three kernels compute with ordinary operands as before.
void ExpectKernelsWork() {
  EXPECT_EQ(_mm_getcsr() & ~kMXCSRFlags, kStartupMXCSR);
  alignas(32) const float fa[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  alignas(32) const float fb[8] = {2, 2, 2, 2, 2, 2, 2, 2};
  alignas(32) float fout[6 * 8];
  simd::AvxFloatArith(fa, fb, fout);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(fout[3 * 8 + i], fa[i] / 2) << "AvxFloatArith Div lane " << i;
  alignas(32) const double da[4] = {1, 2, 3, 4};
  alignas(32) const double db[4] = {10, 20, 30, 40};
  alignas(32) double dout[5 * 4];
  simd::AvxDoubleArith(da, db, dout);
  EXPECT_EQ(dout[12], 3.0);
  EXPECT_EQ(dout[13], 30.0);
  alignas(16) float xout[4];
  simd::XmmSubtract(fa, fb, xout);
  EXPECT_EQ(xout[3], 2.0f);
}

using testing_support::Raised;

bool InKernelCode(const void* p) {
  return p >= static_cast<const void*>(simd::kernel_code_begin) && p < static_cast<const void*>(simd::kernel_code_end);
}

// Floating-point traps under the start-up masks.
struct TrapCase {
  const char* name;
  const Kernel* kernel;
  double (*lane_a)(int);
  double (*lane_b)(int);
  const std::type_info* expected;
};

const TrapCase kTrapCases[] = {
    // A finite non-zero lane divided by zero (lane 5 only).
    {"AvxFloatArithDivideByZero", &kAvxFloat, Counting, [](int i) { return i == 5 ? 0.0 : 1.0; },
     &typeid(rtl::DivisionByZero)},
    {"AvxFloatArithNegativeByNegativeZero", &kAvxFloat, [](int) { return -2.0; },
     [](int i) { return i == 0 ? -0.0 : 1.0; }, &typeid(rtl::DivisionByZero)},
    // FLT_MAX * 2 in Mul.
    {"AvxFloatArithOverflow", &kAvxFloat, [](int i) { return i == 7 ? double(FLT_MAX) : 1.0; }, [](int) { return 2.0; },
     &typeid(rtl::FloatingPointOverflow)},
    // 2^-100 * 2^-100 in Mul: far below the normal range.
    {"AvxFloatArithUnderflow", &kAvxFloat, [](int) { return 0x1p-100; }, [](int) { return 0x1p-100; },
     &typeid(rtl::FloatingPointUnderflow)},
    // DBL_MAX + DBL_MAX in HorAdd.
    {"AvxDoubleArithOverflow", &kAvxDouble, [](int i) { return i < 2 ? DBL_MAX : 1.0; }, Ones,
     &typeid(rtl::FloatingPointOverflow)},
    // 1.5 * 2^-1022 - 2^-1022 in HorSub: an exact, but tiny, result.
    {"AvxDoubleArithUnderflow", &kAvxDouble, [](int i) { return i == 0   ? 0x1.8p-1022
                                                                : i == 1 ? 0x1p-1022
                                                                         : 1.0; },
     Ones, &typeid(rtl::FloatingPointUnderflow)},
    {"XmmSubtractOverflow", &kXmm, [](int) { return double(FLT_MAX); }, [](int) { return -double(FLT_MAX); },
     &typeid(rtl::FloatingPointOverflow)},
    {"XmmSubtractUnderflow", &kXmm, [](int) { return 0x1.8p-126; }, [](int) { return 0x1p-126; },
     &typeid(rtl::FloatingPointUnderflow)},
};

void PrintTo(const TrapCase& c, std::ostream* os) { *os << c.name; }

class KernelTraps : public Kernels, public ::testing::WithParamInterface<TrapCase> {};

TEST_P(KernelTraps, RaiseTheTrapAndLeaveOutUntouched) {
  const TrapCase& c = GetParam();
  Operands ops(*c.kernel, c.lane_a, c.lane_b);
  try {
    c.kernel->run(ops.a, ops.b, ops.out);
    ADD_FAILURE() << "raised nothing";
  } catch (const rtl::FloatingPointError& e) {
    EXPECT_EQ(typeid(e), *c.expected) << typeid(e).name() << ": " << e.what();
    EXPECT_TRUE(InKernelCode(e.CodeAddress()));
  }
  EXPECT_TRUE(ops.OutUntouched());
  ExpectKernelsWork();
}

INSTANTIATE_TEST_SUITE_P(Kernels, KernelTraps, ::testing::ValuesIn(kTrapCases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// Misaligned operands: each kernel, each of A, B and Out. The AVX kernels get
// an address that is 16-byte aligned but not 32-byte aligned, XmmSubtract one
// that is 8-byte aligned.
struct MisalignedCase {
  const Kernel* kernel;
  int operand;  // 0 A, 1 B, 2 Out
};

std::vector<MisalignedCase> MisalignedCases() {
  std::vector<MisalignedCase> cases;
  for (const Kernel* k : kKernels)
    for (int operand = 0; operand < 3; ++operand) cases.push_back({k, operand});
  return cases;
}

void PrintTo(const MisalignedCase& c, std::ostream* os) {
  *os << c.kernel->name << " operand "
      << "ABO"[c.operand];
}

class KernelMisaligned : public Kernels, public ::testing::WithParamInterface<MisalignedCase> {};

TEST_P(KernelMisaligned, RaisesMisalignedOperand) {
  const Kernel& k = *GetParam().kernel;
  const std::size_t offset = k.width / 2;
  Operands ops(k, Counting, Ones);
  const unsigned char* a = ops.a;
  const unsigned char* b = ops.b;
  unsigned char* out = ops.out;
  const void* bad = nullptr;
  switch (GetParam().operand) {
    case 0: std::memmove(ops.a + offset, ops.a, k.width), bad = a += offset; break;
    case 1: std::memmove(ops.b + offset, ops.b, k.width), bad = b += offset; break;
    default: bad = out += offset; break;
  }
  const auto e = Raised<rtl::MisalignedOperand>([&] { k.run(a, b, out); });
  ASSERT_TRUE(e);
  EXPECT_EQ(e->OperandAddress(), bad);
  EXPECT_EQ(e->Alignment(), k.width);
  EXPECT_TRUE(InKernelCode(e->CodeAddress()));
  EXPECT_NE(std::string(e->what()).find(rtl::detail::HexAddress(bad)), std::string::npos) << e->what();
  EXPECT_TRUE(ops.OutUntouched());
  ExpectKernelsWork();
}

std::string MisalignedCaseName(const ::testing::TestParamInfo<MisalignedCase>& param_info) {
  static const char* const kOperand[3] = {"A", "B", "Out"};
  return std::string(param_info.param.kernel->name) + "_" + kOperand[param_info.param.operand];
}

INSTANTIATE_TEST_SUITE_P(Kernels, KernelMisaligned, ::testing::ValuesIn(MisalignedCases()), MisalignedCaseName);

// Addresses that are aligned but not usable.
TEST_F(Kernels, BadAddressesAreAccessViolations) {
  using rtl::InvalidAccess;
  for (const Kernel* k : kKernels) {
    SCOPED_TRACE(k->name);
    Operands ops(*k, Counting, Ones);
    // A null A: a page fault reading address 0.
    auto e = Raised<InvalidAccess>([&] { k->run(nullptr, ops.b, ops.out); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->Access(), InvalidAccess::AccessKind::kRead);
    EXPECT_EQ(e->Address(), nullptr);
    EXPECT_TRUE(InKernelCode(e->CodeAddress()));
    // Out on a read-only page.
    {
      testing_support::ProtectedPage page(testing_support::ProtectedPage::AccessKind::kReadOnly);
      e = Raised<InvalidAccess>([&] { k->run(ops.a, ops.b, page.bytes()); });
      ASSERT_TRUE(e);
      EXPECT_EQ(e->Access(), InvalidAccess::AccessKind::kWrite);
      EXPECT_EQ(e->Address(), static_cast<const void*>(page.bytes()));
    }
    // An aligned, non-canonical B: a general-protection fault in the kernel
    // that is not a misaligned operand.
    const auto* noncanonical = reinterpret_cast<const void*>(std::uintptr_t{0x8000000000000000});
    e = Raised<InvalidAccess>([&] { k->run(ops.a, noncanonical, ops.out); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->Access(), InvalidAccess::AccessKind::kUnknown);
    EXPECT_TRUE(ops.OutUntouched());
    ExpectKernelsWork();
  }
}

}  // namespace
