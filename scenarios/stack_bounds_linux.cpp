/*
 * Translates the allocator's own record of a stack into StackBounds.
 */
#include "scenarios/stack_bounds.h"

#include "stack/thread_record.h"

namespace scenarios {

StackBounds StackBoundsAt(std::uintptr_t address) noexcept {
  const stack::StackRecord* r = stack::KnownStackAt(address);
  // With no record for the address, known stays false and the bounds 0.
  if (!r) return {};
  return {true, r->top, r->committed, r->end, r->low};
}

}  // namespace scenarios
