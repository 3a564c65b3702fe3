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
#include "platform/faults.h"

#include <signal.h>
#include <ucontext.h>
#include <xmmintrin.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>

#include "platform/errors.h"

namespace platform {
namespace {

// MXCSR: exception flags in bits 0 to 5, their masks in bits 7 to 12. The x87
// status and control words use the same order in bits 0 to 5.
constexpr std::uint32_t kFlagIE = 1u << 0;  // invalid operation
constexpr std::uint32_t kFlagDE = 1u << 1;  // denormal operand
constexpr std::uint32_t kFlagZE = 1u << 2;  // divide by zero
constexpr std::uint32_t kFlagOE = 1u << 3;  // overflow
constexpr std::uint32_t kFlagUE = 1u << 4;  // underflow
constexpr std::uint32_t kFlagPE = 1u << 5;  // precision
constexpr std::uint32_t kFlags = 0x3F;

// Page-fault error code (REG_ERR): write access, instruction fetch.
constexpr greg_t kPageFaultWrite = 1 << 1;
constexpr greg_t kPageFaultFetch = 1 << 4;

// ---------------------------------------------------------------------------
// Registered aligned vector code. Written under a mutex, read by the handler
// without one: an entry is complete before the count that covers it is
// published.
// ---------------------------------------------------------------------------

constexpr std::size_t kMaxRanges = 16;
struct CodeRange {
  std::atomic<std::uintptr_t> begin{0};
  std::atomic<std::uintptr_t> end{0};
};
std::array<CodeRange, kMaxRanges> g_ranges;
std::atomic<std::size_t> g_range_count{0};
std::mutex g_register_mutex;

bool InAlignedVectorCode(std::uintptr_t ip) {
  const std::size_t n = g_range_count.load(std::memory_order_acquire);
  for (std::size_t i = 0; i < n; ++i) {
    if (g_ranges[i].begin.load(std::memory_order_relaxed) <= ip &&
        ip < g_ranges[i].end.load(std::memory_order_relaxed)) {
      return true;
    }
  }
  return false;
}

// ---------------------------------------------------------------------------
// The memory operand of a vector instruction, from its encoding and the
// interrupted registers. Knows legacy SSE (0F, 0F 38, 0F 3A maps with their
// prefixes and REX) and VEX; returns nothing for any other encoding or a
// register-only instruction. Width is the vector width: 16, or 32 for VEX.256.
// ---------------------------------------------------------------------------

struct MemoryOperand {
  std::uintptr_t address;
  unsigned width;
};

// The interrupted general registers in the order of their number in ModRM,
// SIB and REX: rax, rcx, rdx, rbx, rsp, rbp, rsi, rdi, r8 to r15.
constexpr int kGregByNumber[16] = {REG_RAX, REG_RCX, REG_RDX, REG_RBX, REG_RSP, REG_RBP,
                                   REG_RSI, REG_RDI, REG_R8,  REG_R9,  REG_R10, REG_R11,
                                   REG_R12, REG_R13, REG_R14, REG_R15};

std::optional<MemoryOperand> DecodeVectorMemoryOperand(const std::uint8_t* ip, const mcontext_t& mc) {
  auto reg = [&](unsigned number) { return static_cast<std::uintptr_t>(mc.gregs[kGregByNumber[number]]); };
  const std::uint8_t* p = ip;
  // Mandatory prefixes of SSE (66, F2, F3) and segment overrides, which are
  // ignored for these segments in 64-bit mode.
  for (int i = 0; i < 4; ++i) {
    const std::uint8_t b = *p;
    if (b != 0x66 && b != 0xF2 && b != 0xF3 && b != 0x26 && b != 0x2E && b != 0x36 && b != 0x3E) break;
    ++p;
  }
  bool x = false, b = false;  // REX.X, REX.B (stored inverted in VEX)
  unsigned map = 0, width = 16;
  if ((*p & 0xF0) == 0x40) {
    x = (*p & 0x02) != 0;
    b = (*p & 0x01) != 0;
    ++p;
  }
  if (*p == 0xC5) {  // two-byte VEX: map 0F
    width = (p[1] & 0x04) ? 32 : 16;
    map = 1;
    p += 2;
  } else if (*p == 0xC4) {  // three-byte VEX
    x = (p[1] & 0x40) == 0;
    b = (p[1] & 0x20) == 0;
    map = p[1] & 0x1F;
    width = (p[2] & 0x04) ? 32 : 16;
    p += 3;
  } else if (*p == 0x0F) {
    ++p;
    map = 1;
    if (*p == 0x38) {
      map = 2;
      ++p;
    } else if (*p == 0x3A) {
      map = 3;
      ++p;
    }
  } else {
    return std::nullopt;
  }
  const std::uint8_t opcode = *p++;
  const std::uint8_t modrm = *p++;
  const unsigned mod = modrm >> 6;
  const unsigned rm = modrm & 7;
  if (mod == 3) return std::nullopt;

  std::uintptr_t address = 0;
  bool disp32 = mod == 2;
  bool rip_relative = false;
  if (rm == 4) {
    const std::uint8_t sib = *p++;
    const unsigned index = ((sib >> 3) & 7) | (x ? 8 : 0);
    if (index != 4) address += reg(index) << (sib >> 6);
    if ((sib & 7) == 5 && mod == 0) {
      disp32 = true;  // no base
    } else {
      address += reg((sib & 7) | (b ? 8 : 0));
    }
  } else if (rm == 5 && mod == 0) {
    rip_relative = disp32 = true;
  } else {
    address = reg(rm | (b ? 8 : 0));
  }
  if (mod == 1) {
    address += static_cast<std::uintptr_t>(static_cast<std::intptr_t>(static_cast<std::int8_t>(*p)));
    p += 1;
  } else if (disp32) {
    std::int32_t disp;
    std::memcpy(&disp, p, sizeof disp);
    address += static_cast<std::uintptr_t>(static_cast<std::intptr_t>(disp));
    p += 4;
  }
  if (rip_relative) {
    // Relative to the next instruction: step over an immediate byte.
    const bool imm8 = map == 3 || (map == 1 && ((opcode >= 0x70 && opcode <= 0x73) || opcode == 0xC2 ||
                                                opcode == 0xC4 || opcode == 0xC5 || opcode == 0xC6));
    address += reinterpret_cast<std::uintptr_t>(p) + (imm8 ? 1 : 0);
  }
  return MemoryOperand{address, width};
}

// ---------------------------------------------------------------------------
// The handler.
// ---------------------------------------------------------------------------

// Sets the floating-point control the fault interrupted, flags cleared.
void RestoreFloatingPointControl(const ucontext_t& uc) {
  const auto* fp = uc.uc_mcontext.fpregs;
  if (fp == nullptr) return;
  _mm_setcsr(fp->mxcsr & ~kFlags);
  const std::uint16_t control_word = fp->cwd;
  asm volatile("fnclex\n\tfldcw %0" : : "m"(control_word));
}

[[noreturn]] void ThrowMathError(const siginfo_t& info, const ucontext_t& uc, const void* ip) {
  if (info.si_code == FPE_INTDIV || info.si_code == FPE_INTOVF) throw EDivByZero(ip);
  // The flags that are both set and unmasked: SSE first, then x87.
  std::uint32_t raised = 0;
  if (const auto* fp = uc.uc_mcontext.fpregs) {
    raised = fp->mxcsr & kFlags & ~(fp->mxcsr >> 7);
    if (raised == 0) raised = fp->swd & kFlags & ~fp->cwd;
  }
  if (raised & (kFlagIE | kFlagDE)) throw EInvalidOp(ip);
  if (raised & kFlagZE) throw EZeroDivide(ip);
  if (raised & kFlagOE) throw EOverflow(ip);
  if (raised & kFlagUE) throw EUnderflow(ip);
  if (raised & kFlagPE) throw EInvalidOp(ip);
  switch (info.si_code) {  // no state to read: the kernel's reason
    case FPE_FLTDIV: throw EZeroDivide(ip);
    case FPE_FLTOVF: throw EOverflow(ip);
    case FPE_FLTUND: throw EUnderflow(ip);
    default: throw EInvalidOp(ip);
  }
}

[[noreturn]] void ThrowAccessViolation(const siginfo_t& info, const ucontext_t& uc, const void* ip) {
  if (info.si_code == SI_KERNEL) {
    // General-protection fault: the processor names no address.
    const auto rip = reinterpret_cast<std::uintptr_t>(ip);
    if (InAlignedVectorCode(rip)) {
      const auto operand = DecodeVectorMemoryOperand(static_cast<const std::uint8_t*>(ip), uc.uc_mcontext);
      if (!operand) throw EMisalignedOperand(ip, nullptr, 0);
      if (operand->address % operand->width != 0) {
        throw EMisalignedOperand(ip, reinterpret_cast<const void*>(operand->address), operand->width);
      }
      // Aligned after all: the fault has another cause (a non-canonical address).
    }
    throw EAccessViolation(ip, nullptr, EAccessViolation::TAccess::Unknown);
  }
  const greg_t error = uc.uc_mcontext.gregs[REG_ERR];
  const auto access = (error & kPageFaultFetch)   ? EAccessViolation::TAccess::Execute
                      : (error & kPageFaultWrite) ? EAccessViolation::TAccess::Write
                                                  : EAccessViolation::TAccess::Read;
  throw EAccessViolation(ip, info.si_addr, access);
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
    default: throw EInvalidInstruction(ip);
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
        throw Exception(std::string("Cannot install the handler of ") + sigabbrev_np(signal_number));
      }
    }
  });
}

void RegisterAlignedVectorCode(const void* Begin, const void* End) {
  const auto begin = reinterpret_cast<std::uintptr_t>(Begin);
  const auto end = reinterpret_cast<std::uintptr_t>(End);
  if (begin >= end) throw Exception("Aligned vector code range is empty");
  std::lock_guard lock(g_register_mutex);
  const std::size_t n = g_range_count.load(std::memory_order_relaxed);
  for (std::size_t i = 0; i < n; ++i) {
    if (g_ranges[i].begin.load(std::memory_order_relaxed) == begin &&
        g_ranges[i].end.load(std::memory_order_relaxed) == end) {
      return;  // registered already
    }
  }
  if (n == kMaxRanges) throw Exception("Too many aligned vector code ranges");
  g_ranges[n].begin.store(begin, std::memory_order_relaxed);
  g_ranges[n].end.store(end, std::memory_order_relaxed);
  g_range_count.store(n + 1, std::memory_order_release);
}

}  // namespace platform
