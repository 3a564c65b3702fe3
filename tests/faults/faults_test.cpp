// Processor faults arrive as the matching exception of rtl/errors.h, name the
// faulting instruction (and address), leave the floating-point control as it
// was, and can happen again. What only one OS has is tested in
// faults_test_<os>.cpp.
#include "faults/faults.h"

#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <typeinfo>

#include "rtl/errors.h"
#include "tests/faults/fault_probes.h"
#include "tests/faults/fault_test_support.h"
#include "tests/support/startup.h"

namespace {

using rtl::InvalidAccess;
using test_support::kMXCSRFlags;
using test_support::kStartupMXCSR;

using testing_support::Hex;
using testing_support::ProtectedPage;
using testing_support::Raised;
using testing_support::read_through;
using testing_support::write_through;

// Comparing as const void* makes gtest print addresses; it would print a const unsigned char* as a
// string.
const void* Addr(const void* p) { return p; }

// The tests rely on MXCSR being kStartupMXCSR with no flags set when they start.
class Faults : public test_support::StartupMXCSR {};

// ---------------------------------------------------------------------------
// Floating-point traps, classified from the flags MXCSR lets trap.
// ---------------------------------------------------------------------------

struct MathCase {
  const char* name;
  // Loaded just before op runs. The test expects the same value afterwards, less the exception
  // flags.
  std::uint32_t mxcsr;
  // Held as a callable so that the arithmetic runs inside the test's try block and under this
  // row's mxcsr, not while the table is built.
  std::function<float()> op;
  const std::type_info& expected;
  const char* message;
};

constexpr std::uint32_t kIM = rtl::kMXCSR_IM;
// MXCSR flags are sticky: the processor sets them and does not clear them by itself.
constexpr std::uint32_t kFlagIE = 1;

// The operands are chosen to raise one particular exception. FLT_MAX * 2 is beyond the float
// range, and 1e-30 * 1e-10 gives 1e-40, below the smallest normal float of about 1.18e-38. The
// rows that expect an invalid operation clear kIM, because the start-up value masks that exception
// and the result would be a quiet NaN.
const MathCase kMathCases[] = {
    {"DivideByZero", kStartupMXCSR, [] { return fault_probe_divss(1.0f, 0.0f); }, typeid(rtl::DivisionByZero),
     "Floating point division by zero"},
    {"NegativeByNegativeZero", kStartupMXCSR, [] { return fault_probe_divss(-3.0f, -0.0f); },
     typeid(rtl::DivisionByZero), "Floating point division by zero"},
    {"Overflow", kStartupMXCSR, [] { return fault_probe_mulss(FLT_MAX, 2.0f); }, typeid(rtl::FloatingPointOverflow),
     "Floating point overflow"},
    {"Underflow", kStartupMXCSR, [] { return fault_probe_mulss(1e-30f, 1e-10f); }, typeid(rtl::FloatingPointUnderflow),
     "Floating point underflow"},
    // Only the unmasked flags count: an invalid-operation flag left set by an
    // earlier, masked exception does not make a division by zero invalid.
    {"ZeroDivideWithStickyInvalidFlag", kStartupMXCSR | kFlagIE, [] { return fault_probe_divss(1.0f, 0.0f); },
     typeid(rtl::DivisionByZero), "Floating point division by zero"},
    {"InvalidWhenUnmasked", kStartupMXCSR & ~kIM, [] { return fault_probe_sqrtss(-1.0f); },
     typeid(rtl::InvalidFloatingPointOperation), "Invalid floating point operation"},
    // 0/0 is an invalid operation, not a division by zero.
    {"ZeroByZeroIsInvalid", kStartupMXCSR & ~kIM, [] { return fault_probe_divss(0.0f, 0.0f); },
     typeid(rtl::InvalidFloatingPointOperation), "Invalid floating point operation"},
};

// gtest finds this by argument-dependent lookup; without it a failure would dump the bytes of the
// struct.
void PrintTo(const MathCase& c, std::ostream* os) { *os << c.name; }

// WithParamInterface adds the parameter without a second testing::Test base, which TestWithParam
// would bring in beside the fixture's.
class MathTraps : public test_support::StartupMXCSR, public ::testing::WithParamInterface<MathCase> {};

TEST_P(MathTraps, RaiseTheMatchingExceptionAndKeepTheControl) {
  const MathCase& c = GetParam();
  _mm_setcsr(c.mxcsr);
  // The expected type differs from row to row, so the common base is caught by reference and the
  // dynamic type compared. An exception of another kind leaves the body and is reported by gtest.
  try {
    (void)c.op();
    // Not fatal, so the control register is still checked below.
    ADD_FAILURE() << "raised nothing";
  } catch (const rtl::FloatingPointError& e) {
    // typeid of the reference gives the thrown object's exact class; a class derived from the
    // expected one would fail.
    EXPECT_EQ(typeid(e), c.expected) << typeid(e).name();
    EXPECT_STREQ(e.what(), c.message);
  }
  // The control bits the trap interrupted, with its flags cleared.
  EXPECT_EQ(_mm_getcsr(), c.mxcsr & ~kMXCSRFlags);
}

// The row name becomes the last part of the test name, so it must be unique and made of letters
// and digits.
INSTANTIATE_TEST_SUITE_P(Faults, MathTraps, ::testing::ValuesIn(kMathCases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(Faults, MaskedExceptionsDoNotTrap) {
  EXPECT_TRUE(std::isnan(fault_probe_sqrtss(-1.0f)));
  EXPECT_TRUE(std::isnan(fault_probe_divss(0.0f, 0.0f)));
  // A third has no exact binary form, so the quotient is rounded and sets the inexact flag.
  EXPECT_EQ(fault_probe_divss(1.0f, 3.0f), 1.0f / 3.0f);     // inexact
  // The flags accumulate, so one read covers all three operations. The shift binds tighter than
  // the bitwise or: 1 | 32 is 0x21.
  EXPECT_EQ(_mm_getcsr() & kMXCSRFlags, kFlagIE | 1u << 5);  // IE and PE set, nothing else
}

TEST_F(Faults, MathTrapNamesTheFaultingInstruction) {
  const auto e = Raised<rtl::DivisionByZero>([] { (void)fault_probe_divss(1.0f, 0.0f); });
  ASSERT_TRUE(e);
  // The label sits on the divss itself, so an address of the function's start or of the following
  // instruction would fail.
  EXPECT_EQ(e->CodeAddress(), Addr(fault_probe_divss_insn));
}

TEST_F(Faults, TrapKeepsRoundingFlushAndX87Control) {
  // Round toward zero, flush to zero, denormals are zero.
  const std::uint32_t mxcsr = kStartupMXCSR | (3u << 13) | (1u << 15) | (1u << 6);
  const std::uint16_t x87 = 0x027F;  // double precision instead of extended
  std::uint16_t x87_before = 0;
  // The x87 control word is separate from MXCSR and is saved here because the test changes it for
  // the whole thread.
  asm volatile("fnstcw %0" : "=m"(x87_before));
  asm volatile("fldcw %0" : : "m"(x87));
  _mm_setcsr(mxcsr);
  EXPECT_TRUE(Raised<rtl::DivisionByZero>([] { (void)fault_probe_divss(1.0f, 0.0f); }));
  std::uint16_t x87_after = 0;
  asm volatile("fnstcw %0" : "=m"(x87_after));
  // Restored only after x87_after has been read, and before the checks, so a failing check cannot
  // leave the changed precision behind.
  asm volatile("fldcw %0" : : "m"(x87_before));
  EXPECT_EQ(_mm_getcsr(), mxcsr);
  EXPECT_EQ(x87_after, x87);
}

// ---------------------------------------------------------------------------
// Integer division and invalid instructions.
// ---------------------------------------------------------------------------

TEST_F(Faults, IntegerDivisionByZero) {
  // The fault must unwind out of an assembly routine and through the lambda before Raised can hand
  // back the exception.
  const auto e = Raised<rtl::IntegerDivisionByZero>([] { (void)fault_probe_idiv(7, 0); });
  ASSERT_TRUE(e);
  EXPECT_STREQ(e->what(), "Integer division by zero");
  EXPECT_EQ(e->CodeAddress(), Addr(fault_probe_idiv_insn));
  // The processor raises the same fault for a quotient that does not fit.
  EXPECT_TRUE(Raised<rtl::IntegerDivisionByZero>([] { (void)fault_probe_idiv(INT_MIN, -1); }));
  // An ordinary division still works after two faults, and truncates: 7 / 2 is 3.
  EXPECT_EQ(fault_probe_idiv(7, 2), 3);
}

TEST_F(Faults, InvalidInstruction) {
  const auto e = Raised<rtl::InvalidInstruction>([] { fault_probe_ud2(); });
  ASSERT_TRUE(e);
  EXPECT_EQ(e->CodeAddress(), Addr(fault_probe_ud2_insn));
  // The std::string on the right makes this a comparison of text, not of pointers.
  EXPECT_EQ(e->what(), "Invalid instruction at address " + Hex(fault_probe_ud2_insn));
}

// ---------------------------------------------------------------------------
// Memory access.
// ---------------------------------------------------------------------------

TEST_F(Faults, NullWrite) {
  const auto e = Raised<InvalidAccess>([] { write_through(nullptr); });
  ASSERT_TRUE(e);
  EXPECT_EQ(e->Access(), InvalidAccess::AccessKind::kWrite);
  EXPECT_EQ(e->Address(), nullptr);
  const std::string text = e->what();
  EXPECT_NE(text.find("Write of address " + Hex(nullptr)), std::string::npos) << text;
  // Position 0 requires the message to begin with the code address. That address is taken from the
  // exception, since write_through has no label to compare with.
  EXPECT_EQ(text.find("Access violation at address " + Hex(e->CodeAddress())), 0u) << text;
}

TEST_F(Faults, ReadOfInaccessiblePage) {
  ProtectedPage page(ProtectedPage::AccessKind::kNone);
  // An offset into the page shows that the exact address is reported, not the start of the page;
  // 64 also keeps the int aligned.
  const int* p = reinterpret_cast<const int*>(page.bytes() + 64);
  const auto e = Raised<InvalidAccess>([&] { (void)read_through(p); });
  ASSERT_TRUE(e);
  EXPECT_EQ(e->Access(), InvalidAccess::AccessKind::kRead);
  EXPECT_EQ(e->Address(), Addr(p));
}

TEST_F(Faults, WriteToReadOnlyPage) {
  ProtectedPage page(ProtectedPage::AccessKind::kReadOnly);
  int* p = reinterpret_cast<int*>(page.bytes() + 128);
  const auto e = Raised<InvalidAccess>([&] { write_through(p); });
  ASSERT_TRUE(e);
  EXPECT_EQ(e->Access(), InvalidAccess::AccessKind::kWrite);
  EXPECT_EQ(e->Address(), Addr(p));
}

// ---------------------------------------------------------------------------
// General-protection faults: a misaligned operand in registered code, an
// access violation anywhere else.
// ---------------------------------------------------------------------------

struct MisalignedCase {
  const char* name;
  // Receives a base on a 64-byte boundary; the lambda does the offsetting.
  std::function<void(unsigned char* aligned64)> run;  // faults on an operand at aligned64 + 4
  unsigned alignment;
};

// The Vex256Sib probe adds 8 and 8 times its index to the base, so both are subtracted first: q +
// 4 - 8 - 24 is q - 28, and q - 28 + 8 + 24 is q + 4. An offset of 4 breaks both 16-byte and
// 32-byte alignment.
const MisalignedCase kMisalignedCases[] = {
    {"SseRex", [](unsigned char* q) { fault_probe_sse_rex(q + 4); }, 16},
    {"Vex256Sib", [](unsigned char* q) { fault_probe_vex256_sib(q + 4 - 8 - 8 * 3, 3); }, 32},
    {"Vex256Store", [](unsigned char* q) { fault_probe_vex256_store(q + 4); }, 32},
};

void PrintTo(const MisalignedCase& c, std::ostream* os) { *os << c.name; }

class MisalignedOperands : public test_support::StartupMXCSR, public ::testing::WithParamInterface<MisalignedCase> {
 protected:
  // The base SetUp must be called explicitly, or the MXCSR fixture would not be prepared.
  // Registration runs again for each row, so registering the same range repeatedly has to work.
  void SetUp() override {
    StartupMXCSR::SetUp();
    faults::RegisterAlignedVectorCode(fault_probe_aligned_begin, fault_probe_aligned_end);
  }
};

TEST_P(MisalignedOperands, NameOperandAndInstruction) {
  // Room for two operands: the misaligned one at offset 4 and the aligned one at offset 64, each
  // at most 32 bytes long.
  alignas(64) unsigned char buffer[128] = {};
  const auto e = Raised<rtl::MisalignedOperand>([&] { GetParam().run(buffer); });
  ASSERT_TRUE(e);
  EXPECT_EQ(e->OperandAddress(), Addr(buffer + 4));
  EXPECT_EQ(e->Alignment(), GetParam().alignment);
  EXPECT_GE(e->CodeAddress(), Addr(fault_probe_aligned_begin));
  // The end label is exclusive: it marks the first byte past the registered code.
  EXPECT_LT(e->CodeAddress(), Addr(fault_probe_aligned_end));
  EXPECT_EQ(e->what(), "Misaligned vector operand at address " + Hex(buffer + 4) + " (needs " +
                           std::to_string(GetParam().alignment) + "-byte alignment), instruction at address " +
                           Hex(e->CodeAddress()));
  // Aligned, the same instruction runs.
  GetParam().run(buffer + 64 - 4);
}

INSTANTIATE_TEST_SUITE_P(Faults, MisalignedOperands, ::testing::ValuesIn(kMisalignedCases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(Faults, MisalignedRipRelativeOperand) {
  faults::RegisterAlignedVectorCode(fault_probe_aligned_begin, fault_probe_aligned_end);
  const auto e = Raised<rtl::MisalignedOperand>([] { fault_probe_vex128_rip(); });
  ASSERT_TRUE(e);
  // No general register holds this operand's address; it follows from the instruction's position
  // and displacement.
  EXPECT_EQ(e->OperandAddress(), Addr(fault_probe_odd_data));
  EXPECT_EQ(e->Alignment(), 16u);
}

TEST_F(Faults, MisalignedOutsideRegisteredCodeIsAnAccessViolation) {
  alignas(16) unsigned char buffer[64] = {};
  const auto e = Raised<InvalidAccess>([&] { fault_probe_unregistered_movaps(buffer + 8); });
  ASSERT_TRUE(e);
  // The processor supplies no address or access kind with a general-protection fault, and outside
  // registered code the operand is not reported as misaligned.
  EXPECT_EQ(e->Access(), InvalidAccess::AccessKind::kUnknown);
  EXPECT_EQ(e->what(), "Access violation at address " + Hex(e->CodeAddress()) + " (general-protection fault)");
}

TEST_F(Faults, NonCanonicalAddressInRegisteredCodeIsAnAccessViolation) {
  // Aligned but not canonical: a general-protection fault that is not about
  // alignment.
  faults::RegisterAlignedVectorCode(fault_probe_aligned_begin, fault_probe_aligned_end);
  // Bit 63 is set and the bits below it are clear, so the address is not canonical, yet it is a
  // multiple of 16.
  const auto* p = reinterpret_cast<const void*>(std::uintptr_t{0x8000000000000000});
  const auto e = Raised<InvalidAccess>([&] { fault_probe_sse_rex(p); });
  ASSERT_TRUE(e);
  EXPECT_EQ(e->Access(), InvalidAccess::AccessKind::kUnknown);
}

TEST_F(Faults, EmptyRangeIsRefused) {
  // The bounds are passed in reverse, so the end precedes the beginning, and the call throws.
  EXPECT_THROW(faults::RegisterAlignedVectorCode(fault_probe_aligned_end, fault_probe_aligned_begin), rtl::Error);
}

// ---------------------------------------------------------------------------
// After a fault.
// ---------------------------------------------------------------------------

TEST_F(Faults, FaultsRepeat) {
  // Repeating catches state left behind by an earlier fault; the trace adds the round number to
  // failures inside the helper.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    testing_support::RaiseEachKindOfFault();
  }
  // The whole register is compared, so a leftover flag fails as well as a changed mask.
  EXPECT_EQ(_mm_getcsr(), kStartupMXCSR);
}

}  // namespace
