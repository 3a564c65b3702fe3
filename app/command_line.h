// The program's command line: the options a Linux user expects of a window
// program, and nothing else.
#pragma once

#include <optional>
#include <string>
#include <vector>

// What the program does with its arguments (without the program's name):
// run the window (no arguments), or print Out (--help, --version) or Err (an
// unknown option or an argument, which it does not take) and end with Exit.
struct CommandLineOutcome {
  bool run_window = true;
  int exit_code = 0;  // when not run_window: 0, or 2 for a wrong command line
  std::string out, err;
};
CommandLineOutcome ReadCommandLine(const std::vector<std::string>& arguments);

// The line --version prints, and the About box's first line: the program's
// name and its version (forms::program_version, the project's version).
std::string VersionLine();

// The About box's text.
std::string AboutText();
