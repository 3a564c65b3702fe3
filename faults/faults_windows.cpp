// Processor faults as C++ exceptions on Windows.
//
// A fault reaches the process as a structured exception. A vectored handler
// (called before any frame-based handler) classifies it from its record and
// context and, for the faults it turns into C++ exceptions, redirects the
// interrupted thread into a thrower instead of throwing from inside the
// handler: the handler runs below the system's exception-dispatch frames,
// which a C++ throw must not unwind. The redirected context is made to look
// as if the faulting instruction had called the thrower:
//
//   fault Rsp ┌──────────────────────┐
//             │ faulting Rip         │ the thrower's "return address"
//             ├──────────────────────┤ ← Rsp
//   then faults_trampoline (below) pushes rbp, keeps the frame in rbp,
//   aligns the stack and calls faults_raise_fault.
//
// The trampoline's unwind information names rbp as its frame register, so
// unwinding it restores exactly the faulting Rsp and Rip, whatever the
// alignment there; from there the faulting routine's own unwind information
// takes the exception on into its callers. Only the volatile registers rcx,
// rdx, r8 and r9 are changed (they carry the fault to the thrower); unwinding
// needs none of them.
//
// Stack overflow. stack::_alloca refuses a block that does not fit by
// itself, before it touches the guard page; other code that runs out of
// stack (a deep recursion, the probe of a large frame) strikes the end of the
// reservation: STATUS_STACK_OVERFLOW (or an access violation in the
// reservation's last, never committed page, when no guard page was left to
// raise the overflow). Both become StackOverflow, when the faulting stack
// pointer leaves room to throw and the faulting code has unwind information.
// The system does not restore the guard page after an overflow; the thrower
// does, so that the next overflow is raised too.
//
// The other faults, when the faulting instruction lies in this program's own
// image (the static executable: the program, its run-time library and
// C++ library) and has unwind information, are classified from the record
// and the context (fault_model::ClassifyException, faults_windows.h) and
// thrown the same way. Faults in the system's libraries are left to them: their code
// handles some of its own access violations (IsBadReadPtr, for one) with
// frame-based handlers, which run after this one.
//
//   EXCEPTION_FLT_* and STATUS_FLOAT_MULTIPLE_TRAPS / _FAULTS (SSE traps
//   arrive as the latter on Windows)      from the trapping flags of MXCSR in
//                                         the context (then of the x87 state)
//   EXCEPTION_INT_DIVIDE_BY_ZERO / _OVERFLOW   IntegerDivisionByZero (both are #DE)
//   EXCEPTION_ILLEGAL_INSTRUCTION, EXCEPTION_PRIV_INSTRUCTION
//                                         InvalidInstruction
//   EXCEPTION_ACCESS_VIOLATION            MisalignedOperand in registered
//                                         aligned vector code when the
//                                         instruction's operand is misaligned
//                                         (a general-protection fault, which
//                                         Windows reports as an access
//                                         violation of address ~0); else
//                                         InvalidAccess, of unknown access
//                                         for a general-protection fault
//   EXCEPTION_IN_PAGE_ERROR               InvalidAccess
//
// Wine (8.0) reports an SSE trap with the single code of its flag
// (EXCEPTION_FLT_DIVIDE_BY_ZERO, ...), MXCSR in ExceptionInformation[1], and
// INT_MIN / -1 as EXCEPTION_INT_DIVIDE_BY_ZERO; the classification above
// gives the same exceptions for both systems' reports.
//
// The redirected context carries the floating-point control it had, with the
// exception flags of MXCSR and of the x87 status word cleared: the thrower,
// and the code that catches, run under the setting the fault interrupted.
#include "faults/faults.h"

#include <windows.h>

#include <cstdint>
#include <string>

#include "faults/fault_model.h"
#include "faults/faults_windows.h"
#include "rtl/errors.h"

extern "C" void faults_trampoline();
extern "C" [[noreturn]] void faults_raise_fault(std::uint32_t kind, std::uintptr_t code_address, std::uintptr_t address,
                                                std::uint32_t detail);
// The image this code belongs to (the linker's symbol for its base).
extern "C" IMAGE_DOS_HEADER __ImageBase;

// The trampoline (faults_trampoline_x86_64_ms_pe_gas.S) is entered by the
// redirected context with the faulting Rip as return address at [rsp]; rcx,
// rdx, r8 and r9 hold the arguments of faults_raise_fault.

