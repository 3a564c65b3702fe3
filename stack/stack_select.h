// How _alloca's slow path finds the stack its caller runs on; each system's
// file (stack_select_<os>.cpp) implements these.
#pragma once

#include <cstdint>

#include "stack/stack_record.h"

namespace stack::detail {

// Called when a declaration begins or ends on the calling thread, after the
// list has changed: the windows the fast path serves may now hold a stack
// they must not (or no longer hold one), so the next call takes the slow
// path and makes its window again.
void DeclarationsChanged() noexcept;

// Calls fn(record, context) for each of the calling thread's declarations.
void ForEachDeclaredStack(void (*fn)(const StackRecord&, void*), void* context) noexcept;

}  // namespace stack::detail
