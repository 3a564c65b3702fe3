// The callees of the floors (bench/contenders.h): routines that do nothing
// but hand back a block they have, apart from the callers that measure them,
// so that the calls stay calls.
#include <cstdint>

namespace bench {

alignas(4096) char static_block[64];

[[gnu::noinline]] void* ReturnStaticBlock(std::uint32_t, std::uint32_t, std::uint32_t*) {
  asm volatile("");
  return static_block;
}

[[gnu::noinline]] void ReleaseNothing(std::uint32_t*) { asm volatile(""); }

}  // namespace bench
