// The bounds of the stack a command runs on, as the allocator works with
// them: read from the system's record of the thread (the thread information
// block on Windows) or the allocator's own (stack::KnownStackAt on Linux).
// No allocation and no lock: the commands read the committed limit while
// they run.
#pragma once

#include <cstdint>

namespace scenarios {

struct StackBounds {
  bool Known = false;
  std::uintptr_t Top = 0;             // the highest address of the stack
  std::uintptr_t Committed = 0;       // the lowest page probed (committed) so far
  std::uintptr_t End = 0;             // the lowest address a block may reach (above the overflow margin)
  std::uintptr_t ReservationEnd = 0;  // the lowest address of the stack's reservation
};

// The stack that holds Address on the calling thread.
StackBounds StackBoundsAt(std::uintptr_t Address) noexcept;

}  // namespace scenarios
