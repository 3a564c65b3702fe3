// The commands, in one table: each command's identity (the stack view's
// record names it), its button's name in the form description
// (app/demo_form.json, where its caption is too), its body as a routine
// over a log alone, the owner of its blocks, and what the tests need to know
// of it: the kind of its output and where a fault can be forced into it. The
// tests, their scripts (through tests/support/run_output_check), the
// benchmarks and the stack view iterate this table; the window's handlers
// (app/DemoForm.cpp) inline the same bodies and own their blocks themselves.
#pragma once

#include <cstdint>
#include <string_view>

#include "rtl/line_list.h"
#include "scenarios/observer.h"

namespace scenarios {

void RunMixedArith1(rtl::LineList& log);  // "_Alloca Mixed Arith - 1"
void RunMixedArith2(rtl::LineList& log);  // "_Alloca Mixed Arith - 2"
void RunRecursive(rtl::LineList& log);    // "_Alloca Recursive"

// One level of the recursive command and the deeper ones.
std::int64_t AllocateLevel(rtl::LineList& log, std::int32_t level);

// The kinds of output a run appends to the log, each of its own shape, which
// the tests check (tests/support/run_output.h): the 26 lines of the mixed
// arithmetic, with section 2's division, where a zero divisor can be forced;
// or a recursive run's level lines, deepest first, and its summary line.
enum class Output : std::uint8_t { kMixed, kRecursive };

// Each command's identity, which the stack view's record of a run names
// (scenarios/run_record.h); kNone before the first command.
enum class Command : std::uint8_t { kNone, kMixedArith1, kMixedArith2, kRecursive };

struct CommandEntry {
  Command id;
  std::string_view button;          // the name of its button in the form description
  void (*run)(rtl::LineList& log);  // its body over a log, as an owner of its own
  Output output;                    // the kind of its output
  Point fault_at;                   // where a run first holds blocks of its own: a fault forced there unwinds them
};

inline constexpr CommandEntry kCommands[] = {
    {Command::kMixedArith1, "btAlloca1", RunMixedArith1, Output::kMixed, Point::kOperandsFilled},
    {Command::kMixedArith2, "btAlloca2", RunMixedArith2, Output::kMixed, Point::kOperandsFilled},
    {Command::kRecursive, "btRecursive", RunRecursive, Output::kRecursive, Point::kLevelFilled},
};

// The entry of a command, or of the command of a button; null if none.
constexpr const CommandEntry* FindCommand(Command id) {
  for (const CommandEntry& c : kCommands)
    if (c.id == id) return &c;
  return nullptr;
}
constexpr const CommandEntry* FindCommand(std::string_view button) {
  for (const CommandEntry& c : kCommands)
    if (c.button == button) return &c;
  return nullptr;
}

}  // namespace scenarios
