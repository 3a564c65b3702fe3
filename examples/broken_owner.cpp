// An owner that keeps every rule of stack/alloca.h but one: it begins with
// ALLOCA_FRAME(), is declared ALLOCA_OWNER and is built with
// alloca64::caller_options, yet while its block is live it calls a routine
// with eight arguments. The last of them go on the stack, which is to say
// into the block (on Windows x64 everything past the fourth). No compiler
// warns about it; the caller check refuses it (CMakeLists.txt: the target is
// built only when asked for).
#include <cstdint>
#include <cstdio>

#include "stack/alloca.h"

[[gnu::noinline]] long Sum8(long a, long b, long c, long d, long e, long f, long g, long h) {
  return a + b + c + d + e + f + g + h;
}

ALLOCA_OWNER long BrokenOwner(long x) {
  ALLOCA_FRAME();
  auto* block = static_cast<long*>(stack::_alloca(8 * sizeof(long), 16, nullptr));
  for (int i = 0; i < 8; ++i) block[i] = x + i;
  return Sum8(block[0], block[1], block[2], block[3], block[4], block[5], block[6], block[7]);
}

int main(int argc, char**) {
  std::printf("%ld\n", BrokenOwner(argc));
  return 0;
}
