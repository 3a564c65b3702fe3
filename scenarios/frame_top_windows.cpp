// The top of the calling routine's frame on Windows x64, from the system's
// own unwind information (see record::OwnerFrameTop in run_record.h).
#include <windows.h>

#include "rtl/runtime.h"
#include "scenarios/run_record.h"

namespace scenarios::record {

// Its own context, then two frames unwound as exception dispatch unwinds
// them: out of this routine (Rsp then is the caller's stack pointer at the
// call, Rip the return address into it), then out of the caller, whose
// unwind information restores its caller's stack pointer from the frame
// pointer. That Rsp, just above the caller's return address, is the top of
// the caller's frame. The unwinding is system code, run under the setting
// foreign code runs under.
[[gnu::noinline]] std::uintptr_t CallersFrameTop() {
  rtl::ForeignCodeScope foreign;
  CONTEXT context;
  RtlCaptureContext(&context);
  for (int frame = 0; frame < 2; ++frame) {
    DWORD64 image_base = 0;
    PRUNTIME_FUNCTION function = RtlLookupFunctionEntry(context.Rip, &image_base, nullptr);
    if (function == nullptr) return 0;  // not code that the system's tables describe: not known
    PVOID handler_data = nullptr;
    DWORD64 establisher_frame = 0;
    RtlVirtualUnwind(UNW_FLAG_NHANDLER, image_base, context.Rip, function, &context, &handler_data, &establisher_frame,
                     nullptr);
  }
  return context.Rsp;
}

}  // namespace scenarios::record
