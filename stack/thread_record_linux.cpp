// The stacks a thread runs on, for _alloca on Linux (thread_record.h), and
// the stack-overflow error it raises.
//
// Everything the slow path calls is async-signal-safe: open, read, close,
// getrlimit, sigaltstack and the thread's own id, no allocation and no lock,
// so that a signal handler may make a thread's first _alloca call even while
// the thread it interrupted holds the C library's allocator lock.
#include "stack/thread_record.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <string>

#include "rtl/exception.h"
#include "stack/declared_stack.h"
#include "stack/stack_select.h"

// The C library's record of where the start-up stack began: an address near
// the top of the main thread's stack.
extern "C" void* __libc_stack_end;

namespace stack {
namespace {

// Every call misses it (no target lies at or above all ones, no Top at or
// below 0), so the first call of a thread takes the slow path. Never written.
constinit StackRecord no_record{~std::uintptr_t{0}, ~std::uintptr_t{0}, 0, 0};

enum class Search : int { kNotYet, kFound, kNotFound };

// The thread's own stack, its alternate signal stack, and whether the own
// stack has been looked for.
constinit thread_local StackRecord own_record{};
constinit thread_local StackRecord signal_stack_record{};
constinit thread_local Search own_search = Search::kNotYet;

// The kernel keeps this much unmapped below a growing stack (its default
// stack_guard_gap, 256 pages): the main thread's stack never grows nearer
// than that to the mapping below it.
constexpr std::uintptr_t kStackGuardGap = 256 * kPageSize;

// The thread library keeps the thread's descriptor and static TLS at the top
// of each thread's stack, within this much of the top of its mapping.
constexpr std::uintptr_t kDescriptorRoom = 64 * 1024;

struct Mapping {
  std::uintptr_t low = 0, high = 0;
  bool writable = false;
  bool accessible = false;  // readable, writable or executable
  bool anonymous = false;  // no file, and not one of the kernel's named areas ([heap], ...)
};

// Reads /proc/self/maps a small buffer at a time and finds the mapping that
// holds `address`, and the one just below it. The lines are
// "low-high perms offset dev inode [name]", in address order.
bool FindMapping(std::uintptr_t address, Mapping& holding, Mapping& below) noexcept {
  const int fd = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  enum Field { kLow, kHigh, kPerms, kOffset, kDev, kInode, kName, kRest };
  char buffer[512];
  Mapping line, previous;
  Field field = kLow;
  int perm = 0;
  bool found = false;
  ssize_t n;
  while (!found && (n = ::read(fd, buffer, sizeof buffer)) > 0) {
    for (ssize_t i = 0; i < n && !found; ++i) {
      const char c = buffer[i];
      if (c == '\n') {
        if (address >= line.low && address < line.high) {
          holding = line;
          below = previous;
          found = true;
        }
        previous = line;
        line = Mapping{};
        field = kLow;
        perm = 0;
        continue;
      }
      switch (field) {
        case kLow:
        case kHigh: {
          std::uintptr_t& value = field == kLow ? line.low : line.high;
          if (c >= '0' && c <= '9') value = value * 16 + static_cast<std::uintptr_t>(c - '0');
          else if (c >= 'a' && c <= 'f') value = value * 16 + static_cast<std::uintptr_t>(c - 'a' + 10);
          else field = field == kLow ? kHigh : kPerms;
          break;
        }
        case kPerms:
          if (c == ' ') {
            field = kOffset;
            line.anonymous = true;  // until a name turns up
          } else {
            if (perm < 3 && c != '-') line.accessible = true;
            if (perm == 1 && c == 'w') line.writable = true;
            ++perm;
          }
          break;
        case kOffset:
        case kDev:
        case kInode:
          if (c == ' ') field = static_cast<Field>(field + 1);
          break;
        case kName:
          if (c != ' ') {
            line.anonymous = false;
            field = kRest;
          }
          break;
        case kRest:
          break;
      }
    }
  }
  ::close(fd);
  return found;
}

bool IsMainThread() noexcept { return ::getpid() == static_cast<pid_t>(::syscall(SYS_gettid)); }

// The bounds of the calling thread's own stack, or false.
bool FindOwnStack(std::uintptr_t& low, std::uintptr_t& top) noexcept {
  Mapping holding, below;
  if (IsMainThread()) {
    const auto anchor = reinterpret_cast<std::uintptr_t>(__libc_stack_end);
    if (!FindMapping(anchor, holding, below) || !holding.writable) return false;
    top = holding.high;
    std::uintptr_t reservation = kMainThreadReservation;
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_STACK, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
      reservation = std::min<std::uintptr_t>(reservation, limit.rlim_cur & ~(kPageSize - 1));
    low = top - std::min(reservation, top);
    if (below.high != 0) low = std::max(low, below.high + kStackGuardGap);
    return low + kPageSize < top;
  }
  // The mapping that holds the descriptor is exactly the stack when a guard
  // (a mapping with no access) lies right below it, as under every stack the
  // thread library maps with a guard, or under one a creator maps so.
  // Without one, the kernel may have merged the stack with memory of the
  // same kind below it (another thread's stack, say): then only the thread
  // library knows the bounds. Asking it allocates, so a thread whose stack
  // has no guard must not make its first call from a signal handler.
  const auto descriptor = reinterpret_cast<std::uintptr_t>(pthread_self());
  if (FindMapping(descriptor, holding, below) && holding.writable && holding.anonymous &&
      holding.high - descriptor <= kDescriptorRoom && below.high == holding.low && !below.accessible) {
    low = holding.low;
    top = descriptor;
    return true;
  }
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return false;
  void* stack_low = nullptr;
  std::size_t size = 0;
  pthread_attr_getstack(&attr, &stack_low, &size);  // the reported low end excludes the guard
  pthread_attr_destroy(&attr);
  low = reinterpret_cast<std::uintptr_t>(stack_low);
  top = std::min(descriptor, low + size);
  return low < descriptor && descriptor <= low + size;
}

bool Holds(const StackRecord& record, std::uintptr_t address) noexcept {
  return address > record.low && address <= record.top;
}

StackRecord& OwnRecord() noexcept {
  if (own_search == Search::kNotYet) {
    std::uintptr_t low = 0, top = 0;
    const bool found = FindOwnStack(low, top);
    const auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    // A signal handler may do the same meanwhile: both find the same bounds.
    if (found) own_record = MakeStackRecord(low, top, here > low && here <= top ? here : top);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    own_search = found ? Search::kFound : Search::kNotFound;
  }
  return own_record;
}

// The alternate signal stack's record, when the thread has one that holds
// `address`; remade whenever the thread's alternate stack has changed.
StackRecord* SignalStackAt(std::uintptr_t address) noexcept {
  stack_t alternate{};
  if (::sigaltstack(nullptr, &alternate) != 0 || (alternate.ss_flags & SS_DISABLE) != 0) return nullptr;
  const auto low = reinterpret_cast<std::uintptr_t>(alternate.ss_sp);
  const std::uintptr_t top = low + alternate.ss_size;
  if (address <= low || address > top) return nullptr;
  if (signal_stack_record.low != low || signal_stack_record.top != top)
    signal_stack_record = MakeStackRecord(low, top, top);
  return &signal_stack_record;
}

// A stack that lies inside another one (a fiber's stack in a thread's frame,
// an alternate signal stack in the heap) is taken before the one around it.
StackRecord* FindRecord(std::uintptr_t address) noexcept {
  if (StackRecord* declared = FindDeclaredStack(address)) return declared;
  if (StackRecord* alternate = SignalStackAt(address)) return alternate;
  StackRecord& own = OwnRecord();
  if (own_search == Search::kFound && Holds(own, address)) return &own;
  return nullptr;
}

// The main thread's own stack is found before main() runs.
[[gnu::constructor]] void FindMainThreadStack() { OwnRecord(); }

}  // namespace

extern "C" {
constinit thread_local StackRecord* stack_current_record = &no_record;
}

StackRecord& CurrentThreadRecord() { return OwnRecord(); }

const StackRecord* KnownStackAt(std::uintptr_t address) noexcept { return FindRecord(address); }

std::uintptr_t SetReservationEndForTesting(std::uintptr_t end) {
  StackRecord& record = OwnRecord();
  const std::uintptr_t previous = record.end;
  record.end = end;
  record.committed = std::max(record.committed, (end + kPageSize - 1) & ~(kPageSize - 1));
  return previous;
}

void detail::ForgetRecord(const StackRecord* record) noexcept {
  if (stack_current_record == record) stack_current_record = &no_record;
}

// Called by stack_find_record, the assembly's cold path, which saves and
// restores every register around it.
extern "C" StackRecord* stack_select_record(std::uintptr_t top) noexcept {
  StackRecord* record = FindRecord(top);
  if (record != nullptr) stack_current_record = record;
  return record;
}

// Entered by a jump from _alloca, so it runs as if called from _alloca's
// caller: the error unwinds straight into that routine.
extern "C" [[noreturn]] void stack_raise_overflow(std::uint64_t size, std::uint64_t alignment, std::uintptr_t top) {
  const StackRecord* record = FindRecord(top);
  if (record == nullptr) {
    char address[2 + 16 + 1];
    std::snprintf(address, sizeof address, "0x%016" PRIxPTR, top);
    throw platform::StackOverflow(std::string("Stack overflow: the stack pointer ") + address +
                                   " lies on no stack known to _alloca (declare it with stack::DeclaredStack)");
  }
  throw platform::StackOverflow("Stack overflow: a block of " + std::to_string(size) + " bytes at " +
                                 std::to_string(alignment) + "-byte alignment does not fit into the " +
                                 std::to_string(record->top - record->low) + "-byte stack");
}

}  // namespace stack
