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
// click/windows/all/<lines> over every command (scenarios/commands.h).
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
#include "app/program_start.h"
#include "bench/loop_results.h"
#include "forms/backend_win32.h"
#include "forms/forms.h"
#include "rtl/runtime.h"
#include "scenarios/commands.h"
#include "scenarios/run_record.h"

namespace {

using forms::application;
using Clock = std::chrono::steady_clock;

constexpr int kClicks = 15;  // of each command at each length
constexpr int kLengths[] = {1000, 100000};

// Errors a command raises (a zero divisor drawn at random): counted, never
// shown, so that no message box stops the run.
int errors = 0;

struct Search {
  const void* control;
  HWND found = nullptr;
};

BOOL CALLBACK Match(HWND wnd, LPARAM l) {
  auto* s = reinterpret_cast<Search*>(l);
  if (forms::win32::ControlOf(wnd) == s->control) {
    s->found = wnd;
    return FALSE;
  }
  return TRUE;
}

HWND Native(const forms::UiControl* c) {
  Search s{static_cast<const void*>(c)};
  if (c->Parent()) EnumChildWindows(Native(c->Parent()), Match, reinterpret_cast<LPARAM>(&s));
  else EnumThreadWindows(GetCurrentThreadId(), Match, reinterpret_cast<LPARAM>(&s));
  return s.found;
}

// A line as the commands write them.
constexpr char kLine[] = "v1[2]: -3.141\tv2[2]: 2.718\tres[2]: -5.859";

// Appends lines to the log until it holds `lines` lines, 200 per insertion,
// with the log's painting held back until the end. (The log only grows, as
// in the program.)
void GrowLogTo(int lines) {
  HWND memo = Native(DemoForm->Memo);
  SendMessageW(memo, WM_SETREDRAW, FALSE, 0);
  for (int i = DemoForm->Memo->Lines->Count(); i < lines; ++i) {
    DemoForm->Memo->Lines->Add(kLine);
    if (i % 200 == 199) forms::TMemo::FlushAllLines();
  }
  forms::TMemo::FlushAllLines();
  SendMessageW(memo, WM_SETREDRAW, TRUE, 0);
  RedrawWindow(memo, nullptr, nullptr, RDW_INVALIDATE | RDW_FRAME);
  application->ProcessPendingEvents();
}

double ClickNs(HWND button) {
  RECT r;
  GetClientRect(button, &r);
  const LPARAM middle = MAKELPARAM((r.right - r.left) / 2, (r.bottom - r.top) / 2);
  const auto t0 = Clock::now();
  PostMessageW(button, WM_LBUTTONDOWN, MK_LBUTTON, middle);
  PostMessageW(button, WM_LBUTTONUP, 0, middle);
  application->ProcessPendingEvents();
  const auto t1 = Clock::now();
  return std::chrono::duration<double, std::nano>(t1 - t0).count();
}

// One call of the frame-top routine, in ns: batches of calls from the
// program's side, as a command makes it.
std::vector<double> FrameTopNs() {
  constexpr int kBatches = 101, kCalls = 200;
  std::vector<double> per_call;
  std::uintptr_t sink = 0;
  for (int b = 0; b < kBatches; ++b) {
    const auto t0 = Clock::now();
    for (int i = 0; i < kCalls; ++i) sink ^= scenarios::record::CallersFrameTop();
    const auto t1 = Clock::now();
    per_call.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count() / kCalls);
  }
  asm volatile("" : : "r"(sink));
  return per_call;
}

using bench::Median;

}  // namespace

int main(int argc, char** argv) {
  // As the program starts: the floating-point setting, processor faults as
  // exceptions, then the application and its window.
  StartProgramCode();
  application->Initialize();
  application->on_exception = [](forms::EventSource*, const std::exception&) { ++errors; };
  application->CreateForm(DemoForm);
  DemoForm->Show();
  application->ProcessPendingEvents();
  rtl::random_state = 20240601;  // the same draws in every run

  std::vector<std::pair<std::string, forms::TButton*>> commands;
  for (const scenarios::CommandEntry& command : scenarios::kCommands)
    commands.emplace_back(command.button, dynamic_cast<forms::TButton*>(DemoForm->FindChild(command.button)));
  std::map<std::string, std::vector<double>> clicks;  // "<command>/<lines>" and "all/<lines>"
  for (int lines : kLengths) {
    const auto t0 = Clock::now();
    GrowLogTo(lines);
    std::fprintf(stderr, "log of %d lines made in %.0f ms\n", lines,
                 std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    for (int i = 0; i < kClicks; ++i) {
      for (const auto& [Name, Button] : commands) {
        const double ns = ClickNs(Native(Button));
        clicks[std::string(Name) + "/" + std::to_string(lines)].push_back(ns);
        clicks["all/" + std::to_string(lines)].push_back(ns);
      }
    }
  }

  const std::vector<double> frame_top = FrameTopNs();

  std::printf("%-24s %12s\n", "click/<command>/<lines>", "ms per click");
  for (const auto& [Name, V] : clicks) std::printf("%-24s %12.2f\n", Name.c_str(), Median(V) / 1e6);
  std::printf("%-24s %12.2f us per call\n", "frame top", Median(frame_top) / 1e3);
  if (errors) std::fprintf(stderr, "commands that raised an error: %d\n", errors);
  if (argc > 1) {
    std::vector<bench::LoopFigure> figures;
    for (const auto& [Name, V] : clicks) figures.push_back({"click/windows/" + Name, Median(V)});
    figures.push_back({"frame_top/windows", Median(frame_top)});
    if (!bench::WriteLoopFigures(argv[1], "\"harness\": \"click_loop\", \"system\": \"windows\"", figures)) return 1;
  }
  delete DemoForm;
  return 0;
}
