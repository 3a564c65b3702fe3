// The start of the program's own code, before anything else of it runs: the
// module initializer of app/main.cpp, and the benchmarks that run the
// window as the program does (bench/app_bench.cpp,
// bench/click_loop_windows.cpp).
#pragma once

#include "faults/faults.h"
#include "rtl/runtime.h"
#include "simd/kernels.h"

// Invalid-operation, denormal and precision exceptions are masked (a square
// root of a negative value gives a quiet NaN, a rounding is silently
// inexact); divide-by-zero, overflow and underflow trap. The value also
// becomes the run-time library's default, which the default exception
// handler puts back after each report. From here on processor faults arrive
// as exceptions; a general-protection fault inside the vector kernels is a
// misaligned operand.
inline void StartProgramCode() {
  rtl::SetMXCSRExceptionMask(rtl::kMXCSR_IM | rtl::kMXCSR_DM | rtl::kMXCSR_PM);
  faults::InstallFaultHandlers();
  faults::RegisterAlignedVectorCode(simd::kernel_code_begin, simd::kernel_code_end);
}
