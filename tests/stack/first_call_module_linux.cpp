// A module that links the allocator (its own copy, as any plug-in's), for
// the signal tests: they open it with dlopen from a worker thread.
#include <cstdint>
#include <cstring>

#include "stack/alloca.h"
#include "stack/thread_record.h"
#include "tests/stack/first_call_module.h"

namespace {

ALLOCA_OWNER bool FirstCall() {
  ALLOCA_FRAME();
  auto* p = static_cast<unsigned char*>(stack::_alloca(2000, 32, nullptr));
  std::memset(p, 1, 2000);
  const auto a = reinterpret_cast<std::uintptr_t>(p);
  const stack::StackRecord& own = stack::CurrentThreadRecord();
  return a >= own.end && a + 2000 <= own.top;
}

}  // namespace

extern "C" [[gnu::visibility("default")]] bool first_call_in_module() { return FirstCall(); }

static_assert(std::is_same_v<decltype(&first_call_in_module), FirstCallInModule>);
