// One wrong use of an _alloca block per run, named by the argument, for
// memcheck_blocks_test.py to run under valgrind's memcheck and see what it
// reports. Memcheck follows the stack pointer: bytes below it are not
// addressable (beyond the 128 bytes of the ABI's red zone, which valgrind
// allows on x86-64), bytes a lowering uncovers are addressable and
// undefined until written.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "stack/alloca.h"

namespace {

volatile char sink;
char* escaped;

// An upper block a and a lower block b, both written; then the case.
ALLOCA_OWNER void Misuse(const char* which) {
  ALLOCA_FRAME();
  std::uint32_t upper = 0;
  std::uint32_t lower = 0;
  char* a = static_cast<char*>(stack::_alloca(64, 32, &upper));
  char* b = static_cast<char*>(stack::_alloca(1024, 32, &lower));
  std::memset(a, 1, 64);
  std::memset(b, 2, 1024);
  if (std::strcmp(which, "from-one-block-into-the-next") == 0) {
    sink = b[1024];
  } else if (std::strcmp(which, "past-the-end-into-the-owners-frame") == 0) {
    sink = a[64];
  } else if (std::strcmp(which, "undefined-byte-decides-a-branch") == 0) {
    char* c = static_cast<char*>(stack::_alloca(16, 16, nullptr));
    if (c[3] == 7) sink = 1;
  } else if (std::strcmp(which, "after-a-release") == 0) {
    stack::_alloca_release(&lower);
    sink = b[0];  // 1024 bytes and more below the stack pointer
  } else if (std::strcmp(which, "after-a-release-within-the-red-zone") == 0) {
    stack::_alloca_release(&lower);
    sink = b[1000];  // less than 128 bytes below it
  } else if (std::strcmp(which, "after-the-owner-returned") == 0) {
    escaped = b;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: memcheck_blocks CASE\n");
    return 2;
  }
  Misuse(argv[1]);
  if (escaped != nullptr) sink = escaped[0];
  return 0;
}
