#include "scenarios/stack_bounds.h"

#include <windows.h>

#include "stack/stack_record.h"

namespace scenarios {

// The thread environment block: NT_TIB's StackBase (the top) and StackLimit
// (the lowest committed address), and DeallocationStack, the low end of the
// reservation, at 0x1478. The allocator keeps its blocks above the
// reservation's last two pages and the overflow margin (see
// stack/alloca_x86_64_ms_pe_gas.S).
StackBounds StackBoundsAt(std::uintptr_t address) noexcept {
  const auto* teb = reinterpret_cast<const unsigned char*>(NtCurrentTeb());
  const auto* tib = reinterpret_cast<const NT_TIB*>(teb);
  const auto top = reinterpret_cast<std::uintptr_t>(tib->StackBase);
  const auto limit = reinterpret_cast<std::uintptr_t>(tib->StackLimit);
  std::uintptr_t deallocation = 0;
  __builtin_memcpy(&deallocation, teb + 0x1478, sizeof deallocation);
  if (address >= top || address < deallocation) return {};
  const std::uintptr_t low = deallocation + 2 * stack::kPageSize;
  return {true, top, limit, low + stack::OverflowMargin(top - low), deallocation};
}

}  // namespace scenarios
