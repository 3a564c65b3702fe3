// An owner of one block and the call floor beside it, built into the
// benchmark program and into shared objects and modules of each
// thread-local model (bench/tls_model_bench.cpp). OWNER and FLOOR name the
// two routines, different in each object linked into the program.
#include <cstdint>

#include "stack/alloca.h"

namespace {

alignas(64) unsigned char static_block[64];

// A routine of _alloca's arguments that does nothing but hand back a block,
// called directly, as the object calls its own copy of the allocator.
[[gnu::noinline]] void* ReturnStaticBlock(std::uint32_t, std::uint32_t, std::uint32_t*) {
  asm volatile("");
  return static_block;
}

}  // namespace

extern "C" [[gnu::visibility("default")]] ALLOCA_OWNER void OWNER() {
  ALLOCA_FRAME();
  auto* p = static_cast<volatile unsigned char*>(stack::_alloca(64, 16, nullptr));
  p[0] = 1;
}

// The same owner with the allocator's call made to a routine that does
// nothing: the call floor.
extern "C" [[gnu::visibility("default")]] ALLOCA_OWNER void FLOOR() {
  ALLOCA_FRAME();
  auto* p = static_cast<volatile unsigned char*>(ReturnStaticBlock(64, 16, nullptr));
  p[0] = 1;
}
