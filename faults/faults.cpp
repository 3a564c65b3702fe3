// The portable part of processor-fault handling (see fault_model.h): the
// registered aligned vector code, the decoder of a vector instruction's
// memory operand, the classification of floating-point flags and the throw.
#include "faults/faults.h"

#include <array>
#include <atomic>
#include <cstring>
#include <mutex>

#include "faults/fault_model.h"
#include "rtl/errors.h"

namespace faults {
namespace {

// ---------------------------------------------------------------------------
// Registered aligned vector code. Written under a mutex, read by the handler
// without one: an entry is complete before the count that covers it is
// published.
// ---------------------------------------------------------------------------

constexpr std::size_t kMaxRanges = 16;
// Both bounds are atomic because the fault handler may read the table while another thread is
// registering a range.
struct CodeRange {
  std::atomic<std::uintptr_t> begin{0};
  std::atomic<std::uintptr_t> end{0};
};
std::array<CodeRange, kMaxRanges> g_ranges;
std::atomic<std::size_t> g_range_count{0};
std::mutex g_register_mutex;

}  // namespace

// The duplicate scan and the append run under one lock, so two threads registering the same range
// cannot both add it. An empty or reversed range throws before the lock is taken.
void RegisterAlignedVectorCode(const void* code_begin, const void* code_end) {
  const auto begin = reinterpret_cast<std::uintptr_t>(code_begin);
  const auto end = reinterpret_cast<std::uintptr_t>(code_end);
  if (begin >= end) throw rtl::Error("Aligned vector code range is empty");
  std::lock_guard lock(g_register_mutex);
  const std::size_t n = g_range_count.load(std::memory_order_relaxed);
  for (std::size_t i = 0; i < n; ++i) {
    // Only an exact match counts as a duplicate; a range that merely overlaps another takes its
    // own slot.
    if (g_ranges[i].begin.load(std::memory_order_relaxed) == begin &&
        g_ranges[i].end.load(std::memory_order_relaxed) == end) {
      return;  // registered already
    }
  }
  // Checked after the scan, so registering a known range again still succeeds when the table is
  // full.
  if (n == kMaxRanges) throw rtl::Error("Too many aligned vector code ranges");
  g_ranges[n].begin.store(begin, std::memory_order_relaxed);
  g_ranges[n].end.store(end, std::memory_order_relaxed);
  // The release store pairs with the acquire load in InAlignedVectorCode: a reader that sees n + 1
  // also sees both bounds of slot n, although those were stored relaxed.
  g_range_count.store(n + 1, std::memory_order_release);
}

namespace fault_model {

// Takes no lock, since a fault may interrupt a thread that holds g_register_mutex. The end address
// itself is outside the range.
bool InAlignedVectorCode(std::uintptr_t ip) {
  const std::size_t n = g_range_count.load(std::memory_order_acquire);
  for (std::size_t i = 0; i < n; ++i) {
    if (g_ranges[i].begin.load(std::memory_order_relaxed) <= ip && ip < g_ranges[i].end.load(std::memory_order_relaxed)) {
      return true;
    }
  }
  return false;
}

// ---------------------------------------------------------------------------
// Floating-point flags.
// ---------------------------------------------------------------------------

std::uint32_t TrappingFlags(std::uint32_t mxcsr, std::uint16_t x87_status, std::uint16_t x87_control) {
  // The MXCSR mask bits sit seven places above their flags, so the shift lines them up and a flag
  // survives only if its mask is clear. With 0x1D84, the shift gives 0x3B, whose complement keeps
  // the zero-divide flag 0x04.
  const std::uint32_t sse = mxcsr & kFlags & ~(mxcsr >> 7);
  if (sse != 0) return sse;
  // The x87 control word holds its masks at the same bit positions as the status flags, so no
  // shift is needed.
  return x87_status & kFlags & ~x87_control;
}

// The order of the tests decides when several flags are set. Inexact comes last because an
// overflow usually raises it too: OE with PE gives kOverflow. No flag at all gives nullopt, and
// the callers then fall back on the system's reason code.
std::optional<FaultKind> MathFaultFromFlags(std::uint32_t raised) {
  if (raised & (kFlagIE | kFlagDE)) return FaultKind::kInvalidOp;
  if (raised & kFlagZE) return FaultKind::kZeroDivide;
  if (raised & kFlagOE) return FaultKind::kOverflow;
  if (raised & kFlagUE) return FaultKind::kUnderflow;
  if (raised & kFlagPE) return FaultKind::kInvalidOp;
  return std::nullopt;
}

// ---------------------------------------------------------------------------
// The memory operand of a vector instruction.
// ---------------------------------------------------------------------------

std::optional<MemoryOperand> DecodeVectorMemoryOperand(const std::uint8_t* ip, const RegisterFile& registers) {
  auto reg = [&](unsigned number) { return static_cast<std::uintptr_t>(registers[number]); };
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
  // A REX prefix. Only X and B are kept, as they extend the registers that form an address.
  if ((*p & 0xF0) == 0x40) {
    x = (*p & 0x02) != 0;
    b = (*p & 0x01) != 0;
    ++p;
  }
  if (*p == 0xC5) {  // two-byte VEX: map 0F
    // This form carries no X or B bit, so both stay false and the address uses the low eight
    // registers.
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
    // Any other encoding is left undecoded; MisalignedOperandFault lets its caller decide what
    // that means.
    return std::nullopt;
  }
  const std::uint8_t opcode = *p++;
  const std::uint8_t modrm = *p++;
  const unsigned mod = modrm >> 6;
  const unsigned rm = modrm & 7;
  // Mod 3 names a register, so there is no memory operand.
  if (mod == 3) return std::nullopt;

  std::uintptr_t address = 0;
  bool disp32 = mod == 2;
  bool rip_relative = false;
  if (rm == 4) {
    const std::uint8_t sib = *p++;
    const unsigned index = ((sib >> 3) & 7) | (x ? 8 : 0);
    // Index 4 means no index, but only after REX.X is applied: number 12 is r12, a valid index.
    if (index != 4) address += reg(index) << (sib >> 6);
    // Tested on the low three bits, before REX.B is applied, because the encoding drops the base
    // for r13 as well as for rbp.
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
    // The displacement is signed: 0xF0 becomes -16, and the unsigned addition wraps to subtract
    // it.
    address += static_cast<std::uintptr_t>(static_cast<std::intptr_t>(static_cast<std::int8_t>(*p)));
    p += 1;
  } else if (disp32) {
    std::int32_t disp;
    // Copied bytewise because the displacement can lie at any alignment in the code.
    std::memcpy(&disp, p, sizeof disp);
    address += static_cast<std::uintptr_t>(static_cast<std::intptr_t>(disp));
    p += 4;
  }
  if (rip_relative) {
    // Relative to the next instruction: step over an immediate byte.
    const bool imm8 = map == 3 || (map == 1 && ((opcode >= 0x70 && opcode <= 0x73) || opcode == 0xC2 ||
                                                opcode == 0xC4 || opcode == 0xC5 || opcode == 0xC6));
    // Here p is already past the displacement. For 0F 28 05 20 00 00 00 at 0x1000, p is 0x1007 and
    // the address 0x1027; a trailing immediate would add one.
    address += reinterpret_cast<std::uintptr_t>(p) + (imm8 ? 1 : 0);
  }
  return MemoryOperand{address, width};
}

std::optional<FaultReport> MisalignedOperandFault(const std::uint8_t* ip, const RegisterFile& registers,
                                                  bool undecoded_is_misaligned) {
  // Tested before decoding, so instruction bytes are read only inside registered code; ip may
  // itself be the address that could not be fetched.
  if (!InAlignedVectorCode(reinterpret_cast<std::uintptr_t>(ip))) return std::nullopt;
  const auto operand = DecodeVectorMemoryOperand(ip, registers);
  if (!operand) {
    if (undecoded_is_misaligned) return FaultReport{FaultKind::kMisalignedOperand};
    return std::nullopt;
  }
  // Alignment is judged against the operand's own width: 0x1010 is aligned for 16 bytes but not
  // for 32.
  if (operand->address % operand->width == 0) return std::nullopt;
  return FaultReport{FaultKind::kMisalignedOperand, operand->address, operand->width};
}

// ---------------------------------------------------------------------------
// The throw.
// ---------------------------------------------------------------------------

void ThrowFault(const FaultReport& report, const void* code_address) {
  const void* address = reinterpret_cast<const void*>(report.address);
  // The meaning of detail depends on the kind: the operand width for kMisalignedOperand, an
  // AccessKind for kAccessViolation.
  switch (report.kind) {
    case FaultKind::kZeroDivide: throw rtl::DivisionByZero(code_address);
    case FaultKind::kOverflow: throw rtl::FloatingPointOverflow(code_address);
    case FaultKind::kUnderflow: throw rtl::FloatingPointUnderflow(code_address);
    case FaultKind::kInvalidOp: throw rtl::InvalidFloatingPointOperation(code_address);
    case FaultKind::kDivByZero: throw rtl::IntegerDivisionByZero(code_address);
    case FaultKind::kInvalidInstruction: throw rtl::InvalidInstruction(code_address);
    case FaultKind::kMisalignedOperand: throw rtl::MisalignedOperand(code_address, address, report.detail);
    case FaultKind::kAccessViolation:
      throw rtl::InvalidAccess(code_address, address, static_cast<rtl::InvalidAccess::AccessKind>(report.detail));
  }
  // Reached only by a value outside the cases above, which is possible because the Windows thrower
  // casts the kind from a plain integer.
  throw rtl::ProcessorFault("Processor fault", code_address);
}

}  // namespace fault_model
}  // namespace faults
