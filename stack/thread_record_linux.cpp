// The stacks a thread runs on, for _alloca on Linux (thread_record.h), and
// the stack-overflow error it raises.
//
// Everything the slow path and a refusal call is async-signal-safe:
// getrlimit, sigaltstack, the thread's own id, the process's auxiliary
// vector (and open, read and close where that tells nothing), no allocation
// and no lock, so that a signal handler may make a thread's first _alloca
// call, and have a call refused, even while the thread it interrupted holds
// the C library's allocator lock.
#include "stack/thread_record.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <sys/auxv.h>
#include <sys/resource.h>
#include <sys/rseq.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

#include "stack/declared_stack.h"
#include "stack/overflow_throw.h"
#include "stack/stack_select.h"

// The C library's record of where the start-up stack began: an address near
// the top of the main thread's stack.
extern "C" void* __libc_stack_end;

// The arming tag (alloca_x86_64_sysv_elf_gas.S): a critical-section
// descriptor that holds no instruction.
extern "C" const struct rseq_cs stack_arm_tag;
static_assert(RSEQ_SIG == 0x53053053, "the assembly places this signature before the tag's abort address");
static_assert(SS_DISABLE == 2, "the assembly tests this bit of ss_flags");

namespace stack {
namespace {

// The arming slot of a thread that the kernel does not tell of signals (the
// C library could not register its restartable-sequence area): never armed,
// so every call there takes the slow path.
constinit thread_local const void* volatile unarmed_slot = nullptr;
// The slot of the record that every call misses.
constinit const void* volatile never_armed = nullptr;

// Every call misses it (no target lies at or above all ones, no Top at or
// below a ceiling of 0), so the first call of a thread takes the slow path. Never written.
constinit StackRecord no_record{~std::uintptr_t{0}, ~std::uintptr_t{0}, 0, 0, 0, 0, ~std::uintptr_t{0}, &never_armed};

enum class Search : int { kNotYet, kFound };

// The thread's own stack, its alternate signal stack, and whether the own
// stack has been found (a search that failed is made again by the next call
// that needs it: what failed may have been passing).
constinit thread_local StackRecord own_record{};
constinit thread_local StackRecord signal_stack_record{};
constinit thread_local Search own_search = Search::kNotYet;
// The lowest address of the mapping that held the main thread's stack when
// it was found: the pages above it are there, whatever the stack limit
// (0 when not known).
constinit thread_local std::uintptr_t own_mapped_low = 0;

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
  bool anonymous = false;   // no file, and not one of the kernel's named areas ([heap], ...)
};

// Reads /proc/self/maps a small buffer at a time and finds the mapping that
// holds `address`, and the one just below it. The lines are
// "low-high perms offset dev inode [name]", in address order. `open_error`
// receives the error number when the file cannot be opened.
bool FindMapping(std::uintptr_t address, Mapping& holding, Mapping& below, int* open_error = nullptr) noexcept {
  const int fd = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (open_error != nullptr) *open_error = errno;
    return false;
  }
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
        case kRest: break;
      }
    }
  }
  ::close(fd);
  return found;
}

// Where the thread library keeps a thread's stack in its descriptor (the
// pthread_t): the words `stackblock` (lowest address of the block the stack
// was carved from, its guard included), `stackblock_size` and `guardsize`,
// consecutive. The layout is the library's own, so it is not assumed but
// found once, when the library is loaded (StudyDescriptor), in the
// descriptor of the thread that loads it: the main thread's holds the
// start-up stack's end (__libc_stack_end) as its block size after a null
// block address; any other thread's holds the block that the thread
// library reports for it (pthread_getattr_np, which may lock and allocate
// there, in a constructor, as nowhere else). A thread's stack read there is
// then checked against its descriptor's address before it is used. Reading
// two words is async-signal-safe, unlike asking the library.
constexpr std::size_t kDescriptorScan = 2048;                 // the descriptor is larger than this
constinit std::atomic<std::ptrdiff_t> block_size_offset{-1};  // of stackblock_size; -1: not found
constinit std::atomic<std::uintptr_t> main_descriptor{0};     // the main thread's pthread_t, if seen

const std::uintptr_t* DescriptorWords() noexcept { return reinterpret_cast<const std::uintptr_t*>(pthread_self()); }

// The offset of the one word of the calling thread's descriptor for which
// `matches(words, i)` holds, or -1 when none or more than one does.
template <typename Matches>
std::ptrdiff_t UniqueWord(Matches matches) noexcept {
  const std::uintptr_t* words = DescriptorWords();
  std::ptrdiff_t found = -1;
  for (std::size_t i = 1; i + 1 < kDescriptorScan / sizeof(std::uintptr_t); ++i) {
    if (!matches(words, i)) continue;
    if (found >= 0) return -1;  // not unique: not used
    found = static_cast<std::ptrdiff_t>(i);
  }
  return found;
}

