// One click through the Windows window, with the log at two lengths, in a
// small timing loop (the Windows build has no Google Benchmark;
// bench/app_bench measures the same on Linux).
//
//   click_loop.exe [OUT.json]
//
// A click is a mouse press and release posted to the command's button and
// everything the event loop does about them until it is idle again: the
// command itself, the new lines reaching the log, the log laid out and
// painted. The log grows to each length in turn (outside the timed region:
// some seconds for the long log), and there each command is clicked kClicks
// times, the commands in turn (the clicks add some 1 200 lines). The figure
// of a length is the median over
// all its clicks; OUT.json holds them in the shape of Google Benchmark's
// JSON output (ns), named click/windows/<command>/<lines>, and
// click/windows/all/<lines> over the three commands.
//
// And what each command pays for recording the top of its handler's frame:
// one call of scenarios::record::CallersFrameTop (two frames unwound by the
// system), as the median of batches of calls, named frame_top/windows.
// (Lean: winspool.h would rename TApplication::AddForm with its macro.)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <exception>
#include <map>
#include <string>
#include <vector>

#include "app/DemoForm.h"
#include "bench/loop_results.h"
#include "faults/faults.h"
#include "forms/forms.h"
#include "rtl/runtime.h"
#include "scenarios/run_record.h"
#include "simd/kernels.h"

namespace {

using platform::application;
using Clock = std::chrono::steady_clock;

constexpr int kClicks = 15;  // of each command at each length
constexpr int kLengths[] = {1000, 100000};

// Errors a command raises (a zero divisor drawn at random): counted, never
// shown, so that no message box stops the run.
int Errors = 0;

struct Search {
  const void* Control;
  HWND Found = nullptr;
};

BOOL CALLBACK Match(HWND Wnd, LPARAM L) {
  auto* S = reinterpret_cast<Search*>(L);
  if (GetPropW(Wnd, L"platform.UiControl") == S->Control) {
    S->Found = Wnd;
    return FALSE;
  }
  return TRUE;
}

HWND Native(const platform::UiControl* C) {
  Search S{static_cast<const void*>(C)};
  if (C->Parent())
    EnumChildWindows(Native(C->Parent()), Match, reinterpret_cast<LPARAM>(&S));
  else
    EnumThreadWindows(GetCurrentThreadId(), Match, reinterpret_cast<LPARAM>(&S));
  return S.Found;
}

// A line as the commands write them.
constexpr char kLine[] = "v1[2]: -3.141\tv2[2]: 2.718\tres[2]: -5.859";

// Appends lines to the log until it holds Lines lines, 200 per insertion,
// with the log's painting held back until the end. (The log only grows, as
// in the program.)
void GrowLogTo(int Lines) {
  HWND Memo = Native(DemoForm->Memo);
  SendMessageW(Memo, WM_SETREDRAW, FALSE, 0);
  for (int I = DemoForm->Memo->Lines->Count(); I < Lines; ++I) {
    DemoForm->Memo->Lines->Add(kLine);
    if (I % 200 == 199) platform::TMemo::FlushAllLines();
  }
  platform::TMemo::FlushAllLines();
  SendMessageW(Memo, WM_SETREDRAW, TRUE, 0);
  RedrawWindow(Memo, nullptr, nullptr, RDW_INVALIDATE | RDW_FRAME);
  application->ProcessPendingEvents();
}

double ClickNs(HWND Button) {
  RECT R;
  GetClientRect(Button, &R);
  const LPARAM Middle = MAKELPARAM((R.right - R.left) / 2, (R.bottom - R.top) / 2);
  const auto T0 = Clock::now();
  PostMessageW(Button, WM_LBUTTONDOWN, MK_LBUTTON, Middle);
  PostMessageW(Button, WM_LBUTTONUP, 0, Middle);
  application->ProcessPendingEvents();
  const auto T1 = Clock::now();
  return std::chrono::duration<double, std::nano>(T1 - T0).count();
}

// One call of the frame-top routine, in ns: batches of calls from the
// program's side, as a command makes it.
std::vector<double> FrameTopNs() {
  constexpr int kBatches = 101, kCalls = 200;
  std::vector<double> PerCall;
  std::uintptr_t Sink = 0;
  for (int B = 0; B < kBatches; ++B) {
    const auto T0 = Clock::now();
    for (int I = 0; I < kCalls; ++I) Sink ^= scenarios::record::CallersFrameTop();
    const auto T1 = Clock::now();
    PerCall.push_back(std::chrono::duration<double, std::nano>(T1 - T0).count() / kCalls);
  }
  asm volatile("" : : "r"(Sink));
  return PerCall;
}

using bench::Median;

}  // namespace

int main(int argc, char** argv) {
  // As the program starts: the floating-point setting, processor faults as
  // exceptions, then the application and its window.
  platform::SetMXCSRExceptionMask(platform::kMXCSR_IM | platform::kMXCSR_DM | platform::kMXCSR_PM);
  platform::InstallFaultHandlers();
  platform::RegisterAlignedVectorCode(simd::KernelCodeBegin, simd::KernelCodeEnd);
  application->Initialize();
  application->OnException = [](platform::EventSource*, const std::exception&) { ++Errors; };
  application->CreateForm(DemoForm);
  DemoForm->Show();
  application->ProcessPendingEvents();
  platform::random_state = 20240601;  // the same draws in every run

  const std::pair<const char*, platform::TButton*> Commands[] = {
      {"btAlloca1", DemoForm->btAlloca1}, {"btAlloca2", DemoForm->btAlloca2}, {"btRecursive", DemoForm->btRecursive}};
  std::map<std::string, std::vector<double>> Clicks;  // "<command>/<lines>" and "all/<lines>"
  for (int Lines : kLengths) {
    const auto T0 = Clock::now();
    GrowLogTo(Lines);
    std::fprintf(stderr, "log of %d lines made in %.0f ms\n", Lines,
                 std::chrono::duration<double, std::milli>(Clock::now() - T0).count());
    for (int I = 0; I < kClicks; ++I) {
      for (const auto& [Name, Button] : Commands) {
        const double Ns = ClickNs(Native(Button));
        Clicks[std::string(Name) + "/" + std::to_string(Lines)].push_back(Ns);
        Clicks["all/" + std::to_string(Lines)].push_back(Ns);
      }
    }
  }

  const std::vector<double> FrameTop = FrameTopNs();

  std::printf("%-24s %12s\n", "click/<command>/<lines>", "ms per click");
  for (const auto& [Name, V] : Clicks) std::printf("%-24s %12.2f\n", Name.c_str(), Median(V) / 1e6);
  std::printf("%-24s %12.2f us per call\n", "frame top", Median(FrameTop) / 1e3);
  if (Errors) std::fprintf(stderr, "commands that raised an error: %d\n", Errors);
  if (argc > 1) {
    std::vector<bench::LoopFigure> Figures;
    for (const auto& [Name, V] : Clicks) Figures.push_back({"click/windows/" + Name, Median(V)});
    Figures.push_back({"frame_top/windows", Median(FrameTop)});
    if (!bench::WriteLoopFigures(argv[1], "\"harness\": \"click_loop\", \"system\": \"windows\"", Figures)) return 1;
  }
  delete DemoForm;
  return 0;
}
