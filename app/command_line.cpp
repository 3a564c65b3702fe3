/*
 * Turns the argument list into an outcome and neither prints nor exits itself, leaving both to the
 * caller; the version option and the About text share one function for the version line.
 */
#include "app/command_line.h"

#include "forms/forms.h"

std::string VersionLine() { return std::string("alloca64 (64-bit _alloca) ") + forms::program_version; }

std::string AboutText() {
  return VersionLine() +
         "\n\nAligned blocks on the machine stack with _alloca, used by SSE and AVX arithmetic."
         "\nF2 opens the stack view: the stack of the last command run.";
}

namespace {

constexpr char kUsage[] =
    "Usage: alloca64 [OPTION]\n"
    "Open the window \"64-bit _alloca\": a log and three commands that allocate\n"
    "aligned blocks on the machine stack and compute on them with SSE and AVX.\n"
    "F2 in the window opens the stack view.\n"
    "\n"
    "  -h, --help     show this help and exit\n"
    "  -V, --version  show the version and exit\n";

}  // namespace

CommandLineOutcome ReadCommandLine(const std::vector<std::string>& arguments) {
  if (arguments.empty()) return {};
  const std::string& first = arguments.front();
  if (arguments.size() == 1 && (first == "--help" || first == "-h")) return {false, 0, kUsage, {}};
  if (arguments.size() == 1 && (first == "--version" || first == "-V")) return {false, 0, VersionLine() + "\n", {}};
  for (const std::string& a : arguments) {
    // Known options are passed over here so that the error names the first argument wrong in
    // itself: "--help foo" reports foo.
    if (a == "--help" || a == "-h" || a == "--version" || a == "-V") continue;
    // A lone "-" or an empty string is reported as an argument, not an option.
    const std::string what = a.size() > 1 && a[0] == '-' ? "unknown option '" + a + "'"
                                                         : "unexpected argument '" + a + "'";
    return {false, 2, {}, "alloca64: " + what + "\nTry 'alloca64 --help' for more information.\n"};
  }
  // Reached only with two or more arguments, all known options, such as "-h -V" or "-h" twice.
  return {false, 2, {}, "alloca64: --help and --version are used alone\nTry 'alloca64 --help' for more information.\n"};
}
