// Processor faults as C++ exceptions on Linux.
//
// The processor's faults reach the process as signals: SIGFPE (floating-point
// trap, integer division), SIGSEGV (page fault, or general-protection fault
// with si_code SI_KERNEL and no address), SIGBUS and SIGILL. The handler
// classifies the fault from its context and throws the matching exception
// from the signal handler itself: the kernel has put a signal frame on the
// interrupted stack, libgcc's unwinder recognizes it and continues at the
// faulting instruction, whose unwind information takes the exception on into
// its callers.
//
// Throwing skips sigreturn, so nothing that sigreturn would restore comes
// back by itself:
//  * the signal mask: handlers run with SA_NODEFER and an empty sa_mask, so
//    the handler blocks nothing that a later fault would need;
//  * the floating-point state: the kernel runs the handler with a fresh one
//    (MXCSR 0x1F80, x87 control word 0x37F); the handler sets the
//    interrupted control bits again, with exception flags cleared, before it
//    throws.
#include "faults/faults.h"

#include <signal.h>
#include <ucontext.h>
#include <xmmintrin.h>

#include <cstdint>
#include <cstring>  // sigabbrev_np
#include <mutex>
#include <optional>
#include <string>

#include "faults/fault_model.h"
#include "rtl/errors.h"

namespace faults {
namespace {

// Page-fault error code (REG_ERR): write access, instruction fetch.
constexpr greg_t kPageFaultWrite = 1 << 1;
constexpr greg_t kPageFaultFetch = 1 << 4;

// The interrupted general registers in the order of their number in ModRM,
// SIB and REX.
constexpr int kGregByNumber[16] = {REG_RAX, REG_RCX, REG_RDX, REG_RBX, REG_RSP, REG_RBP, REG_RSI, REG_RDI,
                                   REG_R8,  REG_R9,  REG_R10, REG_R11, REG_R12, REG_R13, REG_R14, REG_R15};

// ---------------------------------------------------------------------------
// The handler.
// ---------------------------------------------------------------------------

// Sets the floating-point control the fault interrupted, flags cleared.
void RestoreFloatingPointControl(const ucontext_t& uc) {
  const auto* fp = uc.uc_mcontext.fpregs;
  if (fp == nullptr) return;
  _mm_setcsr(fp->mxcsr & ~fault_model::kFlags);
  const std::uint16_t control_word = fp->cwd;
  asm volatile("fnclex\n\tfldcw %0" : : "m"(control_word));
}

[[noreturn]] void ThrowMathError(const siginfo_t& info, const ucontext_t& uc, const void* ip) {
  if (info.si_code == FPE_INTDIV || info.si_code == FPE_INTOVF)
    fault_model::ThrowFault({fault_model::FaultKind::kDivByZero}, ip);
  std::optional<fault_model::FaultKind> kind;
  if (const auto* fp = uc.uc_mcontext.fpregs)
    kind = fault_model::MathFaultFromFlags(fault_model::TrappingFlags(fp->mxcsr, fp->swd, fp->cwd));
  if (!kind) {
    switch (info.si_code) {  // no state to read: the kernel's reason
      case FPE_FLTDIV: kind = fault_model::FaultKind::kZeroDivide; break;
      case FPE_FLTOVF: kind = fault_model::FaultKind::kOverflow; break;
      case FPE_FLTUND: kind = fault_model::FaultKind::kUnderflow; break;
      default: kind = fault_model::FaultKind::kInvalidOp; break;
    }
  }
  fault_model::ThrowFault({*kind}, ip);
}

[[noreturn]] void ThrowAccessViolation(const siginfo_t& info, const ucontext_t& uc, const void* ip) {
  if (info.si_code == SI_KERNEL) {
    // General-protection fault: the processor names no address.
    fault_model::RegisterFile registers;
    for (int i = 0; i < 16; ++i) registers[i] = static_cast<std::uint64_t>(uc.uc_mcontext.gregs[kGregByNumber[i]]);
    if (const auto misaligned = fault_model::MisalignedOperandFault(static_cast<const std::uint8_t*>(ip), registers,
                                                                    true)) {
      fault_model::ThrowFault(*misaligned, ip);
    }
    // Outside registered code, or aligned after all (a non-canonical address).
    throw rtl::InvalidAccess(ip, nullptr, rtl::InvalidAccess::AccessKind::kUnknown);
  }
  const greg_t error = uc.uc_mcontext.gregs[REG_ERR];
  const auto access = (error & kPageFaultFetch)   ? rtl::InvalidAccess::AccessKind::kExecute
                      : (error & kPageFaultWrite) ? rtl::InvalidAccess::AccessKind::kWrite
                                                  : rtl::InvalidAccess::AccessKind::kRead;
  throw rtl::InvalidAccess(ip, info.si_addr, access);
}

void OnFault(int signal_number, siginfo_t* info, void* context) {
  if (info->si_code <= 0) {
    // Sent by a process (kill, raise), not raised by an instruction: take the
    // default action.
    ::signal(signal_number, SIG_DFL);
    ::raise(signal_number);
    return;
  }
  const auto& uc = *static_cast<const ucontext_t*>(context);
  const auto* ip = reinterpret_cast<const void*>(uc.uc_mcontext.gregs[REG_RIP]);
  RestoreFloatingPointControl(uc);
  switch (signal_number) {
    case SIGFPE: ThrowMathError(*info, uc, ip);
    case SIGSEGV:
    case SIGBUS: ThrowAccessViolation(*info, uc, ip);
    default: throw rtl::InvalidInstruction(ip);
  }
}

}  // namespace

void InstallFaultHandlers() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction action {};
    action.sa_sigaction = OnFault;
    action.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    for (const int signal_number : {SIGFPE, SIGSEGV, SIGBUS, SIGILL}) {
      if (sigaction(signal_number, &action, nullptr) != 0) {
        throw rtl::Error(std::string("Cannot install the handler of ") + sigabbrev_np(signal_number));
      }
    }
  });
}

}  // namespace faults
