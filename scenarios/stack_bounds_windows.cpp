#include "scenarios/stack_bounds.h"

#include <windows.h>

#include "stack/stack_record.h"

namespace scenarios {

// The thread environment block: NT_TIB's StackBase (the top) and StackLimit
// (the lowest committed address), and DeallocationStack, the low end of the
// reservation, at 0x1478. The allocator keeps its blocks above the
// reservation's last two pages and the overflow margin (see
// stack/alloca_x86_64_ms_pe_gas.S).
StackBounds StackBoundsAt(std::uintptr_t Address) noexcept {
  const auto* Teb = reinterpret_cast<const unsigned char*>(NtCurrentTeb());
  const auto* Tib = reinterpret_cast<const NT_TIB*>(Teb);
  const auto Top = reinterpret_cast<std::uintptr_t>(Tib->StackBase);
  const auto Limit = reinterpret_cast<std::uintptr_t>(Tib->StackLimit);
  std::uintptr_t Deallocation = 0;
  __builtin_memcpy(&Deallocation, Teb + 0x1478, sizeof Deallocation);
  if (Address >= Top || Address < Deallocation) return {};
  const std::uintptr_t Low = Deallocation + 2 * stack::kPageSize;
  return {true, Top, Limit, Low + stack::OverflowMargin(Top - Low), Deallocation};
}

}  // namespace scenarios
