// The contenders of bench/contenders.h other than the compiler's builtins
// (builtin_contenders.cpp).
#include "bench/contenders.h"

#include <cstddef>
#include <cstdlib>
#include <memory_resource>

#if defined(_WIN32)
#include <malloc.h>
#endif

#include "stack/alloca.h"

namespace bench {

void* ReturnStaticBlock(std::uint32_t size, std::uint32_t align, std::uint32_t* total);  // empty_calls.cpp
void ReleaseNothing(std::uint32_t* total);

namespace plain {
// Returns null for an alignment other than 16, 64 or 4096, which the timing loop takes as a case
// to skip.
Contender BuiltinAt(std::uint32_t align);
Contender IdiomAt(std::uint32_t align);
}  // namespace plain
#if defined(ALLOCA64_BENCH_SCP)
namespace scp {
Contender BuiltinAt(std::uint32_t align);
Contender IdiomAt(std::uint32_t align);
}  // namespace scp
#endif

namespace {

// The same total goes to both calls, and the block is used before the release, since it must not
// be touched afterwards.
ALLOCA_OWNER void AllocaRelease(std::uint32_t size, std::uint32_t align) {
  ALLOCA_FRAME();
  std::uint32_t total = 0;
  UseBlock(stack::_alloca(size, align, &total));
  stack::_alloca_release(&total);
}

ALLOCA_OWNER void Alloca(std::uint32_t size, std::uint32_t align) {
  ALLOCA_FRAME();
  UseBlock(stack::_alloca(size, align, nullptr));
}

// Mirrors Alloca with a call that allocates nothing, so the difference between their times is the
// allocation itself.
ALLOCA_OWNER void Floor1(std::uint32_t size, std::uint32_t align) {
  ALLOCA_FRAME();
  UseBlock(ReturnStaticBlock(size, align, nullptr));
}

// The same for AllocaRelease: two calls sharing a total.
ALLOCA_OWNER void Floor2(std::uint32_t size, std::uint32_t align) {
  ALLOCA_FRAME();
  std::uint32_t total = 0;
  UseBlock(ReturnStaticBlock(size, align, &total));
  ReleaseNothing(&total);
}

// An arena that holds the largest block at the largest alignment, wherever
// the resource starts in it.
alignas(64) std::byte arena[kLargestSize + kLargestAlign];

// A new resource per call starts again at the front of the arena. With a null upstream, a block
// that does not fit throws std::bad_alloc instead of reaching the heap.
[[gnu::noinline]] void Pmr(std::uint32_t size, std::uint32_t align) {
  std::pmr::monotonic_buffer_resource resource(arena, sizeof arena, std::pmr::null_memory_resource());
  UseBlock(resource.allocate(size, align));
}

// The rounding needs a power-of-two alignment: size 100 at 64 gives 163 & ~63 = 128.
[[gnu::noinline]] void Heap(std::uint32_t size, std::uint32_t align) {
#if defined(_WIN32)
  void* block = _aligned_malloc(size, align);
  UseBlock(block);
  _aligned_free(block);
#else
  // C requires a size that is a multiple of the alignment.
  void* block = std::aligned_alloc(align, (size + align - 1) & ~(align - 1));
  UseBlock(block);
  std::free(block);
#endif
}

// Ignores the alignment because these routines take it at run time, so none of their cases is
// skipped.
template <Contender C>
Contender Any(std::uint32_t) {
  return C;
}

}  // namespace

// Built on the first call. The --floors option picks its cases by these names, so renaming one of
// the first four drops it there.
const std::vector<Entry>& Contenders() {
  static const std::vector<Entry> all = {
    {"alloca_release", Any<AllocaRelease>},
    {"alloca", Any<Alloca>},
    {"floor1", Any<Floor1>},
    {"floor2", Any<Floor2>},
    {"builtin", plain::BuiltinAt},
    {"idiom", plain::IdiomAt},
#if defined(ALLOCA64_BENCH_SCP)
    {"builtin_scp", scp::BuiltinAt},
    {"idiom_scp", scp::IdiomAt},
#endif
    {"pmr", Any<Pmr>},
    {"heap", Any<Heap>},
  };
  return all;
}

}  // namespace bench
