// The slow path of _alloca on Windows (stack_select.h).
#include "stack/stack_select.h"

namespace stack::detail {

// Windows' allocator holds no record of its own between calls: a declared
// stack's record is looked up on every slow-path call.
void ForgetRecord(const StackRecord*) noexcept {}

}  // namespace stack::detail
