// Observation points inside the scenarios, for tests. The program never sets
// an observer; a test that does sees each point as the scenario passes it,
// and may change the operands it is shown (to force a zero divisor, say).
//
// The call is made while blocks are live, so it keeps to four register
// arguments (this, point, value, data).
#pragma once

#include <cstdint>

#include "scenarios/stack_pointer.h"

namespace scenarios {

enum class Point : std::uint8_t {
  kStackBeforeFirstBlock,  // value: the handler's stack pointer before block 1
  kBlock,                  // value: block number 1..10, data: its address
  kOperandsFilled,         // value: section 2, 3 or 4, data: operand B (v2), before the kernel runs
  kTotalBeforeRelease,     // value: the allocation total just before _alloca_release
  kStackAfterRelease,      // value: the handler's stack pointer after _alloca_release
  kTotalAfterRelease,      // value: the total after _alloca_release
  kLevelFilled,            // value: the level's count, data: its block, filled
  kRequest,                // value: the owner's stack pointer, before each _alloca call (its request noted in
                           // last_run, scenarios/run_record.h)
};

class Observer {
 public:
  virtual void At(Point point, std::uintptr_t value, void* data) = 0;

 protected:
  ~Observer() = default;
};

// Null unless a test has set it.
extern Observer* observer;

// What the scenarios call at each point: nothing at all unless a test has
// set an observer.
inline void Observe(Point p, std::uintptr_t value, void* data = nullptr) {
  if (observer) observer->At(p, value, data);
}

// An observation of the owner's stack pointer.
[[gnu::always_inline]] inline void ObserveStackPointer(Point p) {
  if (observer) observer->At(p, StackPointer(), nullptr);
}

}  // namespace scenarios