[[gnu::constructor]] void StudyDescriptor() {
  if (::getpid() == static_cast<pid_t>(::syscall(SYS_gettid))) {
    main_descriptor.store(reinterpret_cast<std::uintptr_t>(pthread_self()), std::memory_order_relaxed);
    const auto stack_end = reinterpret_cast<std::uintptr_t>(__libc_stack_end);
    block_size_offset.store(UniqueWord([&](const std::uintptr_t* words, std::size_t i) {
                              return words[i] == stack_end && words[i - 1] == 0;
                            }),
                            std::memory_order_relaxed);
    return;
  }
  // Loaded by another thread (a module opened with dlopen there): the thread
  // library reports the usable part of the block, above the guard.
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return;
  void* stack_low = nullptr;
  std::size_t size = 0, guard = 0;
  pthread_attr_getstack(&attr, &stack_low, &size);
  pthread_attr_getguardsize(&attr, &guard);
  pthread_attr_destroy(&attr);
  const auto low = reinterpret_cast<std::uintptr_t>(stack_low);
  block_size_offset.store(UniqueWord([&](const std::uintptr_t* words, std::size_t i) {
                            const std::uintptr_t block = words[i - 1];
                            return block != 0 && block + words[i] == low + size && words[i + 1] == guard &&
                                   block + guard == low;
                          }),
                          std::memory_order_relaxed);
}

// A copy of the library in a shared object stays loaded once it is loaded:
// a thread's restartable-sequence area may hold the address of this copy's
// arming tag at any time, which the kernel reads at the thread's next
// signal or preemption, and an unmapped tag would end the thread with
// SIGSEGV. So the object that holds the tag marks itself never to be
// unloaded (RTLD_NODELETE), and dlclose leaves it in place. (The program
// itself, whose name the loader keeps empty, is never unloaded.)
[[gnu::constructor]] void StayLoaded() {
  Dl_info info;
  struct link_map* object = nullptr;
  if (::dladdr1(&stack_arm_tag, &info, reinterpret_cast<void**>(&object), RTLD_DL_LINKMAP) == 0 || object == nullptr ||
      object->l_name == nullptr || object->l_name[0] == '\0')
    return;
  if (::dlopen(object->l_name, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE) == nullptr) ::dlerror();
}

// The main thread is the one whose descriptor has no stack block. Without
// the offset, the one whose descriptor the loader saw; without that, the
// thread whose id is the process's (which a child forked by another thread
// also passes: only when neither is known).
bool IsMainThread() noexcept {
  const std::ptrdiff_t offset = block_size_offset.load(std::memory_order_relaxed);
  if (offset > 0) return DescriptorWords()[offset - 1] == 0;
  const std::uintptr_t main = main_descriptor.load(std::memory_order_relaxed);
  if (main != 0) return reinterpret_cast<std::uintptr_t>(pthread_self()) == main;
  return ::getpid() == static_cast<pid_t>(::syscall(SYS_gettid));
}

// The main thread's reservation below `top`: 1 MiB, or RLIMIT_STACK as it is
// now when that is smaller (the kernel does not grow the stack past it).
std::uintptr_t MainThreadReservation() noexcept {
  std::uintptr_t reservation = kMainThreadReservation;
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_STACK, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
    reservation = std::min<std::uintptr_t>(reservation, limit.rlim_cur & ~(kPageSize - 1));
  return reservation;
}

// The lowest address the main thread's stack may grow to whatever the limit:
// the kernel's guard gap above the mapping below it, where the memory map
// was read to find the stack (0 otherwise).
constinit std::uintptr_t main_stack_floor = 0;

// The main thread's low end under the limit as it is now.
std::uintptr_t MainThreadLow(std::uintptr_t top) noexcept {
  return std::max(top - std::min(MainThreadReservation(), top), main_stack_floor);
}

// The top of the main thread's stack mapping, as the kernel's start-up
// tells it: the program's file name (the auxiliary vector's AT_EXECFN) is
// the last thing it copies there, ending a pointer's size below the top.
// 0 when that is not so (no such entry, or not above the start-up stack's
// end within the most that the arguments and environment may take).
std::uintptr_t MainStackTopFromStartUp() noexcept {
  const auto name = static_cast<std::uintptr_t>(::getauxval(AT_EXECFN));
  const auto stack_end = reinterpret_cast<std::uintptr_t>(__libc_stack_end);
  constexpr std::uintptr_t kMostArguments = 8u << 20;  // the kernel allows at most 6 MiB
  if (name <= stack_end || name - stack_end > kMostArguments) return 0;
  const std::uintptr_t top = (name + ::strlen(reinterpret_cast<const char*>(name)) + 1 + sizeof(void*) + kPageSize - 1) &
                             ~(kPageSize - 1);
  return top - stack_end <= kMostArguments ? top : 0;
}

// The bounds of a thread's stack from its descriptor, when they are known
// and hold the descriptor near their top.
bool StackFromDescriptor(std::uintptr_t& low, std::uintptr_t& top) noexcept {
  const std::ptrdiff_t offset = block_size_offset.load(std::memory_order_relaxed);
  if (offset <= 0) return false;
  const std::uintptr_t* words = DescriptorWords();
  const std::uintptr_t block = words[offset - 1], size = words[offset], guard = words[offset + 1];
  const auto descriptor = reinterpret_cast<std::uintptr_t>(words);
  if (block == 0 || guard >= size || block + size < descriptor || block + size - descriptor > kDescriptorRoom ||
      block + guard >= descriptor)
    return false;
  low = block + guard;
  top = descriptor;
  return true;
}

