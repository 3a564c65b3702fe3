// The exception classes of the run-time library stand-in. Every error the
// program reports reaches the application's default handler as one of these.
#pragma once

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "rtl/exception.h"  // Exception, and EStackOverflow (raised by stack::_alloca)

namespace platform {

// ---------------------------------------------------------------------------
// Faults raised by the processor. The platform layer (faults/faults.h)
// turns each into one of these, thrown as if by the faulting instruction.
// ---------------------------------------------------------------------------

namespace detail {
// "0x" and 16 hex digits.
inline std::string HexAddress(const void* Address) {
  char text[2 + 16 + 1];
  std::snprintf(text, sizeof text, "0x%016" PRIxPTR, reinterpret_cast<std::uintptr_t>(Address));
  return text;
}
}  // namespace detail

// Any processor fault. CodeAddress is the instruction that raised it.
class EExternal : public Exception {
 public:
  EExternal(const std::string& Message, const void* CodeAddress)
      : Exception(Message), code_address_(CodeAddress) {}
  const void* CodeAddress() const noexcept { return code_address_; }

 private:
  const void* code_address_;
};

// A floating-point exception that MXCSR lets trap.
class EMathError : public EExternal {
 public:
  using EExternal::EExternal;
};

// A finite non-zero value divided by zero.
class EZeroDivide : public EMathError {
 public:
  explicit EZeroDivide(const void* CodeAddress = nullptr)
      : EMathError("Floating point division by zero", CodeAddress) {}
};

// A result too large for its format.
class EOverflow : public EMathError {
 public:
  explicit EOverflow(const void* CodeAddress = nullptr)
      : EMathError("Floating point overflow", CodeAddress) {}
};

// A result too small for the normal range of its format.
class EUnderflow : public EMathError {
 public:
  explicit EUnderflow(const void* CodeAddress = nullptr)
      : EMathError("Floating point underflow", CodeAddress) {}
};

// An invalid operation (0/0, sqrt(-1), a signalling NaN), and the
// denormal-operand and precision exceptions, when unmasked.
class EInvalidOp : public EMathError {
 public:
  explicit EInvalidOp(const void* CodeAddress = nullptr)
      : EMathError("Invalid floating point operation", CodeAddress) {}
};

// An integer division by zero. The processor raises the same fault for a
// quotient that does not fit (INT_MIN / -1), so that arrives here too.
class EDivByZero : public EExternal {
 public:
  explicit EDivByZero(const void* CodeAddress = nullptr)
      : EExternal("Integer division by zero", CodeAddress) {}
};

// An instruction the processor does not execute: an undefined opcode, or an
// extension (such as AVX) that it or the system lacks.
class EInvalidInstruction : public EExternal {
 public:
  explicit EInvalidInstruction(const void* CodeAddress)
      : EExternal("Invalid instruction at address " + detail::HexAddress(CodeAddress), CodeAddress) {}
};

// A vector operand that is not aligned to the width its instruction needs,
// raised by code registered with platform::RegisterAlignedVectorCode.
// OperandAddress is null when the handler could not decode the instruction.
class EMisalignedOperand : public EExternal {
 public:
  EMisalignedOperand(const void* CodeAddress, const void* OperandAddress, unsigned Alignment)
      : EExternal(OperandAddress ? "Misaligned vector operand at address " + detail::HexAddress(OperandAddress) +
                                       " (needs " + std::to_string(Alignment) +
                                       "-byte alignment), instruction at address " + detail::HexAddress(CodeAddress)
                                 : "Misaligned vector operand, instruction at address " + detail::HexAddress(CodeAddress),
                  CodeAddress),
        operand_address_(OperandAddress),
        alignment_(Alignment) {}
  const void* OperandAddress() const noexcept { return operand_address_; }
  unsigned Alignment() const noexcept { return alignment_; }  // 0 when not decoded

 private:
  const void* operand_address_;
  unsigned alignment_;
};

// A memory access the system refused: an unmapped or protected address, or a
// general-protection fault outside registered aligned vector code (such as a
// non-canonical address), for which the processor names no address.
class EAccessViolation : public EExternal {
 public:
  enum class TAccess { Read, Write, Execute, Unknown };
  EAccessViolation(const void* CodeAddress, const void* Address, TAccess Access)
      : EExternal(Message(CodeAddress, Address, Access), CodeAddress), address_(Address), access_(Access) {}
  const void* Address() const noexcept { return address_; }  // null when Access is Unknown
  TAccess Access() const noexcept { return access_; }

 private:
  static std::string Message(const void* CodeAddress, const void* Address, TAccess Access) {
    std::string text = "Access violation at address " + detail::HexAddress(CodeAddress);
    switch (Access) {
      case TAccess::Read: return text + ". Read of address " + detail::HexAddress(Address);
      case TAccess::Write: return text + ". Write of address " + detail::HexAddress(Address);
      case TAccess::Execute: return text + ". Execution of address " + detail::HexAddress(Address);
      case TAccess::Unknown: break;
    }
    return text + " (general-protection fault)";
  }
  const void* address_;
  TAccess access_;
};

}  // namespace platform

namespace platform {

// A format text that Format cannot apply to its arguments: an unknown
// conversion, a missing or surplus argument, or an argument of the wrong kind.
class EConvertError : public Exception {
 public:
  using Exception::Exception;
};

}  // namespace platform
