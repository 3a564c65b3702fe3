// Processor faults on Windows: the classification of structured exceptions
// from their record and context, including the reports that only some
// systems deliver (SSE traps arrive on Windows as multiple-trap float
// exceptions, under Wine as the single float exception), and the faults the
// handler must leave alone: those it could not unwind, and those in the
// system's own code, which has its own handlers.
#include <windows.h>
#include <xmmintrin.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "faults/faults.h"
#include "faults/faults_windows.h"
#include "rtl/errors.h"
#include "tests/faults/fault_probes.h"
#include "tests/faults/fault_test_support.h"
#include "tests/support/startup.h"

extern "C" {
// ud2 in a routine without unwind information (fault_probes_x86_64_ms_pe_gas.S).
void fault_probe_ud2_without_unwind_info();
extern const unsigned char fault_probe_ud2_without_unwind_info_insn[];
// Touches the stack's pages from StackLimit down to `low`.
void fault_probe_touch_stack(std::uintptr_t low);
}

namespace {

using faults::fault_model::ClassifyException;
using faults::fault_model::FaultKind;
using faults::fault_model::FaultReport;
using rtl::InvalidAccess;
using test_support::kStartupMXCSR;
using testing_support::ProtectedPage;
using testing_support::Raised;

constexpr std::uint32_t kIE = 1u << 0, kZE = 1u << 2, kOE = 1u << 3, kUE = 1u << 4, kPE = 1u << 5;
constexpr ULONG_PTR kNoAddress = ~ULONG_PTR{0};  // how Windows reports a general-protection fault
constexpr std::uint16_t kX87AllMasked = 0x037F;

std::uint32_t Access(InvalidAccess::AccessKind a) { return static_cast<std::uint32_t>(a); }

// An exception record and a context as the system hands them to the handler.
struct Error {
  EXCEPTION_RECORD record{};
  alignas(16) CONTEXT context{};