namespace faults {
namespace {

// The system's page, the unit of the guard page below a thread's stack, as
// the system gives it (read once, on the first overflow).
std::uintptr_t PageSize() {
  static const std::uintptr_t size = [] {
    SYSTEM_INFO system{};
    GetSystemInfo(&system);
    return std::uintptr_t{system.dwPageSize};
  }();
  return size;
}

// Below this much stack between the faulting stack pointer and the end of the
// reservation, raising and unwinding an exception could itself overflow; the
// fault is left to the system.
constexpr std::uintptr_t kThrowRoom = 64 * 1024;

struct StackBounds {
  std::uintptr_t low;   // the end of the reservation (its lowest address)
  std::uintptr_t high;  // the top of the stack
};

StackBounds CurrentStackBounds() {
  ULONG_PTR low = 0, high = 0;
  GetCurrentThreadStackLimits(&low, &high);
  return {low, high};
}

std::uintptr_t StackLimit() {
  return reinterpret_cast<std::uintptr_t>(reinterpret_cast<NT_TIB*>(NtCurrentTeb())->StackLimit);
}

// A fault of the thread's stack that came from running out of it.
bool IsStackExhaustion(const EXCEPTION_RECORD& record, const StackBounds& stack) {
  if (record.ExceptionCode == STATUS_STACK_OVERFLOW) return true;
  if (record.ExceptionCode != EXCEPTION_ACCESS_VIOLATION || record.NumberParameters < 2) return false;
  const std::uintptr_t address = record.ExceptionInformation[1];
  return address >= stack.low && address < StackLimit();
}

// The Kind that faults_raise_fault takes for a stack overflow; any other
// is a fault_model::FaultKind.
constexpr std::uint32_t kStackOverflowKind = 0x100;

// Makes the thread continue in faults_raise_fault(Kind, Rip, Address,
// Detail), called as it were by the faulting instruction.
void RedirectToThrower(CONTEXT& context, std::uint32_t kind, std::uintptr_t address, std::uint32_t detail) {
  const DWORD64 rip = context.Rip;
  context.Rsp -= 8;
  *reinterpret_cast<DWORD64*>(context.Rsp) = rip;
  context.Rcx = kind;
  context.Rdx = rip;
  context.R8 = address;
  context.R9 = detail;
  context.Rip = reinterpret_cast<DWORD64>(&faults_trampoline);
}

// The floating-point control of the context, with the exception flags of
// MXCSR and the x87 status (and the x87 error summary and busy bits) cleared.
void ClearFloatingPointFlags(CONTEXT& context) {
  context.MxCsr &= ~fault_model::kFlags;
  context.FltSave.MxCsr &= ~fault_model::kFlags;
  context.FltSave.StatusWord &= 0x7F00;  // keeps TOP and the condition codes
}

LONG CALLBACK OnException(EXCEPTION_POINTERS* info) {
  const EXCEPTION_RECORD& record = *info->ExceptionRecord;
  CONTEXT& context = *info->ContextRecord;
  const StackBounds stack = CurrentStackBounds();
  // Only a fault with room below the stack pointer to throw, and only code
  // with unwind information can be unwound.
  if (context.Rsp < stack.low + kThrowRoom || context.Rsp > stack.high) return EXCEPTION_CONTINUE_SEARCH;
  DWORD64 image_base = 0;
  if (RtlLookupFunctionEntry(context.Rip, &image_base, nullptr) == nullptr) return EXCEPTION_CONTINUE_SEARCH;
  if (IsStackExhaustion(record, stack)) {
    const std::uintptr_t address = record.NumberParameters >= 2 ? record.ExceptionInformation[1] : 0;
    RedirectToThrower(context, kStackOverflowKind, address, 0);
    return EXCEPTION_CONTINUE_EXECUTION;
  }
  if (image_base != reinterpret_cast<DWORD64>(&__ImageBase)) return EXCEPTION_CONTINUE_SEARCH;
  const auto report = fault_model::ClassifyException(record, context);
  if (!report) return EXCEPTION_CONTINUE_SEARCH;
  ClearFloatingPointFlags(context);
  RedirectToThrower(context, static_cast<std::uint32_t>(report->kind), report->address, report->detail);
  return EXCEPTION_CONTINUE_EXECUTION;
}

// After an overflow the system has committed the last pages of the
// reservation without a guard page and set StackLimit to the lowest of them.
// Make that page the guard page again, with StackLimit just above it, as it
// was before the overflow: the next probe that reaches it raises
// STATUS_STACK_OVERFLOW again instead of striking the uncommitted end.
// Nothing is done while this thread still runs that low.
void RearmStackGuard() {
  const std::uintptr_t page_size = PageSize();
  const std::uintptr_t limit = StackLimit() & ~(page_size - 1);
  const StackBounds stack = CurrentStackBounds();
  const auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
  if (limit <= stack.low || limit + kThrowRoom > here) return;
  MEMORY_BASIC_INFORMATION page{};
  if (VirtualQuery(reinterpret_cast<void*>(limit), &page, sizeof page) == 0) return;
  if (page.State != MEM_COMMIT || (page.Protect & PAGE_GUARD) != 0) return;
  DWORD previous = 0;
  if (VirtualProtect(reinterpret_cast<void*>(limit), page_size, PAGE_READWRITE | PAGE_GUARD, &previous))
    reinterpret_cast<NT_TIB*>(NtCurrentTeb())->StackLimit = reinterpret_cast<void*>(limit + page_size);
}

}  // namespace

namespace fault_model {

std::optional<FaultReport> ClassifyException(const EXCEPTION_RECORD& record, const CONTEXT& context) {
  switch (record.ExceptionCode) {
    case EXCEPTION_FLT_DIVIDE_BY_ZERO:
    case EXCEPTION_FLT_OVERFLOW:
    case EXCEPTION_FLT_UNDERFLOW:
    case EXCEPTION_FLT_INVALID_OPERATION:
    case EXCEPTION_FLT_DENORMAL_OPERAND:
    case EXCEPTION_FLT_INEXACT_RESULT:
    case EXCEPTION_FLT_STACK_CHECK:
    case STATUS_FLOAT_MULTIPLE_TRAPS:
    case STATUS_FLOAT_MULTIPLE_FAULTS: {
      if (const auto kind = MathFaultFromFlags(
              TrappingFlags(context.MxCsr, context.FltSave.StatusWord, context.FltSave.ControlWord))) {
        return FaultReport{*kind};
      }
      switch (record.ExceptionCode) {  // no flag to read: the system's reason
        case EXCEPTION_FLT_DIVIDE_BY_ZERO: return FaultReport{FaultKind::kZeroDivide};
        case EXCEPTION_FLT_OVERFLOW: return FaultReport{FaultKind::kOverflow};
        case EXCEPTION_FLT_UNDERFLOW: return FaultReport{FaultKind::kUnderflow};
        default: return FaultReport{FaultKind::kInvalidOp};
      }
    }
    case EXCEPTION_INT_DIVIDE_BY_ZERO:
    case EXCEPTION_INT_OVERFLOW: return FaultReport{FaultKind::kDivByZero};
    case EXCEPTION_ILLEGAL_INSTRUCTION:
    case EXCEPTION_PRIV_INSTRUCTION: return FaultReport{FaultKind::kInvalidInstruction};
    case EXCEPTION_ACCESS_VIOLATION:
    case EXCEPTION_IN_PAGE_ERROR: {
      constexpr ULONG_PTR kNoAddress = ~ULONG_PTR{0};  // a general-protection fault
      const bool has_address = record.NumberParameters >= 2 && record.ExceptionInformation[1] != kNoAddress;
      if (record.ExceptionCode == EXCEPTION_ACCESS_VIOLATION) {
        const RegisterFile registers = {context.Rax, context.Rcx, context.Rdx, context.Rbx, context.Rsp, context.Rbp,
                                        context.Rsi, context.Rdi, context.R8,  context.R9,  context.R10, context.R11,
                                        context.R12, context.R13, context.R14, context.R15};
        if (const auto misaligned = MisalignedOperandFault(reinterpret_cast<const std::uint8_t*>(context.Rip),
                                                           registers, !has_address)) {
          return misaligned;
        }
      }
      using AccessKind = rtl::InvalidAccess::AccessKind;
      if (!has_address)
        return FaultReport{FaultKind::kAccessViolation, 0, static_cast<std::uint32_t>(AccessKind::kUnknown)};
      const AccessKind access = record.ExceptionInformation[0] == 1   ? AccessKind::kWrite
                                : record.ExceptionInformation[0] == 8 ? AccessKind::kExecute
                                                                      : AccessKind::kRead;
      return FaultReport{FaultKind::kAccessViolation, record.ExceptionInformation[1],
                         static_cast<std::uint32_t>(access)};
    }
    default: return std::nullopt;
  }
}

}  // namespace fault_model

void InstallFaultHandlers() {
  static const PVOID handler = AddVectoredExceptionHandler(1, OnException);
  static_cast<void>(handler);
}

}  // namespace faults

// Runs on the faulting thread's stack, entered from the trampoline.
extern "C" [[noreturn]] void faults_raise_fault(std::uint32_t kind, std::uintptr_t code_address, std::uintptr_t address,
                                                std::uint32_t detail) {
  using faults::fault_model::FaultKind;
  using rtl::StackOverflow;
  if (kind != faults::kStackOverflowKind) {
    faults::fault_model::ThrowFault({static_cast<FaultKind>(kind), address, detail},
                                    reinterpret_cast<const void*>(code_address));
  }
  faults::RearmStackGuard();
  ULONG_PTR low = 0, high = 0;
  GetCurrentThreadStackLimits(&low, &high);
  throw StackOverflow("Stack overflow: the " + std::to_string(high - low) +
                      "-byte stack reservation of this thread is exhausted");
}
