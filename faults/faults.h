// Processor faults as C++ exceptions.
//
//   faults::InstallFaultHandlers();
//   faults::RegisterAlignedVectorCode(simd::kernel_code_begin, simd::kernel_code_end);
//
// After this, a fault raised by an instruction of the program is thrown as an
// exception of rtl/errors.h from that instruction, and unwinds its
// routine and the routines that called it:
//
//   floating-point trap    DivisionByZero, FloatingPointOverflow, FloatingPointUnderflow, InvalidFloatingPointOperation
//                          (from the exception flags that MXCSR lets trap)
//   integer division       IntegerDivisionByZero
//   misaligned operand     MisalignedOperand (only in registered code)
//   memory access          InvalidAccess
//   undefined instruction  InvalidInstruction
//
// For the throw to reach a handler, the faulting instruction must lie in code
// with unwind information that lets it throw: an assembly routine with CFI,
// or C++ code compiled with non-call exceptions (the CMake target
// `alloca64_caller_options`), or a C++ routine without clean-ups called from
// such code. Otherwise the program ends in std::terminate with the
// exception's message.
//
// The floating-point state the fault interrupted (MXCSR control bits: masks,
// rounding, DAZ, FTZ; and the x87 control word) is set again, with the
// exception flags cleared, before the exception is thrown, and (on Linux) the
// signal is not left blocked: the code that catches continues under the
// setting it had.
//
// On Windows, a stack overflow aside, only faults in the program's own image
// are turned into exceptions; the system's libraries keep handling their own.
#pragma once

namespace faults {

// Installs the handlers for the process. Calling it again does nothing more.
void InstallFaultHandlers();

// Declares [code_begin, code_end) to be code whose general-protection faults come from
// vector operands that are not aligned to their width; such a fault becomes
// MisalignedOperand, anywhere else InvalidAccess. Ranges stay registered
// for the life of the process; up to 16 can be registered. An empty range
// (code_end not above code_begin) throws rtl::Error "Aligned vector code
// range is empty", a seventeenth rtl::Error "Too many aligned vector code
// ranges".
void RegisterAlignedVectorCode(const void* code_begin, const void* code_end);

}  // namespace faults
