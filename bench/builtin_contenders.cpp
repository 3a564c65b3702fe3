// The compiler's own stack allocation, as a user writes it. Built once as it
// is, and on Linux once more with -fstack-clash-protection (the default of
// several distributions), which probes every page of every allocation; the
// namespace BUILTIN_VARIANT (plain or scp) tells the two builds apart. On
// Windows the toolchain probes every allocation it cannot prove small
// (___chkstk_ms), with or without that option.
#include <cstdint>

#include "bench/contenders.h"

namespace bench::BUILTIN_VARIANT {
namespace {

// The alignment fixed at compile time (in bits for the builtin).
template <std::uint32_t A>
[[gnu::noinline]] void Builtin(std::uint32_t size, std::uint32_t) {
  UseBlock(__builtin_alloca_with_align(size, A * 8));
}

}  // namespace

// The alignment known only at run time: room for the block wherever the
// allocation lands, and its address rounded up.
[[gnu::noinline]] void Idiom(std::uint32_t size, std::uint32_t align) {
  const auto raw = reinterpret_cast<std::uintptr_t>(__builtin_alloca(size + align - 1));
  UseBlock(reinterpret_cast<void*>((raw + align - 1) & ~static_cast<std::uintptr_t>(align - 1)));
}

Contender BuiltinAt(std::uint32_t align) {
  switch (align) {
    case 16: return Builtin<16>;
    case 64: return Builtin<64>;
    case 4096: return Builtin<4096>;
    default: return nullptr;
  }
}

Contender IdiomAt(std::uint32_t) { return Idiom; }

}  // namespace bench::BUILTIN_VARIANT