// Why the calling thread's own stack could not be measured, for the
// refusal's message.
enum class Unmeasured {
  kNone,
  kMapsUnreadable,    // the start-up told nothing, and the memory map could not be opened
  kMapsWithoutStack,  // ... and it holds no writable mapping at the start-up stack
  kTooSmall,          // the limit leaves less than a page
  kNotReported,       // the thread library reports no stack for the thread
};

// The bounds of the calling thread's own stack, or why they are not known
// (`open_error`: the error of opening the memory map, if that was the cause).
Unmeasured FindOwnStack(std::uintptr_t& low, std::uintptr_t& top, int& open_error) noexcept {
  if (IsMainThread()) {
    top = MainStackTopFromStartUp();
    if (top == 0) {
      Mapping holding, below;
      if (!FindMapping(reinterpret_cast<std::uintptr_t>(__libc_stack_end), holding, below, &open_error))
        return open_error != 0 ? Unmeasured::kMapsUnreadable : Unmeasured::kMapsWithoutStack;
      if (!holding.writable) return Unmeasured::kMapsWithoutStack;
      top = holding.high;
      own_mapped_low = holding.low;
      if (below.high != 0) main_stack_floor = below.high + kStackGuardGap;
    } else {
      // Without the memory map, the lowest page known to be mapped is the
      // one this call runs on: the kernel has mapped every page above it.
      own_mapped_low = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0)) & ~(kPageSize - 1);
    }
    low = MainThreadLow(top);
    return low + kPageSize < top ? Unmeasured::kNone : Unmeasured::kTooSmall;
  }
  if (StackFromDescriptor(low, top)) return Unmeasured::kNone;
  // The one case where the bounds are not known without asking the thread
  // library, which allocates: a thread library whose descriptor was not
  // understood. Such a thread must not make its first call from a signal
  // handler. (The mapping that holds the descriptor is no proof: stacks
  // carved side by side, or mapped without a guard, are one mapping.)
  const auto descriptor = reinterpret_cast<std::uintptr_t>(pthread_self());
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return Unmeasured::kNotReported;
  void* stack_low = nullptr;
  std::size_t size = 0;
  pthread_attr_getstack(&attr, &stack_low, &size);  // the reported low end excludes the guard
  pthread_attr_destroy(&attr);
  low = reinterpret_cast<std::uintptr_t>(stack_low);
  top = std::min(descriptor, low + size);
  return low < descriptor && descriptor <= low + size ? Unmeasured::kNone : Unmeasured::kNotReported;
}

bool Holds(const StackRecord& record, std::uintptr_t address) noexcept {
  return address > record.low && address <= record.top;
}

// The thread's own record, found the first time it is needed (in a child
// forked by another thread than the main one, the forking thread's record
// was made in the parent, or is made in the child: IsMainThread tells it
// from the main thread). `why` receives the cause when it cannot be found.
StackRecord& OwnRecord(Unmeasured* why = nullptr, int* open_error = nullptr) noexcept {
  if (own_search == Search::kNotYet) {
    std::uintptr_t low = 0, top = 0;
    int error = 0;
    const Unmeasured found = FindOwnStack(low, top, error);
    if (why != nullptr) *why = found;
    if (open_error != nullptr) *open_error = error;
    if (found == Unmeasured::kNone) {
      const auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
      // A signal handler may do the same meanwhile: both find the same bounds.
      own_record = MakeStackRecord(low, top, here > low && here <= top ? here : top);
      std::atomic_signal_fence(std::memory_order_seq_cst);
      own_search = Search::kFound;
    }
  }
  return own_record;
}

// The main thread's stack limit may have changed since its record was made:
// its reservation follows it both ways, as the kernel would let the stack
// grow now. (A lowered end leaves the pages above it as probed.) Only the
// slow path asks; a change made through this process's setrlimit or prlimit
// (below) sends the main thread's next call there.
void FollowStackLimit(StackRecord& own) noexcept {
  if (!IsMainThread()) return;
  const std::uintptr_t low = MainThreadLow(own.top);
  if (low == own.low || low + kPageSize >= own.top) return;
  // Keeping the invariant at every step: a handler may read the record.
  const std::uintptr_t base_end = low + OverflowMargin(own.top - low);
  own.committed = std::max(own.committed, (base_end + kPageSize - 1) & ~(kPageSize - 1));
  own.end = std::max(own.end, base_end);  // lowered by Narrow, from base_end
  own.base_end = base_end;
  own.low = low;
}

