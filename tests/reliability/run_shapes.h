// Checks of one command's output taken from the log as text: the 26 lines of
// a mixed arithmetic run (or the first lines of one that failed part way),
// with every numeric field well formed and the relations between the fields
// that survive printing to three decimals; and the lines of a recursive run
// with its sizes and running sums.
//
// Each returns an empty string when the lines are right, else what is wrong
// with the first line that is not.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace reliability {

// The lines a mixed arithmetic run has appended when it stops before block
// Block (1..10), or 26 for a whole run (Block 11).
std::size_t MixedLinesBeforeBlock(int Block);

// Lines must be the first Lines.size() lines of a mixed arithmetic run:
// Lines.size() is 26 for a whole run, or what MixedLinesBeforeBlock gives.
std::string MixedRunProblem(const std::vector<std::string>& Lines);

// Lines must be the N + 1 level lines (deepest first) and the summary line
// of one recursive run.
std::string RecursiveRunProblem(const std::vector<std::string>& Lines);

}  // namespace reliability
