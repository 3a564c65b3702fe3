// The top of the calling routine's frame on Windows x64, from the system's
// own unwind information (see record::OwnerFrameTop in run_record.h).
#include <windows.h>

#include "rtl/sysutils.h"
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
  platform::TForeignCode Foreign;
  CONTEXT Context;
  RtlCaptureContext(&Context);
  for (int Frame = 0; Frame < 2; ++Frame) {
    DWORD64 ImageBase = 0;
    PRUNTIME_FUNCTION Function = RtlLookupFunctionEntry(Context.Rip, &ImageBase, nullptr);
    if (Function == nullptr) return 0;  // not code that the system's tables describe: not known
    PVOID HandlerData = nullptr;
    DWORD64 EstablisherFrame = 0;
    RtlVirtualUnwind(UNW_FLAG_NHANDLER, ImageBase, Context.Rip, Function, &Context, &HandlerData,
                     &EstablisherFrame, nullptr);
  }
  return Context.Rsp;
}

}  // namespace scenarios::record