// The thread's word that holds the arming tag: the current critical section
// of its restartable-sequence area, which the kernel clears when it
// delivers a signal to the thread.
const void* volatile* ArmSlot() noexcept {
  if (__rseq_size == 0) return &unarmed_slot;
  std::uintptr_t thread_pointer;
  asm("movq %%fs:0, %0" : "=r"(thread_pointer));
  auto* area = reinterpret_cast<struct rseq*>(thread_pointer + static_cast<std::uintptr_t>(__rseq_offset));
  if (static_cast<std::int32_t>(area->cpu_id) < 0) return &unarmed_slot;  // not registered for this thread
  return reinterpret_cast<const void* volatile*>(&area->rseq_cs);
}

// The main thread's arming slot, kept by the slow path whenever it sets the
// tag there: a change of the stack limit made through setrlimit or prlimit
// clears the tag from it (DisarmMainThread), from whichever thread.
// (Read and written with the compiler's atomic built-ins, which the
// limits' functions below use where no instrumented code may run.)
constinit const void* volatile* main_arm_slot = nullptr;

// Sets the tag in the calling thread's slot. On the main thread, before its
// stack limit is read: a setrlimit on another thread either lands before
// that read, which then sees it, or clears the tag after it (the fence
// keeps the tag's store ahead of the read).
void Arm(const void* volatile* slot) noexcept {
  *slot = &stack_arm_tag;
  if (IsMainThread()) {
    __atomic_store_n(&main_arm_slot, slot, __ATOMIC_RELAXED);
    std::atomic_thread_fence(std::memory_order_seq_cst);
  }
}

// Sends the main thread's next call to the slow path, after the limit was
// set: its slot's word goes from our tag to 0, and is left alone when it
// holds anything else (another library's critical section may be live
// there). The fence keeps the limit's setting ahead of the reads here.
[[gnu::no_sanitize_address]] void DisarmMainThread() noexcept {
  __atomic_thread_fence(__ATOMIC_SEQ_CST);
  const void* volatile* const slot = __atomic_load_n(&main_arm_slot, __ATOMIC_RELAXED);
  if (slot == nullptr) return;
  const void* expected = &stack_arm_tag;
  __atomic_compare_exchange_n(slot, &expected, nullptr, false, __ATOMIC_SEQ_CST, __ATOMIC_RELAXED);
}

// Whether the fast path's part of `record` (from its floor up to its
// ceiling) holds any of `stack`.
bool WindowHolds(const StackRecord& record, const StackRecord& stack) noexcept {
  return stack.top > record.floor && stack.low < record.ceiling;
}

// The kernel's SS_AUTODISARM (<linux/signal.h>, which the C library's
// headers do not give): the alternate stack disarms itself while a handler
// runs on it.
constexpr std::uint32_t kAutoDisarm = 1u << 31;

// How far above a handler's stack pointer its delivery's frame is looked
// for, the frame's size (the restorer's address, the ucontext, the
// siginfo), and where the last one was found.
constexpr std::uintptr_t kDeliveryScan = 64 * 1024;
constexpr std::uintptr_t kSignalFrameSize = 8 + 304 + 128;
constinit thread_local std::uintptr_t delivery_frame = 0;

// Whether `bytes` bytes from `address` up can be read: asked of the kernel
// one page at a time (a copy that faults only fails).
std::uintptr_t ReadableAbove(std::uintptr_t address, std::uintptr_t bytes) noexcept {
  std::uintptr_t page = address & ~(kPageSize - 1), end = address + bytes;
  char byte;
  for (; page < end; page += kPageSize) {
    struct iovec local {
      &byte, 1
    }, remote{reinterpret_cast<void*>(page), 1};
    if (::process_vm_readv(::getpid(), &local, 1, &remote, 1, 0) != 1) break;
  }
  return std::min(page, end);
}

// Whether `frame` is the frame of a signal delivered onto a disarming
// alternate signal stack (SS_AUTODISARM) that holds `address`, and that
// stack: the kernel saves the alternate stack in the delivery's frame
// (struct rt_sigframe: the restorer's address, then the ucontext, whose
// uc_stack it is) at the top of that stack. The saved stack must have been
// armed with SS_AUTODISARM, hold both `address` and the frame, and the saved
// vector state must lie above the frame in it.
// (Its reads go through live frames above the stack pointer, the address
// sanitizer's red zones among them: not instrumented.)
[[gnu::no_sanitize_address]] bool DeliveryFrameAt(std::uintptr_t frame, std::uintptr_t address, std::uintptr_t& low,
                                                  std::uintptr_t& top) noexcept {
  // The frame's words: 0 the restorer's address, 1 uc_flags, 2 uc_link, 3 to
  // 5 uc_stack (ss_sp, ss_flags, ss_size), from 6 uc_mcontext (its rsp,
  // rip and fpstate the 16th, 17th and 24th words of it).
  enum : std::size_t {
    kRestorer = 0,
    kFlags = 1,
    kLink = 2,
    kStackSp = 3,
    kStackFlags = 4,
    kStackSize = 5,
    kInterruptedSp = 6 + 15,
    kInterruptedRip = 6 + 16,
    kVectorState = 6 + 23
  };
  const auto* const word = reinterpret_cast<const std::uintptr_t*>(frame);
  const auto flags = static_cast<std::uint32_t>(word[kStackFlags]);
  if ((flags & ~static_cast<std::uint32_t>(SS_ONSTACK)) != kAutoDisarm || word[kLink] != 0) return false;
  // The kernel marks every 64-bit frame UC_SIGCONTEXT_SS | UC_STRICT_RESTORE_SS
  // (and UC_FP_XSTATE with XSAVE).
  if ((word[kFlags] | 1) != 7 || word[kRestorer] == 0 || word[kInterruptedRip] == 0) return false;
  const std::uintptr_t size = word[kStackSize], stack_low = word[kStackSp], stack_top = stack_low + size;
  const std::uintptr_t vector_state = word[kVectorState], interrupted = word[kInterruptedSp];
  if (size < 2048 || size > (std::uintptr_t{1} << 40) || stack_top <= stack_low || address <= stack_low ||
      frame + kSignalFrameSize > stack_top)
    return false;
  if (vector_state % 64 != 0 || vector_state < frame + kSignalFrameSize || vector_state >= stack_top) return false;
  if (interrupted > stack_low && interrupted <= stack_top) return false;  // delivered onto it: from outside it
  low = stack_low;
  top = stack_top;
  return true;
}

