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

void* ReturnStaticBlock(std::uint32_t Size, std::uint32_t Align, std::uint32_t* Total);  // empty_calls.cpp
void ReleaseNothing(std::uint32_t* Total);

namespace plain {
Contender BuiltinAt(std::uint32_t Align);
Contender IdiomAt(std::uint32_t Align);
}  // namespace plain
#if defined(ALLOCA64_BENCH_SCP)
namespace scp {
Contender BuiltinAt(std::uint32_t Align);
Contender IdiomAt(std::uint32_t Align);
}  // namespace scp
#endif

namespace {

ALLOCA_OWNER void AllocaRelease(std::uint32_t Size, std::uint32_t Align) {
  ALLOCA_FRAME();
  std::uint32_t Total = 0;
  UseBlock(stack::_alloca(Size, Align, &Total));
  stack::_alloca_release(&Total);
}

ALLOCA_OWNER void Alloca(std::uint32_t Size, std::uint32_t Align) {
  ALLOCA_FRAME();
  UseBlock(stack::_alloca(Size, Align, nullptr));
}

ALLOCA_OWNER void Floor1(std::uint32_t Size, std::uint32_t Align) {
  ALLOCA_FRAME();
  UseBlock(ReturnStaticBlock(Size, Align, nullptr));
}

ALLOCA_OWNER void Floor2(std::uint32_t Size, std::uint32_t Align) {
  ALLOCA_FRAME();
  std::uint32_t Total = 0;
  UseBlock(ReturnStaticBlock(Size, Align, &Total));
  ReleaseNothing(&Total);
}

// An arena that holds the largest block at the largest alignment, wherever
// the resource starts in it.
alignas(64) std::byte Arena[kLargestSize + kLargestAlign];

[[gnu::noinline]] void Pmr(std::uint32_t Size, std::uint32_t Align) {
  std::pmr::monotonic_buffer_resource Resource(Arena, sizeof Arena, std::pmr::null_memory_resource());
  UseBlock(Resource.allocate(Size, Align));
}

[[gnu::noinline]] void Heap(std::uint32_t Size, std::uint32_t Align) {
#if defined(_WIN32)
  void* Block = _aligned_malloc(Size, Align);
  UseBlock(Block);
  _aligned_free(Block);
#else
  // C requires a size that is a multiple of the alignment.
  void* Block = std::aligned_alloc(Align, (Size + Align - 1) & ~(Align - 1));
  UseBlock(Block);
  std::free(Block);
#endif
}

template <Contender C>
Contender Any(std::uint32_t) {
  return C;
}

}  // namespace

const std::vector<Entry>& Contenders() {
  static const std::vector<Entry> All = {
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
  return All;
}

}  // namespace bench
