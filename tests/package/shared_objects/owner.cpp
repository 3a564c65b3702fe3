// An owner of stack::_alloca inside a shared object: blocks of every size up
// to 256 KiB on the caller's stack, each aligned and written, and one larger
// than any thread's stack refused with rtl::StackOverflow, the stack
// pointer unchanged; then, on a fiber whose 64 KiB stack the object declares,
// a 16 KiB block served inside it and a 100 KiB one refused (the object's
// own copy of the library knows its own declarations).
#include <cstdint>
#include <cstring>

#include "on_fiber.h"
#include "stack/alloca.h"

namespace {

struct Result {
  int blocks = 0;
  bool misaligned = false;
  bool refused = false;
  bool moved = false;
};

ALLOCA_OWNER void Take(std::uint32_t size, std::uint32_t alignment, Result& r) {
  ALLOCA_FRAME();
  std::uint32_t total = 0;
  auto* p = static_cast<unsigned char*>(stack::_alloca(size, alignment, &total));
  if (reinterpret_cast<std::uintptr_t>(p) % alignment != 0) r.misaligned = true;
  std::memset(p, 0x5a, size);
  ++r.blocks;
  stack::_alloca_release(&total);
}

ALLOCA_OWNER void Refuse(Result& r) {
  ALLOCA_FRAME();
  std::uint32_t total = 0;
  const void* before = stack::_alloca(0, 16, &total);
  try {
    stack::_alloca(0xF0000000u, 16, &total);
  } catch (const rtl::StackOverflow&) {
    r.refused = true;
  }
  if (stack::_alloca(0, 16, &total) != before || total != 0) r.moved = true;
}

}  // namespace

// 0 when every block was served aligned and the large one refused with
// nothing changed; otherwise a bit for each thing that went wrong.
extern "C" [[gnu::visibility("default")]] int OWNER_ENTRY() {
  Result r;
  for (std::uint32_t size = 16; size <= 256 * 1024; size *= 2) Take(size, 64, r);
  Refuse(r);
  return (r.blocks == 15 ? 0 : 1) | (r.misaligned ? 2 : 0) | (r.refused ? 0 : 4) | (r.moved ? 8 : 0) |
         (RunOnDeclaredFiber(TakeOnStack) == 0 ? 0 : 16);
}