  Error(DWORD code, std::vector<ULONG_PTR> info = {}) {
    record.ExceptionCode = code;
    record.NumberParameters = static_cast<DWORD>(info.size());
    for (std::size_t i = 0; i < info.size(); ++i) record.ExceptionInformation[i] = info[i];
    context.ContextFlags = CONTEXT_ALL;
    SetFloatingPoint(kStartupMXCSR, 0, kX87AllMasked);
  }
  void SetFloatingPoint(std::uint32_t mxcsr, std::uint16_t x87_status, std::uint16_t x87_control) {
    context.MxCsr = context.FltSave.MxCsr = mxcsr;
    context.FltSave.StatusWord = x87_status;
    context.FltSave.ControlWord = x87_control;
  }
};

struct ClassifyCase {
  const char* name;
  DWORD code;
  std::vector<ULONG_PTR> info;
  std::uint32_t mxcsr;
  std::uint16_t x87_status, x87_control;
  std::optional<FaultKind> kind;  // nothing: left to the system
  std::uintptr_t address;
  std::uint32_t detail;
};

const ClassifyCase kClassifyCases[] = {
    // SSE traps as Windows reports them: the flags of MXCSR decide.
    {"MultipleTrapsZeroDivide",
     STATUS_FLOAT_MULTIPLE_TRAPS,
     {0, 0},
     kStartupMXCSR | kZE,
     0,
     kX87AllMasked,
     FaultKind::kZeroDivide,
     0,
     0},
    {"MultipleTrapsOverflow",
     STATUS_FLOAT_MULTIPLE_TRAPS,
     {0, 0},
     kStartupMXCSR | kOE | kPE,
     0,
     kX87AllMasked,
     FaultKind::kOverflow,
     0,
     0},
    {"MultipleTrapsUnderflow",
     STATUS_FLOAT_MULTIPLE_TRAPS,
     {0, 0},
     kStartupMXCSR | kUE | kPE,
     0,
     kX87AllMasked,
     FaultKind::kUnderflow,
     0,
     0},
    {"MultipleTrapsInvalidWhenUnmasked",
     STATUS_FLOAT_MULTIPLE_TRAPS,
     {0, 0},
     (kStartupMXCSR & ~rtl::kMXCSR_IM) | kIE,
     0,
     kX87AllMasked,
     FaultKind::kInvalidOp,
     0,
     0},
    // A masked flag left set from before does not count.
    {"MultipleTrapsStickyMaskedInvalid",
     STATUS_FLOAT_MULTIPLE_TRAPS,
     {0, 0},
     kStartupMXCSR | kIE | kZE,
     0,
     kX87AllMasked,
     FaultKind::kZeroDivide,
     0,
     0},
    // The code names one exception, the flags another: the flags decide.
    {"SingleCodeFlagsDecide",
     EXCEPTION_FLT_INVALID_OPERATION,
     {},
     kStartupMXCSR | kZE,
     0,
     kX87AllMasked,
     FaultKind::kZeroDivide,
     0,
     0},
    // No trapping flag in the context: the code decides.
    {"DivideByZeroWithoutFlags",
     EXCEPTION_FLT_DIVIDE_BY_ZERO,
     {},
     kStartupMXCSR,
     0,
     kX87AllMasked,
     FaultKind::kZeroDivide,
     0,
     0},
    {"OverflowWithoutFlags", EXCEPTION_FLT_OVERFLOW, {}, kStartupMXCSR, 0, kX87AllMasked, FaultKind::kOverflow, 0, 0},
    {"UnderflowWithoutFlags", EXCEPTION_FLT_UNDERFLOW, {}, kStartupMXCSR, 0, kX87AllMasked, FaultKind::kUnderflow, 0, 0},
    {"InexactWithoutFlags", EXCEPTION_FLT_INEXACT_RESULT, {}, kStartupMXCSR, 0, kX87AllMasked, FaultKind::kInvalidOp, 0, 0},
    // An x87 trap: no SSE flag, the x87 status under its control word.
    {"X87ZeroDivide",
     EXCEPTION_FLT_DIVIDE_BY_ZERO,
     {},
     kStartupMXCSR,
     kZE | 0x80,
     kX87AllMasked & ~kZE,
     FaultKind::kZeroDivide,
     0,
     0},
    {"X87Invalid",
     EXCEPTION_FLT_INVALID_OPERATION,
     {},
     kStartupMXCSR,
     kIE | 0x80,
     kX87AllMasked & ~kIE,
     FaultKind::kInvalidOp,
     0,
     0},
    // Integer division: by zero, and a quotient that does not fit.
    {"IntegerDivideByZero", EXCEPTION_INT_DIVIDE_BY_ZERO, {}, kStartupMXCSR, 0, kX87AllMasked, FaultKind::kDivByZero, 0, 0},
    {"IntegerOverflow", EXCEPTION_INT_OVERFLOW, {}, kStartupMXCSR, 0, kX87AllMasked, FaultKind::kDivByZero, 0, 0},
    {"IllegalInstruction",
     EXCEPTION_ILLEGAL_INSTRUCTION,
     {},
     kStartupMXCSR,
     0,
     kX87AllMasked,
     FaultKind::kInvalidInstruction,
     0,
     0},
    {"PrivilegedInstruction",
     EXCEPTION_PRIV_INSTRUCTION,
     {},
     kStartupMXCSR,
     0,
     kX87AllMasked,
     FaultKind::kInvalidInstruction,
     0,
     0},
    // Access violations: read, write, execute (data execution prevention),
    // and a general-protection fault, which names no address.
    {"ReadViolation",
     EXCEPTION_ACCESS_VIOLATION,
     {0, 0x1234},
     kStartupMXCSR,
     0,
     kX87AllMasked,
     FaultKind::kAccessViolation,
     0x1234,
     Access(InvalidAccess::AccessKind::kRead)},
    {"WriteViolation",
     EXCEPTION_ACCESS_VIOLATION,
     {1, 0x10},
     kStartupMXCSR,
     0,
     kX87AllMasked,
     FaultKind::kAccessViolation,
     0x10,
     Access(InvalidAccess::AccessKind::kWrite)},
    {"ExecuteViolation",
     EXCEPTION_ACCESS_VIOLATION,
     {8, 0x7000},
     kStartupMXCSR,
     0,
     kX87AllMasked,
     FaultKind::kAccessViolation,
     0x7000,
     Access(InvalidAccess::AccessKind::kExecute)},
    {"GeneralProtectionFault",
     EXCEPTION_ACCESS_VIOLATION,
     {0, kNoAddress},
     kStartupMXCSR,
     0,
     kX87AllMasked,
     FaultKind::kAccessViolation,
     0,
     Access(InvalidAccess::AccessKind::kUnknown)},
    {"InPageError",
     EXCEPTION_IN_PAGE_ERROR,
     {0, 0x5000, 0xC000009C},
     kStartupMXCSR,
     0,
     kX87AllMasked,
     FaultKind::kAccessViolation,
     0x5000,
     Access(InvalidAccess::AccessKind::kRead)},
    // Not faults of an instruction: left alone.
    {"Breakpoint", EXCEPTION_BREAKPOINT, {}, kStartupMXCSR, 0, kX87AllMasked, std::nullopt, 0, 0},
    {"CxxThrow", 0x20474343, {}, kStartupMXCSR, 0, kX87AllMasked, std::nullopt, 0, 0},
    {"ControlC", DBG_CONTROL_C, {}, kStartupMXCSR, 0, kX87AllMasked, std::nullopt, 0, 0},
};

void PrintTo(const ClassifyCase& c, std::ostream* os) { *os << c.name; }

class Classify : public ::testing::TestWithParam<ClassifyCase> {};

TEST_P(Classify, ExceptionFromRecordAndContext) {
  const ClassifyCase& c = GetParam();
  Error e(c.code, c.info);
  e.SetFloatingPoint(c.mxcsr, c.x87_status, c.x87_control);
  e.context.Rip = reinterpret_cast<DWORD64>(&fault_probe_ud2_insn);  // not registered aligned vector code
  const auto report = ClassifyException(e.record, e.context);
  ASSERT_EQ(report.has_value(), c.kind.has_value());
  if (!report) return;
  EXPECT_EQ(static_cast<int>(report->kind), static_cast<int>(*c.kind));
  EXPECT_EQ(report->address, c.address);
  EXPECT_EQ(report->detail, c.detail);
}

INSTANTIATE_TEST_SUITE_P(WindowsFaults, Classify, ::testing::ValuesIn(kClassifyCases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// An access violation in registered aligned vector code: the operand of
// `movaps 0x1000(%r9), %xmm5` decides.
TEST(ClassifyAlignedVectorCode, MisalignedOperandOnlyWhenTheOperandIsMisaligned) {
  faults::RegisterAlignedVectorCode(fault_probe_aligned_begin, fault_probe_aligned_end);
  auto classify = [](std::uintptr_t operand, std::vector<ULONG_PTR> info) {
    Error e(EXCEPTION_ACCESS_VIOLATION, std::move(info));
    e.context.Rip = reinterpret_cast<DWORD64>(&fault_probe_sse_rex_insn);
    e.context.R9 = operand - 0x1000;
    return ClassifyException(e.record, e.context);
  };
  // The general-protection fault of a misaligned operand.
  auto r = classify(0x20008, {0, kNoAddress});
  ASSERT_TRUE(r);
  EXPECT_EQ(static_cast<int>(r->kind), static_cast<int>(FaultKind::kMisalignedOperand));
  EXPECT_EQ(r->address, 0x20008u);
  EXPECT_EQ(r->detail, 16u);
  // Misaligned and on an unmapped page: the alignment check comes first.
  r = classify(0x8, {0, 0});
  ASSERT_TRUE(r);
  EXPECT_EQ(static_cast<int>(r->kind), static_cast<int>(FaultKind::kMisalignedOperand));
  // Aligned: a page fault stays an access violation with its address ...
  r = classify(0x0, {0, 0});
  ASSERT_TRUE(r);
  EXPECT_EQ(static_cast<int>(r->kind), static_cast<int>(FaultKind::kAccessViolation));
  EXPECT_EQ(r->detail, Access(InvalidAccess::AccessKind::kRead));
  // ... and a general-protection fault (a non-canonical address) one of
  // unknown access.
  r = classify(0x8000000000000000u, {0, kNoAddress});
  ASSERT_TRUE(r);
  EXPECT_EQ(static_cast<int>(r->kind), static_cast<int>(FaultKind::kAccessViolation));
  EXPECT_EQ(r->detail, Access(InvalidAccess::AccessKind::kUnknown));
}

// ---------------------------------------------------------------------------
// Faults left to the system.
// ---------------------------------------------------------------------------

int g_stepped_over = 0;

// Registered after the platform's handler: sees what it leaves alone.
LONG CALLBACK StepOverUd2WithoutUnwindInfo(EXCEPTION_POINTERS* info) {
  if (info->ExceptionRecord->ExceptionCode == EXCEPTION_ILLEGAL_INSTRUCTION &&
      info->ContextRecord->Rip == reinterpret_cast<DWORD64>(&fault_probe_ud2_without_unwind_info_insn)) {
    ++g_stepped_over;
    info->ContextRecord->Rip += 2;
    return EXCEPTION_CONTINUE_EXECUTION;
  }
  return EXCEPTION_CONTINUE_SEARCH;
}

class WindowsFaults : public test_support::StartupMXCSR {};

TEST_F(WindowsFaults, FaultWithoutUnwindInformationGoesOnToTheSystem) {
  g_stepped_over = 0;
  PVOID handler = AddVectoredExceptionHandler(0, StepOverUd2WithoutUnwindInfo);
  ASSERT_NE(handler, nullptr);
  EXPECT_NO_THROW(fault_probe_ud2_without_unwind_info());
  RemoveVectoredExceptionHandler(handler);
  EXPECT_EQ(g_stepped_over, 1);
  // The same instruction in a routine with unwind information is thrown.
  EXPECT_TRUE(Raised<rtl::InvalidInstruction>([] { fault_probe_ud2(); }));
}

// Code that runs out of stack (here, by probing its pages down to the end of
// the reservation) meets the system's stack overflow, which is raised as
// StackOverflow; the guard page is put back, so that the next one is
// raised too.
TEST_F(WindowsFaults, StackExhaustionIsRaisedAndTheGuardPageIsPutBack) {
  std::optional<rtl::StackOverflow> first, second;
  DWORD guard_after_first = 0;
  std::size_t reservation = 0;
  std::thread([&] {
    ULONG_PTR low = 0, high = 0;
    GetCurrentThreadStackLimits(&low, &high);
    reservation = high - low;
    first = Raised<rtl::StackOverflow>([&] { fault_probe_touch_stack(low); });
    MEMORY_BASIC_INFORMATION below_limit{};
    VirtualQuery(static_cast<char*>(reinterpret_cast<NT_TIB*>(NtCurrentTeb())->StackLimit) - 4096, &below_limit,
                 sizeof below_limit);
    guard_after_first = below_limit.Protect;
    second = Raised<rtl::StackOverflow>([&] { fault_probe_touch_stack(low); });
  }).join();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(std::string(first->what()), "Stack overflow: the " + std::to_string(reservation) +
                                            "-byte stack reservation of this thread is exhausted");
  EXPECT_EQ(guard_after_first, static_cast<DWORD>(PAGE_READWRITE | PAGE_GUARD));
}

TEST_F(WindowsFaults, SystemCodeHandlesItsOwnAccessViolations) {
  ProtectedPage inaccessible(ProtectedPage::AccessKind::kNone);
  ProtectedPage read_only(ProtectedPage::AccessKind::kReadOnly);
  EXPECT_TRUE(IsBadReadPtr(inaccessible.bytes(), 4));
  EXPECT_TRUE(IsBadWritePtr(read_only.bytes(), 4));
  EXPECT_FALSE(IsBadReadPtr(read_only.bytes(), 4));
  EXPECT_EQ(_mm_getcsr(), kStartupMXCSR);
}

}  // namespace
