// The portable part of processor-fault handling, shared by the handlers in
// faults_<os>.cpp: what a fault is (FaultReport), how the floating-point
// flags and a general-protection fault in registered aligned vector code are
// classified, and the throw of the matching exception of rtl/errors.h.
// The handlers read the interrupted state from their OS's context record and
// decide, from the OS's own report, which kind of fault arrived.
#pragma once

#include <cstdint>
#include <optional>

namespace faults::fault_model {

// MXCSR: exception flags in bits 0 to 5, their masks in bits 7 to 12. The x87
// status and control words use the same order in bits 0 to 5.
inline constexpr std::uint32_t kFlagIE = 1u << 0;  // invalid operation
inline constexpr std::uint32_t kFlagDE = 1u << 1;  // denormal operand
inline constexpr std::uint32_t kFlagZE = 1u << 2;  // divide by zero
inline constexpr std::uint32_t kFlagOE = 1u << 3;  // overflow
inline constexpr std::uint32_t kFlagUE = 1u << 4;  // underflow
inline constexpr std::uint32_t kFlagPE = 1u << 5;  // precision
inline constexpr std::uint32_t kFlags = 0x3F;

enum class FaultKind : std::uint32_t {
  kZeroDivide,          // DivisionByZero
  kOverflow,            // FloatingPointOverflow
  kUnderflow,           // FloatingPointUnderflow
  kInvalidOp,           // InvalidFloatingPointOperation
  kDivByZero,           // IntegerDivisionByZero
  kInvalidInstruction,  // InvalidInstruction
  kMisalignedOperand,   // MisalignedOperand: Address, detail = alignment (both 0 when not decoded)
  kAccessViolation,     // InvalidAccess: Address, detail = InvalidAccess::AccessKind
};

struct FaultReport {
  FaultKind kind;
  std::uintptr_t address = 0;
  std::uint32_t detail = 0;
};

// The flags that are both set and unmasked: those of MXCSR, or, when there
// are none, those of the x87 status word under its control word.
std::uint32_t TrappingFlags(std::uint32_t mxcsr, std::uint16_t x87_status, std::uint16_t x87_control);

// The floating-point exception for trapping flags; nothing for none.
std::optional<FaultKind> MathFaultFromFlags(std::uint32_t raised);

// The interrupted general registers in the order of their number in ModRM,
// SIB and REX: rax, rcx, rdx, rbx, rsp, rbp, rsi, rdi, r8 to r15.
using RegisterFile = std::uint64_t[16];

// The memory operand of a vector instruction, from its encoding and the
// interrupted registers. Knows legacy SSE (0F, 0F 38, 0F 3A maps with their
// prefixes and REX) and VEX; nothing for any other encoding or a
// register-only instruction. `width` is the vector width: 16, or 32 for VEX.256.
struct MemoryOperand {
  std::uintptr_t address;
  unsigned width;
};
std::optional<MemoryOperand> DecodeVectorMemoryOperand(const std::uint8_t* ip, const RegisterFile& registers);

// Whether ip lies in code registered with RegisterAlignedVectorCode. Safe in
// a fault handler: reads no lock.
bool InAlignedVectorCode(std::uintptr_t ip);

// The fault of a misaligned vector operand, when ip lies in registered
// aligned vector code and the memory operand of its instruction is not
// aligned to the instruction's width. An instruction there that cannot be
// decoded counts as misaligned when undecoded_is_misaligned is set (the fault
// is known to be a general-protection fault). Nothing otherwise: the fault
// has another cause.
std::optional<FaultReport> MisalignedOperandFault(const std::uint8_t* ip, const RegisterFile& registers,
                                                  bool undecoded_is_misaligned);

// Throws the exception of Report, raised by the instruction at CodeAddress.
[[noreturn]] void ThrowFault(const FaultReport& report, const void* code_address);

}  // namespace faults::fault_model
