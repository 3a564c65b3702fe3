// The room that refusing a block takes, measured on this machine.
//
// No block comes within a stack's overflow margin of its low end, so that a
// refused request can still raise rtl::StackOverflow, unwind to the
// owner and be caught there. How much stack that takes depends on the
// machine: the first raise of a process binds the unwinder's routines
// lazily, and the dynamic linker's resolver saves the processor's whole
// vector state on the stack (its size varies from processor to processor),
// and the unwinder's own frames vary with the system's libraries. So the
// room is measured, not assumed: on a thread whose stack is a mapping of the
// test's own, an owner takes the largest block the allocator gives, paints
// what lies below it, down through a canary region below the stack, is
// refused a further block, catches the error, and finds the lowest byte the
// raise changed.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/mman.h>

#include <cstdint>
#include <cstring>

#include "rtl/errors.h"
#include "stack/alloca.h"
#include "stack/thread_record.h"

namespace {

constexpr unsigned char kPaint = 0xa7;
constexpr std::size_t kCanary = 64 * 1024;  // below the stack: a raise that overruns it shows here
constexpr std::size_t kUnpainted = 512;     // just below the block: the owner's own calls run there

struct Room {
  bool refused = false;
  std::uintptr_t low = 0, end = 0;  // the stack's low end and the lowest address a block may reach
  std::uintptr_t deepest_block = 0;
  std::uintptr_t lowest_changed = 0;  // 0: nothing below the block was changed
};

// Takes the largest block that fits, then asks for one more page twice
// (the first raise of the thread and the process, then a later one) and
// measures how deep each refusal reached.
ALLOCA_OWNER void FillAndRefuse(unsigned char* canary_low, Room (&rooms)[2]) {
  ALLOCA_FRAME();
  const auto top = reinterpret_cast<std::uintptr_t>(stack::_alloca(0, 16, nullptr));
  const stack::StackRecord* record = stack::KnownStackAt(top);
  if (record == nullptr) return;
  const auto free_bytes = static_cast<std::uint32_t>(top - ((record->end + 8 + 15) & ~std::uintptr_t{15}));
  const std::uint32_t fits = free_bytes - stack::RedzoneBytes(free_bytes, 16);
  const auto block = reinterpret_cast<std::uintptr_t>(stack::_alloca(fits, 16, nullptr));
  for (Room& room : rooms) {
    room.low = record->low;
    room.end = record->end;
    room.deepest_block = block;
    unsigned char* const painted_end = reinterpret_cast<unsigned char*>(block - kUnpainted);
    std::memset(canary_low, kPaint, static_cast<std::size_t>(painted_end - canary_low));
    try {
      stack::_alloca(4096, 16, nullptr);
    } catch (const rtl::StackOverflow&) {
      room.refused = true;
    }
    for (unsigned char* p = canary_low; p < painted_end; ++p) {
      if (*p != kPaint) {
        room.lowest_changed = reinterpret_cast<std::uintptr_t>(p);
        break;
      }
    }
  }
}

struct Measurement {
  unsigned char* canary_low;
  Room rooms[2];
};

TEST(OverflowRoom, TheRaiseFromTheDeepestBlockStaysInsideTheMargin) {
  // A small stack: its margin is the least any stack keeps.
  constexpr std::size_t kStack = 32 * 1024;
  static_assert(stack::OverflowMargin(kStack) == stack::kMinOverflowMargin);
  void* mapping = mmap(nullptr, kCanary + kStack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(mapping, MAP_FAILED);
  Measurement run{static_cast<unsigned char*>(mapping), {}};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstack(&attr, static_cast<char*>(mapping) + kCanary, kStack);
  pthread_t thread;
  ASSERT_EQ(pthread_create(
                &thread, &attr,
                [](void* arg) -> void* {
                  auto* r = static_cast<Measurement*>(arg);
                  FillAndRefuse(r->canary_low, r->rooms);
                  return nullptr;
                },
                &run),
            0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  munmap(mapping, kCanary + kStack);

  const char* const which[] = {"the first raise", "a later raise"};
  for (int i = 0; i < 2; ++i) {
    const Room& room = run.rooms[i];
    ASSERT_TRUE(room.refused) << which[i];
    ASSERT_EQ(room.end - room.low, stack::kMinOverflowMargin) << which[i];
    ASSERT_NE(room.lowest_changed, 0u) << which[i] << " changed nothing below the block: not measured";
    const std::uintptr_t used = room.deepest_block - room.lowest_changed;
    const std::uintptr_t available = room.deepest_block - room.low;
    RecordProperty(i == 0 ? "first_raise_bytes" : "later_raise_bytes", static_cast<int>(used));
    EXPECT_GE(room.lowest_changed, room.low)
        << which[i] << " took " << used << " bytes below the deepest block, more than the " << available
        << " the margin leaves there";
  }
}

}  // namespace
