// Start-up of "64-bit _alloca".
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "app/DemoForm.h"
#include "app/command_line.h"
#include "app/program_start.h"
#include "app/stack_view.h"
#include "forms/forms.h"
#include "rtl/errors.h"
#include "rtl/runtime.h"

namespace {

// The program's own module initializer, run before main
// (app/program_start.h).
struct ProgramStartup {
  ProgramStartup() { StartProgramCode(); }
};
const ProgramStartup startup;

// The start-up block: any exception that escapes the event loop is reported.
int Run() {
  try {
    forms::application->Initialize();
    forms::application->MainFormOnTaskBar = true;
    forms::application->CreateForm(DemoForm);
    forms::application->Run();
  } catch (const std::exception& e) {
    forms::application->ShowErrorMessage(e);
    return 1;
  } catch (...) {
    forms::application->ShowErrorMessage(rtl::Error("an exception of unknown type"));
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const CommandLineOutcome line = ReadCommandLine(std::vector<std::string>(argv + (argc > 0), argv + argc));
  if (!line.run_window) {
    std::fputs(line.out.c_str(), stdout);
    std::fputs(line.err.c_str(), stderr);
    rtl::LeaveProgramCode();
    return line.exit_code;
  }
  // The stack view's place, where the user leaves it, is kept in the
  // program's settings.
  StackView::Instance().UseSettings();
  const int code = Run();
  rtl::LeaveProgramCode();
  return code;
}
