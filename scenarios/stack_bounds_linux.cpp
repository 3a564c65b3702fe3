#include "scenarios/stack_bounds.h"

#include "stack/thread_record.h"

namespace scenarios {

StackBounds StackBoundsAt(std::uintptr_t Address) noexcept {
  const stack::StackRecord* R = stack::KnownStackAt(Address);
  if (!R) return {};
  return {true, R->top, R->committed, R->end, R->low};
}

}  // namespace scenarios
