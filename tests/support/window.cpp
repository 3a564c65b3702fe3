// The portable part of the window tests' support: the start-up steps and the
// click with the stack pointer read around it.
#include "tests/support/window.h"

#include "faults/faults.h"
#include "scenarios/stack_pointer.h"
#include "simd/kernels.h"
#include "stack/alloca.h"

namespace window_test {

void Environment::SetUp() {
  rtl::SetMXCSRExceptionMask(test_support::kStartupMask);
  startup_mxcsr = rtl::GetMXCSR();
  if (fault_handlers_) {
    faults::InstallFaultHandlers();
    faults::RegisterAlignedVectorCode(simd::kernel_code_begin, simd::kernel_code_end);
  }
  forms::application->Initialize();
}

// An owner routine, so that the readings are exact.
ALLOCA_OWNER AroundClick ClickMeasuringStack(const forms::TButton* button) {
  ALLOCA_FRAME();
  AroundClick around{};
  around.before = scenarios::StackPointer();
  Click(button);
  around.after = scenarios::StackPointer();
  return around;
}

}  // namespace window_test
