// What runs after main returns is not the program's own code: the destructors
// of static objects (the toolkit's among them) and the run-time library's
// exit work. A program of its own, shaped as the real one ends: the start-up
// setting, main's work, LeaveProgramCode as main returns. A static object
// stands in for the toolkit's and checks, from its destructor, that it runs
// under the setting foreign code runs under: every exception masked, no flag
// left set. Under the program's setting an underflow in such a destructor
// would trap and end the process with a signal instead of main's result.
//
// Exit status: 0 when the destructor found that setting, 3 when not.
#include <xmmintrin.h>

#include <cstdio>
#include <cstdlib>

#include "rtl/runtime.h"

namespace {

struct ToolkitStatic {
  ~ToolkitStatic() {
    const unsigned now = _mm_getcsr(), foreign = rtl::ForeignMXCSR();
    if (now != foreign) {
      std::fprintf(stderr, "a static destructor ran under MXCSR %#x, not the foreign setting %#x\n", now, foreign);
      std::_Exit(3);
    }
  }
};
const ToolkitStatic toolkit_static;  // made before main, destroyed after it returns

}  // namespace

int main() {
  rtl::SetMXCSRExceptionMask(rtl::kMXCSR_IM | rtl::kMXCSR_DM | rtl::kMXCSR_PM);
  volatile double sum = 0.1;
  sum = sum + 0.2;  // the program's work, which leaves the precision flag set
  rtl::LeaveProgramCode();
  return 0;
}
