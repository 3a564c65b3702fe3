// How _alloca's slow path selects the stack its caller runs on. The
// declarations (declared_stack.cpp) call these; each system implements them
// beside its own selection: Windows in stack_select_windows.cpp, Linux in
// thread_record_linux.cpp (which keeps the thread's records).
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
