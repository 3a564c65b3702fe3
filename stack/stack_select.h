// How _alloca's slow path finds the stack its caller runs on; each system's
// file (stack_select_<os>.cpp) implements these.
#pragma once

#include <cstdint>

#include "stack/stack_record.h"

namespace stack::detail {

// Called when a declaration ends: if the calling thread's allocator still
// holds `record` as the stack it last served, it lets go of it.
void ForgetRecord(const StackRecord* record) noexcept;

}  // namespace stack::detail
