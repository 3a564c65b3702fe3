// Start-up of "64-bit _alloca".
#include <exception>

#include "app/DemoForm.h"
#include "rtl/errors.h"
#include "faults/faults.h"
#include "forms/forms.h"
#include "rtl/sysutils.h"
#include "simd/kernels.h"

namespace {

// The program's own module initializer, run before main. Invalid-operation,
// denormal and precision exceptions are masked (a square root of a negative
// value gives a quiet NaN, a rounding is silently inexact); divide-by-zero,
// overflow and underflow trap. The value also becomes the run-time library's
// default, which the default exception handler puts back after each report.
// From here on processor faults arrive as exceptions; a general-protection
// fault inside the vector kernels is a misaligned operand.
struct TStartup {
  TStartup() {
    platform::SetMXCSRExceptionMask(platform::kMXCSR_IM | platform::kMXCSR_DM |
                                    platform::kMXCSR_PM);
    platform::InstallFaultHandlers();
    platform::RegisterAlignedVectorCode(simd::KernelCodeBegin, simd::KernelCodeEnd);
  }
};
const TStartup Startup;

// The start-up block: any exception that escapes the event loop is reported.
int Run() {
  try {
    platform::Application->Initialize();
    platform::Application->MainFormOnTaskBar = true;
    platform::Application->CreateForm(DemoForm);
    platform::Application->Run();
  } catch (const std::exception& E) {
    platform::Application->ShowException(E);
    return 1;
  } catch (...) {
    platform::Application->ShowException(platform::Exception("an exception of unknown type"));
    return 1;
  }
  return 0;
}

}  // namespace

int main() {
  const int Code = Run();
  platform::LeaveProgramCode();
  return Code;
}
