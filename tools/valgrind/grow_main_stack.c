/*
 * Preloaded into test binaries run under valgrind (tools/memcheck.sh).
 *
 * _alloca probes the pages of a block before it moves the stack pointer
 * onto them, so its first touch of a page lies below the stack pointer.
 * Linux grows the main thread's stack for such a touch; valgrind grows it
 * only for a touch at or above the stack pointer, and otherwise delivers
 * SIGSEGV. So before main() this reaches down the main thread's stack by
 * ordinary frames, each touched at and above the stack pointer, far enough
 * for the 1 MiB reservation that _alloca keeps for the main thread; from
 * then on the pages are mapped and _alloca's probes land in them.
 */
#include <stddef.h>

#define DEPTH_BYTES (1536 * 1024)
#define FRAME_BYTES 4096

__attribute__((noinline)) static int reach(size_t remaining) {
  volatile char frame[FRAME_BYTES];
  for (size_t i = 0; i < FRAME_BYTES; i += 512) frame[i] = (char)i;
  if (remaining <= FRAME_BYTES) return frame[0];
  return reach(remaining - FRAME_BYTES) + frame[512];
}

__attribute__((constructor)) static void grow_main_stack(void) { (void)reach(DEPTH_BYTES); }
