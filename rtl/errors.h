// The exception classes of the run-time library stand-in. Every error the
// program reports reaches the application's default handler as one of these.
#pragma once

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "rtl/exception.h"  // Error, and StackOverflow (raised by stack::_alloca)

namespace rtl {

// ---------------------------------------------------------------------------
// Faults raised by the processor. The fault handlers (faults/faults.h)
// turn each into one of these, thrown as if by the faulting instruction.
// ---------------------------------------------------------------------------

namespace detail {
// "0x" and 16 hex digits.
inline std::string HexAddress(const void* address) {
  char text[2 + 16 + 1];
  std::snprintf(text, sizeof text, "0x%016" PRIxPTR, reinterpret_cast<std::uintptr_t>(address));
  return text;
}
}  // namespace detail

// Any processor fault. CodeAddress is the instruction that raised it.
class ProcessorFault : public Error {
 public:
  ProcessorFault(const std::string& message, const void* code_address) : Error(message), code_address_(code_address) {}
  const void* CodeAddress() const noexcept { return code_address_; }

 private:
  const void* code_address_;
};

// A floating-point exception that MXCSR lets trap.
class FloatingPointError : public ProcessorFault {
 public:
  using ProcessorFault::ProcessorFault;
};

// A finite non-zero value divided by zero.
class DivisionByZero : public FloatingPointError {
 public:
  explicit DivisionByZero(const void* code_address = nullptr)
      : FloatingPointError("Floating point division by zero", code_address) {}
};

// A result too large for its format.
class FloatingPointOverflow : public FloatingPointError {
 public:
  explicit FloatingPointOverflow(const void* code_address = nullptr)
      : FloatingPointError("Floating point overflow", code_address) {}
};

// A result too small for the normal range of its format.
class FloatingPointUnderflow : public FloatingPointError {
 public:
  explicit FloatingPointUnderflow(const void* code_address = nullptr)
      : FloatingPointError("Floating point underflow", code_address) {}
};

// An invalid operation (0/0, sqrt(-1), a signalling NaN), and the
// denormal-operand and precision exceptions, when unmasked.
class InvalidFloatingPointOperation : public FloatingPointError {
 public:
  explicit InvalidFloatingPointOperation(const void* code_address = nullptr)
      : FloatingPointError("Invalid floating point operation", code_address) {}
};

// An integer division by zero. The processor raises the same fault for a
// quotient that does not fit (INT_MIN / -1), so that arrives here too.
class IntegerDivisionByZero : public ProcessorFault {
 public:
  explicit IntegerDivisionByZero(const void* code_address = nullptr)
      : ProcessorFault("Integer division by zero", code_address) {}
};

// An instruction the processor does not execute: an undefined opcode, or an
// extension (such as AVX) that it or the system lacks.
class InvalidInstruction : public ProcessorFault {
 public:
  explicit InvalidInstruction(const void* code_address)
      : ProcessorFault("Invalid instruction at address " + detail::HexAddress(code_address), code_address) {}
};

// A vector operand that is not aligned to the width its instruction needs,
// raised by code registered with faults::RegisterAlignedVectorCode.
// OperandAddress is null when the handler could not decode the instruction.
class MisalignedOperand : public ProcessorFault {
 public:
  MisalignedOperand(const void* code_address, const void* operand_address, unsigned alignment)
      : ProcessorFault(operand_address
                           ? "Misaligned vector operand at address " + detail::HexAddress(operand_address) +
                                 " (needs " + std::to_string(alignment) + "-byte alignment), instruction at address " +
                                 detail::HexAddress(code_address)
                           : "Misaligned vector operand, instruction at address " + detail::HexAddress(code_address),
                       code_address),
        operand_address_(operand_address),
        alignment_(alignment) {}
  const void* OperandAddress() const noexcept { return operand_address_; }
  unsigned Alignment() const noexcept { return alignment_; }  // 0 when not decoded

 private:
  const void* operand_address_;
  unsigned alignment_;
};

// A memory access the system refused: an unmapped or protected address, or a
// general-protection fault outside registered aligned vector code (such as a
// non-canonical address), for which the processor names no address.
class InvalidAccess : public ProcessorFault {
 public:
  enum class AccessKind { kRead, kWrite, kExecute, kUnknown };
  InvalidAccess(const void* code_address, const void* address, AccessKind access)
      : ProcessorFault(Message(code_address, address, access), code_address), address_(address), access_(access) {}
  const void* Address() const noexcept { return address_; }  // null when Access is Unknown
  AccessKind Access() const noexcept { return access_; }

 private:
  static std::string Message(const void* code_address, const void* address, AccessKind access) {
    std::string text = "Access violation at address " + detail::HexAddress(code_address);
    switch (access) {
      case AccessKind::kRead: return text + ". Read of address " + detail::HexAddress(address);
      case AccessKind::kWrite: return text + ". Write of address " + detail::HexAddress(address);
      case AccessKind::kExecute: return text + ". Execution of address " + detail::HexAddress(address);
      case AccessKind::kUnknown: break;
    }
    return text + " (general-protection fault)";
  }
  const void* address_;
  AccessKind access_;
};

}  // namespace rtl

namespace rtl {

// A format text that Format cannot apply to its arguments: an unknown
// conversion, a missing or surplus argument, or an argument of the wrong kind.
class FormatTextError : public Error {
 public:
  using Error::Error;
};

}  // namespace rtl