// The alternate signal stack that a handler running at `address` was
// delivered onto, when that stack disarmed itself for the handler: from the
// delivery's frame, looked for above `address` (up to `known_top`, the top
// of the known stack that holds it, or what the kernel says can be read,
// and at most kDeliveryScan), or at once where the last one was found (a
// handler's later calls).
bool DeliveredSignalStack(std::uintptr_t address, std::uintptr_t known_top, std::uintptr_t& low,
                          std::uintptr_t& top) noexcept {
  // Above `from`, what can be read: up to the top of the known stack that
  // holds `address`, else as the kernel says.
  const auto readable = [known_top](std::uintptr_t from, std::uintptr_t bytes) {
    return known_top != 0 ? std::min(known_top, from + bytes) : ReadableAbove(from, bytes);
  };
  if (delivery_frame > address && readable(delivery_frame, kSignalFrameSize) == delivery_frame + kSignalFrameSize &&
      DeliveryFrameAt(delivery_frame, address, low, top))
    return true;
  const std::uintptr_t readable_top = readable(address, kDeliveryScan);
  for (std::uintptr_t frame = ((address + 15) & ~std::uintptr_t{15}) + 8; frame + kSignalFrameSize <= readable_top;
       frame += 16) {
    if (DeliveryFrameAt(frame, address, low, top)) {
      delivery_frame = frame;
      return true;
    }
  }
  return false;
}

// The alternate signal stack's record, when the thread has one that holds
// `address` now; remade whenever the thread's alternate stack has changed.
StackRecord* SignalStackAt(std::uintptr_t address, bool* exists = nullptr) noexcept {
  stack_t alternate{};
  if (::sigaltstack(nullptr, &alternate) != 0 || (alternate.ss_flags & SS_DISABLE) != 0) return nullptr;
  const auto low = reinterpret_cast<std::uintptr_t>(alternate.ss_sp);
  const std::uintptr_t top = low + alternate.ss_size;
  if (signal_stack_record.low != low || signal_stack_record.top != top)
    signal_stack_record = MakeStackRecord(low, top, top);
  if (exists != nullptr) *exists = true;
  if (address <= low || address > top) return nullptr;
  return &signal_stack_record;
}

// The innermost known stack that holds `address`: of those that hold it,
// the smallest (a fiber's stack in a thread's frame, a signal stack in a
// declared stack, a declared stack in another). `signal_stack` receives the
// alternate signal stack's record when the thread has one, whether it holds
// the address or not.
StackRecord* FindRecord(std::uintptr_t address, StackRecord** signal_stack = nullptr) noexcept {
  StackRecord* best = FindDeclaredStack(address);
  bool alternate_exists = false;
  StackRecord* alternate = SignalStackAt(address, &alternate_exists);
  const void* volatile* const slot = ArmSlot();
  if (!alternate_exists && slot != &unarmed_slot && *slot != &stack_arm_tag) {
    // A signal delivered since the slow path last looked (or the thread's
    // first call), and no alternate stack armed: the handler may run on
    // one that disarmed itself. (Where the kernel does not tell of
    // deliveries, every call would look: none does.)
    std::uintptr_t known_top = 0;
    if (best != nullptr) {
      known_top = best->top;
    } else {
      StackRecord& own = OwnRecord();
      if (own_search == Search::kFound && Holds(own, address)) known_top = own.top;
    }
    std::uintptr_t low = 0, top = 0;
    if (DeliveredSignalStack(address, known_top, low, top)) {
      if (signal_stack_record.low != low || signal_stack_record.top != top)
        signal_stack_record = MakeStackRecord(low, top, top);
      alternate_exists = true;
      alternate = &signal_stack_record;
    }
  }
  if (alternate != nullptr) {
    if (best == nullptr || alternate->top - alternate->low < best->top - best->low) best = alternate;
  }
  if (signal_stack != nullptr) *signal_stack = alternate_exists ? &signal_stack_record : nullptr;
  if (best != nullptr) return best;
  StackRecord& own = OwnRecord();
  if (own_search == Search::kFound && Holds(own, address)) return &own;
  return nullptr;
}

