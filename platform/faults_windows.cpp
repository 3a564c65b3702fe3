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
//   then platform_fault_trampoline (below) pushes rbp, keeps the frame in rbp,
//   aligns the stack and calls platform_raise_fault.
//
// The trampoline's unwind information names rbp as its frame register, so
// unwinding it restores exactly the faulting Rsp and Rip, whatever the
// alignment there; from there the faulting routine's own unwind information
// takes the exception on into its callers. Only the volatile registers rcx,
// rdx and r8 are changed (they carry the fault to the thrower); unwinding
// needs none of them.
//
// Stack overflow. stack::_alloca probes the pages of a block below the
// committed limit one by one, so a request that does not fit strikes the end
// of the reservation with a probe: STATUS_STACK_OVERFLOW, raised while the
// thread's stack pointer is still far above that end. (Or an access
// violation in the reservation's last, never committed page, when no guard
// page was left to raise the overflow.) Both become EStackOverflow, when the
// faulting stack pointer leaves room to throw and the faulting code has
// unwind information. The system does not restore the guard page after an
// overflow; the thrower does, so that the next overflow is raised too.
//
// Not yet here: the classification of the other faults (access violations,
// misaligned vector operands, floating-point traps, integer division,
// invalid instructions) and platform::RegisterAlignedVectorCode. Such faults
// go on to the system's handling unchanged.
#include "platform/faults.h"

#include <windows.h>

#include <cstdint>
#include <string>

#include "platform/errors.h"

extern "C" void platform_fault_trampoline();
extern "C" [[noreturn]] void platform_raise_fault(DWORD Code, std::uintptr_t CodeAddress, std::uintptr_t DataAddress);

// Entered by the redirected context with the faulting Rip as return address
// at [rsp]; rcx, rdx and r8 hold the arguments of platform_raise_fault.
asm(R"(
        .text
        .globl  platform_fault_trampoline
        .def    platform_fault_trampoline; .scl 2; .type 32; .endef
        .p2align 4
platform_fault_trampoline:
        .seh_proc platform_fault_trampoline
        pushq   %rbp
        .seh_pushreg %rbp
        movq    %rsp, %rbp
        .seh_setframe %rbp, 0
        .seh_endprologue
        andq    $-16, %rsp
        subq    $32, %rsp
        call    platform_raise_fault
        ud2
        .seh_endproc
)");

namespace platform {
namespace {

constexpr std::uintptr_t kPage = 4096;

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

std::uintptr_t StackLimit() { return reinterpret_cast<std::uintptr_t>(reinterpret_cast<NT_TIB*>(NtCurrentTeb())->StackLimit); }

// A fault of the thread's stack that came from running out of it.
bool IsStackExhaustion(const EXCEPTION_RECORD& Record, const StackBounds& Stack) {
  if (Record.ExceptionCode == STATUS_STACK_OVERFLOW) return true;
  if (Record.ExceptionCode != EXCEPTION_ACCESS_VIOLATION || Record.NumberParameters < 2) return false;
  const std::uintptr_t address = Record.ExceptionInformation[1];
  return address >= Stack.low && address < StackLimit();
}

// Makes the thread continue in platform_raise_fault(Code, Rip, DataAddress),
// called as it were by the faulting instruction.
void RedirectToThrower(CONTEXT& Context, DWORD Code, std::uintptr_t DataAddress) {
  const DWORD64 rip = Context.Rip;
  Context.Rsp -= 8;
  *reinterpret_cast<DWORD64*>(Context.Rsp) = rip;
  Context.Rcx = Code;
  Context.Rdx = rip;
  Context.R8 = DataAddress;
  Context.Rip = reinterpret_cast<DWORD64>(&platform_fault_trampoline);
}

LONG CALLBACK OnException(EXCEPTION_POINTERS* Info) {
  const EXCEPTION_RECORD& record = *Info->ExceptionRecord;
  CONTEXT& context = *Info->ContextRecord;
  const StackBounds stack = CurrentStackBounds();
  if (!IsStackExhaustion(record, stack)) return EXCEPTION_CONTINUE_SEARCH;
  // Only a probe far below the stack pointer leaves room to throw, and only
  // code with unwind information can be unwound.
  if (context.Rsp < stack.low + kThrowRoom || context.Rsp > stack.high) return EXCEPTION_CONTINUE_SEARCH;
  DWORD64 image_base = 0;
  if (RtlLookupFunctionEntry(context.Rip, &image_base, nullptr) == nullptr) return EXCEPTION_CONTINUE_SEARCH;
  const std::uintptr_t address = record.NumberParameters >= 2 ? record.ExceptionInformation[1] : 0;
  RedirectToThrower(context, STATUS_STACK_OVERFLOW, address);
  return EXCEPTION_CONTINUE_EXECUTION;
}

// After an overflow the system has committed the last pages of the
// reservation without a guard page and set StackLimit to the lowest of them.
// Make that page the guard page again, with StackLimit just above it, as it
// was before the overflow: the next probe that reaches it raises
// STATUS_STACK_OVERFLOW again instead of striking the uncommitted end.
// Nothing is done while this thread still runs that low.
void RearmStackGuard() {
  const std::uintptr_t limit = StackLimit() & ~(kPage - 1);
  const StackBounds stack = CurrentStackBounds();
  const auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
  if (limit <= stack.low || limit + kThrowRoom > here) return;
  MEMORY_BASIC_INFORMATION page{};
  if (VirtualQuery(reinterpret_cast<void*>(limit), &page, sizeof page) == 0) return;
  if (page.State != MEM_COMMIT || (page.Protect & PAGE_GUARD) != 0) return;
  DWORD previous = 0;
  if (VirtualProtect(reinterpret_cast<void*>(limit), kPage, PAGE_READWRITE | PAGE_GUARD, &previous))
    reinterpret_cast<NT_TIB*>(NtCurrentTeb())->StackLimit = reinterpret_cast<void*>(limit + kPage);
}

}  // namespace

void InstallFaultHandlers() {
  static const PVOID handler = AddVectoredExceptionHandler(1, OnException);
  static_cast<void>(handler);
}

}  // namespace platform

// Runs on the faulting thread's stack, entered from the trampoline.
extern "C" [[noreturn]] void platform_raise_fault(DWORD Code, std::uintptr_t, std::uintptr_t) {
  using platform::EStackOverflow;
  static_cast<void>(Code);  // only stack exhaustion is redirected here
  platform::RearmStackGuard();
  ULONG_PTR low = 0, high = 0;
  GetCurrentThreadStackLimits(&low, &high);
  throw EStackOverflow("Stack overflow: the block does not fit into the " + std::to_string(high - low) +
                       "-byte stack reservation of this thread");
}
