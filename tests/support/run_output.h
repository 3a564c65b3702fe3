// The commands' output as the tests read it, in one place.
//
// Shape checks of one command's output taken from the log as text: the 26
// lines of a mixed arithmetic run (or the first lines of one that failed part
// way), with every numeric field well formed and the relations between the
// fields that survive printing to three decimals; and the lines of a
// recursive run with its sizes and running sums. Each returns an empty
// string when the lines are right, else what is wrong with the first line
// that is not.
//
// A whole log as the window shows it, its text: the runs in it one after
// another, each of them checked as above (run_output_check.cpp reads a log's
// text with it, for the tests that read the program's log from outside).
//
// Exact expectations from the generator's draws, computed here
// independently of the commands with the C library's formatter: the lines of
// a mixed arithmetic run, and the depth and sizes of a recursive run.
//
// And the one parser of the recursive command's lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "rtl/runtime.h"
#include "scenarios/commands.h"

namespace test_support {

// ---------------------------------------------------------------------------
// Shapes

// The lines a mixed arithmetic run has appended when it stops before block
// Block (1..10), or 26 for a whole run (Block 11).
std::size_t MixedLinesBeforeBlock(int block);

// Lines must be the first Lines.size() lines of a mixed arithmetic run:
// Lines.size() is 26 for a whole run, or what MixedLinesBeforeBlock gives.
// Its numbers have decimal_separator as their decimal point; by default the
// one the program writes now (rtl::number_format, the user's locale's unless
// a test set it).
std::string MixedRunProblem(const std::vector<std::string>& lines,
                            char decimal_separator = rtl::number_format.decimal_separator);

// Lines must be the N + 1 level lines (deepest first) and the summary line
// of one recursive run.
std::string RecursiveRunProblem(const std::vector<std::string>& lines);

// The kinds of runs a command appends are the commands' own
// (scenarios::Output, in their table); each kind's name, as
// run_output_check takes it and the scripts know it, and back.
using scenarios::Output;
std::string_view OutputName(Output kind);
std::optional<Output> OutputNamed(std::string_view name);

// The lines a run of that kind has appended when a fault is forced where its
// entry of the table says (fault_at): a mixed run's section 1, none of a
// recursive run (it writes its lines on the way back).
std::vector<std::string> LinesBeforeForcedFault(Output kind);

// `lines` must be one whole run of that kind, by the kind's check in
// run_output.cpp: the 26 lines of a mixed run (MixedRunProblem), a
// recursive run (RecursiveRunProblem).
std::string RunProblem(Output kind, const std::vector<std::string>& lines);

// `text` must be a whole log: its empty first line, then one whole run of
// each kind of `expected` in that order, and nothing after them (a line break
// after the last line aside). Lines end with "\n" or "\r\n". The problem
// names the run and the line where it begins; decimal_separator is that of
// MixedRunProblem.
std::string LogRunsProblem(std::string_view text, const std::vector<Output>& expected,
                           char decimal_separator = rtl::number_format.decimal_separator);

// ---------------------------------------------------------------------------
// The recursive command's lines

// "Partial Level: %d, Allocation Size:%d, Partial Accumulated Allocation=%d",
// exactly as the formatter writes it (nothing before or after).
struct LevelLine {
  std::int32_t level;
  std::int32_t size;
  std::int64_t accumulated;
};
std::optional<LevelLine> ParseLevelLine(const std::string& line);

// "Levels %d, Accumulated: %d", exactly.
struct SummaryLine {
  std::int32_t levels;
  std::int64_t accumulated;
};
std::optional<SummaryLine> ParseSummaryLine(const std::string& line);

// ---------------------------------------------------------------------------
// Exact expectations. Each draws from the platform's generator as the
// command does, from its current state, and puts the state back, so that the
// command then draws the same.

// The 26 lines of one mixed arithmetic run: A[0], B[0], A[1], B[1], ... for
// sections 2 and 3, then all of v1, then all of v2; with the decimal
// separator the program writes now (rtl::number_format).
std::vector<std::string> ExpectedMixedLines();

// N (1 to 21), then one size in bytes per level from N down to 0.
struct ExpectedRecursion {
  std::int32_t n;
  std::vector<std::int32_t> size_by_level;  // index: level
};
ExpectedRecursion ExpectRecursion();

}  // namespace test_support

namespace scenarios {
// A command as a test's parameter prints as its button's name.
inline void PrintTo(const CommandEntry& command, std::ostream* os) { *os << command.button; }
}  // namespace scenarios