// Narrows `record`, the innermost known stack holding `top`, to the window
// around `top` that holds no other known stack: its ceiling below the
// lowest nested stack above `top` (and, for the fast path, no higher than
// the end of the page of the highest stack pointer the slow path has served
// in this window, so that a call from higher up asks again: a signal stack
// set up since in a frame up there is found), its end the margin above the
// highest nested stack below `top`.
void Narrow(StackRecord& record, std::uintptr_t top, const StackRecord* signal_stack, bool current) noexcept {
  std::uintptr_t ceiling = record.top, floor = 0;
  auto consider = [&](const StackRecord& nested) {
    if (&nested == &record || nested.top <= record.low || nested.low >= record.top) return;  // not inside
    if (nested.low >= top) ceiling = std::min(ceiling, nested.low);
    else if (nested.top < top) floor = std::max(floor, nested.top);
  };
  detail::ForEachDeclaredStack(
      [](const StackRecord& nested, void* context) { (*static_cast<decltype(consider)*>(context))(nested); }, &consider);
  if (signal_stack != nullptr) consider(*signal_stack);
  std::uintptr_t end = record.base_end;
  if (floor != 0) end = std::max(end, floor + OverflowMargin(record.top - record.low));
  const std::uintptr_t end_page = (end + kPageSize - 1) & ~(kPageSize - 1);
  const std::uintptr_t committed = std::max(record.committed, end_page);
  // The fast path probes new pages down to the end; on the main thread's
  // stack only those the kernel has mapped already (growing it further is
  // the stack limit's to allow, which the slow path follows).
  std::uintptr_t probe_floor = end_page;
  if (&record == &own_record && IsMainThread()) {
    const std::uintptr_t mapped = own_mapped_low != 0 ? (own_mapped_low + kPageSize - 1) & ~(kPageSize - 1)
                                                      : committed;  // not known: none below
    probe_floor = std::max(probe_floor, std::min(committed, mapped));
  }
  // (The page's end above the highest stack pointer seen: a ceiling equal
  // to the stack pointer of the calls it serves measured slower.)
  const std::uintptr_t reach = current ? std::max(record.ceiling, top) : top;
  const std::uintptr_t new_ceiling = std::min((reach | (kPageSize - 1)) + 1, ceiling);
  // A handler on this thread may read the record meanwhile: narrow first,
  // widen last.
  if (new_ceiling < record.ceiling) record.ceiling = new_ceiling;
  if (probe_floor > record.floor) record.floor = probe_floor;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  record.committed = committed;
  record.end = end;
  record.floor = probe_floor;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  record.ceiling = new_ceiling;
}

}  // namespace

extern "C" {
constinit thread_local StackRecord* stack_current_record = &no_record;
// The record served before the current one: the fast path takes it back
// when the caller's stack pointer and target lie in its window (two fibers
// that switch back and forth, each served from its own).
constinit thread_local StackRecord* stack_previous_record = &no_record;
// The signal stack's record when the last call served on it found no
// declared stack inside it: the assembly serves the next call there again
// after asking sigaltstack itself whether it is still the signal stack.
constinit thread_local StackRecord* stack_signal_served = nullptr;

// The offset of stack_current_record from the thread pointer where it is
// the same on every thread, for the fast path in a shared object
// (alloca_x86_64_sysv_elf_gas.S); 0 where it is not, or not known.
[[gnu::visibility("hidden")]] constinit std::uintptr_t stack_record_offset = 0;
}

#if defined(__PIC__) && !defined(__PIE__) && !defined(STACK_TLS_INITIAL_EXEC)
extern "C" std::uintptr_t stack_record_descriptor(std::uintptr_t* descriptor) noexcept;

namespace {
// A descriptor whose argument is the offset it returns serves the object's
// static TLS, the same offset on every thread (the loader's descriptors for
// dynamic TLS take the address of a record of their own, and return a
// different offset on each thread). In a program the linker has made the
// descriptor that constant offset itself.
[[gnu::constructor]] void LearnRecordOffset() {
  std::uintptr_t descriptor = 0;
  const std::uintptr_t offset = stack_record_descriptor(&descriptor);
  const bool constant = descriptor == offset || reinterpret_cast<const std::uintptr_t*>(descriptor)[1] == offset;
  if (constant) stack_record_offset = offset;
}
}  // namespace
#endif

StackRecord& CurrentThreadRecord() { return OwnRecord(); }

const StackRecord* KnownStackAt(std::uintptr_t address) noexcept {
  StackRecord* signal_stack = nullptr;
  StackRecord* record = FindRecord(address, &signal_stack);
  if (record == &own_record) FollowStackLimit(own_record);
  if (record != nullptr) Narrow(*record, address, signal_stack, false);
  return record;
}

