// The widest fields the commands put in each column of the log, so that the
// log can set its tab stops from them (TMemo::SetTabStops).
//
// A table value is "%.3f" of an operand or a result. The operands lie in
// [-5, 5] and most results in [-25, 25]: a sign and two digits before the
// user's decimal separator; the not-a-number and the negative infinity; the
// column headers and the row numbers. One column holds more: field 7, the
// float table's "Div", whose quotient of a tiny divisor has many integer
// digits (the double table's field 7, "HorAdd", stands in the same column).
// The widest quotient follows from how the operands are drawn (below).
#pragma once

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "rtl/sysutils.h"
#include "scenarios/mixed_arith.h"

namespace scenarios {

// Pixels kept free between the widest field of a column and the next tab stop.
inline constexpr int kLogColumnGap = 10;

// The column of the float table's "Div" (and the double table's "HorAdd").
inline constexpr int kQuotientColumn = 6;

// The operands of the float table: Random() is a multiple of 2^-53 in
// [0, 1), and detail::Operand() takes it times 10 minus 5 in double
// precision. Zero comes from the draw of a half; the next draws give
// (0.5 +- 2^-53) * 10 - 5: the product, a step of 1.25 * 2^-50 from 5, is
// rounded to the doubles there, 2^-50 apart, and the subtraction is exact,
// so the smallest operand other than zero is 2^-50, which a float holds
// exactly. The largest in magnitude is -5, from the draw of 0.
inline constexpr double kDrawStep = 0x1p-53;
inline constexpr float kSmallestOperand = static_cast<float>((0.5 + kDrawStep) * 10 - 5);
inline constexpr float kLargestOperand = static_cast<float>(0.0 * 10 - 5);
static_assert(kSmallestOperand > 0);

// The widest quotient the float table's "Div" can print: the largest operand
// over the smallest, in single precision (-5 * 2^50, 16 integer digits).
inline std::string WidestQuotient() {
  return platform::Format("%.3f", {double{kLargestOperand / kSmallestOperand}});
}

// For each column of the tables, its widest fields; the last stands for
// every column after it.
inline std::vector<std::vector<std::string>> WidestLogColumns() {
  std::vector<std::string> Fields;
  // Every digit in both places, each in its own field: the face decides
  // which digit is widest.
  for (int Digit = 0; Digit <= 9; ++Digit)
    Fields.push_back(platform::Format("%.3f", {-Digit * 11.111}));
  Fields.push_back(platform::Format("%.3f", {-std::numeric_limits<double>::quiet_NaN()}));
  Fields.push_back(platform::Format("%.3f", {-std::numeric_limits<double>::infinity()}));
  for (const char* Header : {detail::kFloatHeader, detail::kDoubleHeader}) {
    std::string Line = Header;
    for (std::size_t From = 0, Tab; From <= Line.size(); From = Tab + 1) {
      Tab = Line.find('\t', From);
      if (Tab == std::string::npos) Tab = Line.size();
      Fields.push_back(Line.substr(From, Tab - From));
    }
  }
  Fields.push_back(platform::Format("%2d", {8}));
  std::vector<std::vector<std::string>> Columns(kQuotientColumn + 2, Fields);
  // The widest quotient's shape with every digit in it.
  const std::string Quotient = WidestQuotient();
  for (char Digit = '0'; Digit <= '9'; ++Digit) {
    std::string Field = Quotient;
    for (char& C : Field)
      if (C >= '0' && C <= '9') C = Digit;
    Columns[kQuotientColumn].push_back(Field);
  }
  return Columns;
}

}  // namespace scenarios
