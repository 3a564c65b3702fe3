// The portable part of the window tests' support: the start-up steps and the
// click with the stack pointer read around it.
#include "tests/support/window.h"

#include "faults/faults.h"
#include "scenarios/stack_pointer.h"
#include "simd/kernels.h"
#include "stack/alloca.h"

namespace window_test {

void Environment::SetUp() {
  platform::SetMXCSRExceptionMask(test_support::kStartupMask);
  StartupMXCSR = platform::GetMXCSR();
  if (FaultHandlers_) {
    platform::InstallFaultHandlers();
    platform::RegisterAlignedVectorCode(simd::KernelCodeBegin, simd::KernelCodeEnd);
  }
  platform::Application->Initialize();
}

// An owner routine, so that the readings are exact.
ALLOCA_OWNER AroundClick ClickMeasuringStack(const platform::TButton* Button) {
  ALLOCA_FRAME();
  AroundClick Around{};
  Around.Before = scenarios::StackPointer();
  Click(Button);
  Around.After = scenarios::StackPointer();
  return Around;
}

}  // namespace window_test