std::optional<StackRecord> KnownStackHolding(std::uintptr_t address) noexcept {
  if (const StackRecord* record = KnownStackAt(address)) return *record;
  return std::nullopt;
}

std::uintptr_t SetReservationEndForTesting(std::uintptr_t end) {
  StackRecord& record = OwnRecord();
  const std::uintptr_t previous = record.base_end;
  record.base_end = end;
  record.end = end;
  record.committed = std::max(record.committed, (end + kPageSize - 1) & ~(kPageSize - 1));
  record.floor = std::max(record.floor, (end + kPageSize - 1) & ~(kPageSize - 1));
  return previous;
}

void detail::DeclarationsChanged() noexcept {
  stack_current_record = &no_record;
  stack_previous_record = &no_record;
  stack_signal_served = nullptr;
}

// Called by stack_select_cold, the assembly's cold path, which saves and
// restores every register around it. Returns the record to serve the call
// from, or null to refuse it: on no known stack, or with the probe target
// below the end of the window around Top.
extern "C" StackRecord* stack_select_record(std::uintptr_t top, std::uintptr_t target) noexcept {
  StackRecord* signal_stack = nullptr;
  StackRecord* record = FindRecord(top, &signal_stack);
  if (record == nullptr) return nullptr;
  // The windows are looked at with the signal stack as it is now; until a
  // signal is delivered (or the main thread's stack limit is changed), the
  // fast path may serve them (where the kernel tells of deliveries: never
  // otherwise). Not on the signal stack: every call there comes here.
  const void* volatile* const slot = ArmSlot();
  if (record != signal_stack && slot != &unarmed_slot) Arm(slot);
  if (record == &own_record) FollowStackLimit(own_record);
  StackRecord* const current = stack_current_record;
  Narrow(*record, top, signal_stack, record == current);
  record->arm_slot = slot;
  if (record == signal_stack) {
    // Served, never made current, and the tag left unarmed: every call on
    // the signal stack comes here, where whether it is still the signal
    // stack is asked again. A window that holds it (it was set up after
    // that window was made) is made again on the next call.
    if (WindowHolds(*current, *signal_stack)) stack_current_record = &no_record;
    if (WindowHolds(*stack_previous_record, *signal_stack)) stack_previous_record = &no_record;
    struct Overlap {
      const StackRecord* signal_stack;
      bool holds_declared;
    } overlap{signal_stack, false};
    detail::ForEachDeclaredStack(
        [](const StackRecord& declared, void* context) {
          auto& o = *static_cast<Overlap*>(context);
          if (declared.top > o.signal_stack->low && declared.low < o.signal_stack->top) o.holds_declared = true;
        },
        &overlap);
    stack_signal_served = overlap.holds_declared ? nullptr : signal_stack;
  } else {
    if (record != current) {
      stack_previous_record = signal_stack != nullptr && WindowHolds(*current, *signal_stack) ? &no_record : current;
      stack_current_record = record;
    }
  }
  return target >= record->end ? record : nullptr;
}

// `address` lies in the main thread's stack below its reservation: the
// stack has grown past it. The memory map tells; where it cannot be opened,
// the limit does (the kernel grows the stack down to it).
bool BelowMainReservation(std::uintptr_t address) noexcept {
  if (!IsMainThread() || own_search != Search::kFound || address > own_record.low) return false;
  Mapping holding, below;
  int open_error = 0;
  if (FindMapping(reinterpret_cast<std::uintptr_t>(__libc_stack_end), holding, below, &open_error))
    return address >= holding.low && address < holding.high;
  struct rlimit limit {};
  return open_error != 0 && ::getrlimit(RLIMIT_STACK, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
         own_record.top - address <= limit.rlim_cur;
}

// What stopped the calling thread's own stack from being measured.
void ExplainUnmeasured(detail::OverflowMessage& message, Unmeasured why, int open_error) noexcept {
  switch (why) {
    case Unmeasured::kNone: break;
    case Unmeasured::kMapsUnreadable: {
      const char* name = ::strerrorname_np(open_error);
      message << "the main thread's stack could not be measured: the start-up tells nothing of its top, and "
                 "/proc/self/maps cannot be opened ("
              << (name != nullptr ? name : "error") << ")";
      break;
    }
    case Unmeasured::kMapsWithoutStack:
      message << "the main thread's stack could not be measured: /proc/self/maps shows no writable mapping at the "
                 "start-up stack";
      break;
    case Unmeasured::kTooSmall: message << "the main thread's stack limit (RLIMIT_STACK) leaves it no room"; break;
    case Unmeasured::kNotReported: message << "the thread library reports no stack for this thread"; break;
  }
}

// Entered by a jump from _alloca, so it runs as if called from _alloca's
// caller: the error unwinds straight into that routine. Its message and the
// error are made without the heap (detail::ThrowOverflow).
extern "C" [[noreturn]] void stack_raise_overflow(std::uint64_t size, std::uint64_t alignment, std::uintptr_t top) {
  Unmeasured why = Unmeasured::kNone;
  int open_error = 0;
  if (own_search == Search::kNotYet) OwnRecord(&why, &open_error);
  const StackRecord* record = FindRecord(top);
  detail::OverflowMessage message;
  message << "Stack overflow: ";
  if (record != nullptr) {
    message << "a block of " << size << " bytes at " << alignment << "-byte alignment does not fit into the "
            << (record->top - record->low) << "-byte stack";
  } else if (why != Unmeasured::kNone) {
    message << "the stack pointer ";
    message.Address(top) << " lies on no stack known to _alloca: ";
    ExplainUnmeasured(message, why, open_error);
  } else if (BelowMainReservation(top)) {
    message << "the stack pointer ";
    message.Address(top) << " lies below the " << (own_record.top - own_record.low)
                         << "-byte reservation of the main thread's stack";
  } else {
    message << "the stack pointer ";
    message.Address(top) << " lies on no stack known to _alloca (declare it with stack::DeclaredStack)";
  }
  detail::ThrowOverflow(message.View());
}

}  // namespace stack

