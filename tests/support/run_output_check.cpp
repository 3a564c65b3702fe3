// A log of the program read from outside it, checked with the tests' own
// checks of the commands' output (run_output.h, LogRunsProblem): the tests
// that drive the built program and read its log back through the clipboard
// (tests/app/real_input_test.py) hand the text to this program.
//
// Usage: run_output_check [--decimal-separator=SEP] [--log=FILE] KIND...
//        run_output_check --commands
//   KIND                   mixed or recursive: the runs the log must hold,
//                          in order
//   --commands             prints the table of commands, a line each: its
//                          button's name and the kind of its output (so the
//                          scripts that click the program take it from there)
//   --log=FILE             the log's text is FILE's (else standard input's)
//   --decimal-separator=SEP  the decimal point of the log's numbers: one
//                          character, or "user" for the one of the user's
//                          locale as the program takes it
//                          (rtl::UserDecimalSeparator); '.' if not given
// Prints nothing and exits 0 when the log is right; prints its problem and
// exits 1 when it is not; exits 2 when the arguments or the file are wrong.
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

#include "rtl/runtime.h"
#include "tests/support/run_output.h"

namespace {

int Usage(const std::string& problem) {
  std::cerr << "run_output_check: " << problem << "\n"
            << "usage: run_output_check [--decimal-separator=SEP|user] [--log=FILE] KIND...\n"
            << "       run_output_check --commands\n";
  return 2;
}

std::string Text(std::istream& in) { return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()}; }

}  // namespace

int main(int argc, char** argv) {
  char separator = '.';
  std::string log_file;
  std::vector<test_support::Output> expected;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--commands" && argc == 2) {
      for (const scenarios::CommandEntry& command : scenarios::kCommands)
        std::cout << command.button << " " << test_support::OutputName(command.output) << "\n";
      return 0;
    }
    if (arg.starts_with("--decimal-separator=")) {
      const std::string_view value = arg.substr(arg.find('=') + 1);
      if (value == "user") {
        separator = rtl::UserDecimalSeparator();
      } else if (value.size() == 1) {
        separator = value.front();
      } else {
        return Usage("a decimal separator is one character or \"user\", not \"" + std::string(value) + "\"");
      }
    } else if (arg.starts_with("--log=")) {
      log_file = arg.substr(arg.find('=') + 1);
    } else if (const std::optional<test_support::Output> kind = test_support::OutputNamed(arg)) {
      expected.push_back(*kind);
    } else {
      return Usage("not a kind of run nor an option: \"" + std::string(arg) + "\"");
    }
  }

  std::string text;
  if (log_file.empty()) {
#if defined(_WIN32)
    // The bytes as they come: the text mode would end the log at a Ctrl+Z.
    _setmode(_fileno(stdin), _O_BINARY);
#endif
    text = Text(std::cin);
  } else {
    std::ifstream file(log_file, std::ios::binary);
    if (!file) return Usage("cannot read " + log_file);
    text = Text(file);
  }

  const std::string problem = test_support::LogRunsProblem(text, expected, separator);
  if (problem.empty()) return 0;
  std::cout << problem << "\n";
  return 1;
}
