// What the tests do with the scenarios' observer (scenarios/observer.h):
// set it for a scope, and force section 2's operands of a mixed run.
#pragma once

#include <cstdint>
#include <optional>

#include "scenarios/observer.h"

namespace test_support {

// Sets the observer for its lifetime and clears it after, also when the test
// fails or throws in between.
class ObserverScope {
 public:
  explicit ObserverScope(scenarios::Observer* o) { scenarios::observer = o; }
  ~ObserverScope() { scenarios::observer = nullptr; }
  ObserverScope(const ObserverScope&) = delete;
  ObserverScope& operator=(const ObserverScope&) = delete;
};

// Section 2's operands of a mixed run, changed in one lane once they are
// filled and before the kernel divides them: the divisor (operand B)
// becomes Divisor, and the dividend (operand A) Dividend when one is given.
// An observer calls At with every point it sees.
class SectionTwoDivision {
 public:
  SectionTwoDivision(int lane, float divisor, std::optional<float> dividend = std::nullopt)
      : lane_(lane), divisor_(divisor), dividend_(dividend) {}

  // True at the point where it changed them.
  bool At(scenarios::Point p, std::uintptr_t value, void* data) {
    if (p == scenarios::Point::kBlock && value == 2) a_ = static_cast<float*>(data);
    if (p != scenarios::Point::kOperandsFilled || value != 2) return false;
    static_cast<float*>(data)[lane_] = divisor_;
    if (dividend_ && a_) a_[lane_] = *dividend_;
    return true;
  }

 private:
  int lane_;
  float divisor_;
  std::optional<float> dividend_;
  float* a_ = nullptr;  // section 2's operand A (block 2)
};

}  // namespace test_support
