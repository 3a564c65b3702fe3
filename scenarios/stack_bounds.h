// The bounds of the stack a command runs on, as the allocator works with
// them: read from the system's record of the thread (the thread information
// block on Windows) or the allocator's own (stack::KnownStackAt on Linux).
// No allocation and no lock: the commands read the committed limit while
// they run.
#pragma once

#include <cstdint>

namespace scenarios {

struct StackBounds {
  bool known = false;
  std::uintptr_t top = 0;             // the highest address of the stack
  std::uintptr_t committed = 0;       // the lowest page probed (committed) so far
  std::uintptr_t end = 0;             // the lowest address a block may reach (above the overflow margin)
  std::uintptr_t reservation_end = 0;  // the lowest address of the stack's reservation
};

// The stack that holds Address on the calling thread.
StackBounds StackBoundsAt(std::uintptr_t address) noexcept;

}  // namespace scenarios