// The process's setrlimit, setrlimit64, prlimit and prlimit64: the C
// library's own (the next definition after this object's), and when the
// stack limit of this process has changed, the main thread's next call sent
// to the slow path, which follows the limit. They stand in for the C
// library's for the whole process where this object comes before it (the
// program, or a shared object it links): a program or a library that calls
// them reaches these. Weak, so that a program that defines its own still
// links (its own then serve, and a limit it sets is followed at the main
// thread's next slow call, as one set from outside the process). Not
// instrumented by the address sanitizer: its own start-up sets limits
// through them before it can serve instrumented code.
namespace {

// The C library's function `name`, looked up once into `cache`. Where there
// is none to find (a program linked statically), the system call the C
// library makes.
template <typename Function>
[[gnu::no_sanitize_address]] Function Next(Function& cache, const char* name) noexcept {
  Function next = __atomic_load_n(&cache, __ATOMIC_RELAXED);
  if (next == nullptr) {
    next = reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
    __atomic_store_n(&cache, next, __ATOMIC_RELAXED);
  }
  return next;
}

// (struct rlimit and struct rlimit64 are the same two 64-bit words here.)
[[gnu::no_sanitize_address]] int SystemPrlimit(pid_t pid, int resource, const void* new_limit, void* old_limit) noexcept {
  return static_cast<int>(::syscall(SYS_prlimit64, pid, resource, new_limit, old_limit));
}
static_assert(sizeof(struct rlimit) == 16 && sizeof(struct rlimit64) == 16);

// After a call that returned `result`: disarms the main thread when the
// call set this process's stack limit.
[[gnu::no_sanitize_address]] int Followed(int result, pid_t pid, int resource, bool sets) noexcept {
  if (result == 0 && sets && resource == RLIMIT_STACK && (pid == 0 || pid == ::getpid())) stack::DisarmMainThread();
  return result;
}

}  // namespace

extern "C" {

[[gnu::weak, gnu::visibility("default"), gnu::no_sanitize_address]] int setrlimit(__rlimit_resource_t resource,
                                                                                  const struct rlimit* limit) noexcept {
  static constinit decltype(&::setrlimit) next = nullptr;
  const auto function = Next(next, "setrlimit");
  return Followed(function != nullptr ? function(resource, limit) : SystemPrlimit(0, resource, limit, nullptr), 0,
                  resource, true);
}

[[gnu::weak, gnu::visibility("default"), gnu::no_sanitize_address]] int setrlimit64(
    __rlimit_resource_t resource, const struct rlimit64* limit) noexcept {
  static constinit decltype(&::setrlimit64) next = nullptr;
  const auto function = Next(next, "setrlimit64");
  return Followed(function != nullptr ? function(resource, limit) : SystemPrlimit(0, resource, limit, nullptr), 0,
                  resource, true);
}

[[gnu::weak, gnu::visibility("default"), gnu::no_sanitize_address]] int prlimit(pid_t pid,
                                                                                enum __rlimit_resource resource,
                                                                                const struct rlimit* new_limit,
                                                                                struct rlimit* old_limit) noexcept {
  static constinit decltype(&::prlimit) next = nullptr;
  const auto function = Next(next, "prlimit");
  return Followed(function != nullptr ? function(pid, resource, new_limit, old_limit)
                                      : SystemPrlimit(pid, resource, new_limit, old_limit),
                  pid, resource, new_limit != nullptr);
}

[[gnu::weak, gnu::visibility("default"), gnu::no_sanitize_address]] int prlimit64(pid_t pid,
                                                                                  enum __rlimit_resource resource,
                                                                                  const struct rlimit64* new_limit,
                                                                                  struct rlimit64* old_limit) noexcept {
  static constinit decltype(&::prlimit64) next = nullptr;
  const auto function = Next(next, "prlimit64");
  return Followed(function != nullptr ? function(pid, resource, new_limit, old_limit)
                                      : SystemPrlimit(pid, resource, new_limit, old_limit),
                  pid, resource, new_limit != nullptr);
}

}  // extern "C"
