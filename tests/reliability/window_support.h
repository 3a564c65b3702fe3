// The program's window as the reliability tests drive it: created and shown
// once on Qt's offscreen platform after the program's own start-up steps,
// clicked as a user clicks, with the caller's stack pointer read around each
// click, and the log read back as text.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "app/DemoForm.h"
#include "forms/forms.h"

namespace reliability {

// The floating-point setting, fault handlers and application, in the order
// of the program's start-up; then the main window, shown.
class WindowEnvironment : public testing::Environment {
 public:
  void SetUp() override;
};

// MXCSR as the start-up setting left it.
std::uint32_t StartupMXCSR();
inline constexpr std::uint32_t kMXCSRFlags = 0x3Fu;

// A mouse press and release on the native control behind Button (of
// DemoForm, or of another form named FormName).
void UserClick(platform::TButton* Button, const std::string& FormName = "DemoForm");

// The caller's stack pointer before and after a user click, read in a
// routine that owns stack blocks, so that nothing of its own lies between.
struct AroundClick {
  std::uintptr_t Before, After;
};
AroundClick ClickMeasuringStack(platform::TButton* Button, const std::string& FormName = "DemoForm");

// The caller's stack pointer: any stack block below it lies deeper.
std::uintptr_t StackPointerHere();

// DemoForm's log.
std::size_t LogCount();
std::vector<std::string> LinesSince(std::size_t First);
// Empties the log (the program never does; the load tests do, so that what
// the log's own text occupies stays bounded).
void ClearLog();
// Undo steps the log keeps: the program's lines must not add any.
int LogUndoSteps();

// Resident memory and heap bytes in use.
std::size_t ResidentBytes();  // /proc/self/statm
std::size_t HeapBytesInUse();  // mallinfo2: arena and mapped chunks in use

bool WindowShown();

}  // namespace reliability
