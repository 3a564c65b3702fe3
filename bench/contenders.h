// The allocators that bench/ measures against each other, as a user would
// call them: each contender is a routine of one shape, not inlined and
// defined in a translation unit of its own (away from the timing loop), that
// gets one block of `size` bytes aligned to `align`, stores and reads its first
// byte, and lets it go. `size` and `align` are run-time values; a contender that
// can only take its alignment at compile time comes as one instance per
// alignment, and the harness picks the instance for the asked alignment.
//
// The floors: the same caller as the _alloca contenders, calling one or two
// routines that do nothing but return a block they have. No called
// allocator can be cheaper than its calls: `floor1` is the floor of a routine
// that frees with its caller's return, `floor2` of one with a release call.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

using Contender = void (*)(std::uint32_t size, std::uint32_t align);

// The one use of a block: a store and a read of its first byte, which the
// optimizer must both keep (the address escapes first, the read follows a
// memory clobber).
inline void UseBlock(void* block) {
  auto* p = static_cast<char*>(block);
  asm volatile("" : "+r"(p));
  p[0] = 1;
  asm volatile("" : : : "memory");
  char first = p[0];
  asm volatile("" : : "r"(first));
}

struct Entry {
  std::string name;                      // as the reports name it
  Contender (*at)(std::uint32_t align);  // the routine for that alignment, or null
};

// Every contender of this build, in report order (contenders.cpp):
//   alloca_release  stack::_alloca, then stack::_alloca_release of its total
//   alloca          stack::_alloca without a total: freed by the return
//   floor1, floor2  the floors above
//   builtin         __builtin_alloca_with_align, alignment fixed at compile time
//   idiom           __builtin_alloca(size + align - 1), rounded up at run time
//   builtin_scp,    the same two compiled with -fstack-clash-protection
//   idiom_scp       (Linux), which probes every page on every call
//   pmr             std::pmr::monotonic_buffer_resource over a static buffer
//   heap            aligned_alloc + free (Linux: the malloc this binary is
//                   linked with), _aligned_malloc + _aligned_free (Windows)
// On Windows the toolchain's alloca itself probes every page on every call
// (___chkstk_ms): builtin and idiom are the per-call-probing peers there.
const std::vector<Entry>& Contenders();

// The largest block any contender is asked for, and the largest alignment.
inline constexpr std::uint32_t kLargestSize = 256 * 1024;
inline constexpr std::uint32_t kLargestAlign = 4096;

// Sizes from 32 bytes to 256 KiB, with those around one page and several
// pages; alignments from 16 to 4096.
inline constexpr std::uint32_t kSizes[] = {32, 192, 1024, 4000, 4096, 4160, 8192, 16384, 40000, 65536, 131072, 262144};
inline constexpr std::uint32_t kAligns[] = {16, 64, 4096};

}  // namespace bench
