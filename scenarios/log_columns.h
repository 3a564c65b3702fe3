// The widest fields the commands put in each column of the log, so that the
// log can set its tab stops from them (TMemo::SetTabStops).
//
// A table value is "%.3f" of an operand or a result. The operands lie in
// [-5, 5] and most results in [-25, 25]: a sign and two digits before the
// user's decimal separator; the not-a-number and the negative infinity; the
// column headers and the row numbers. One column holds more: field 7, the
// float table's "Div", whose quotient of a small divisor has more integer
// digits (the double table's field 7, "HorAdd", stands in the same column).
#pragma once

#include <limits>
#include <string>
#include <vector>

#include "rtl/runtime.h"
#include "scenarios/mixed_arith.h"

namespace scenarios {

// Pixels kept free between the widest field of a column and the next tab stop.
inline constexpr int kLogColumnGap = 10;

// The column of the float table's "Div" (and the double table's "HorAdd").
inline constexpr int kQuotientColumn = 6;

// How wide the "Div" column is. A divisor near zero gives a quotient of up
// to 16 integer digits (-5 over 2^-50, the smallest operand other than
// zero), but a column that wide would leave a gap of a dozen digits in every
// table for a value that almost never comes: with both operands uniform in
// [-5, 5], a quotient of kQuotientBound or more in size needs a divisor of
// at most 1 / kQuotientBound of the dividend, one quotient in
// 2 * kQuotientBound, and with 8 of them a click, one click in 25 000. The
// column holds every quotient below the bound; a wider one pushes the rest
// of its row one column on.
inline constexpr double kQuotientBound = 100000;

// The widest quotient the column holds: "-99999.999".
inline std::string WidestQuotient() { return rtl::Format("%.3f", {-(kQuotientBound - 0.001)}); }

// For each column of the tables, its widest fields; the last stands for
// every column after it.
inline std::vector<std::vector<std::string>> WidestLogColumns() {
  std::vector<std::string> fields;
  // Every digit in both places, each in its own field: the face decides
  // which digit is widest.
  for (int digit = 0; digit <= 9; ++digit) fields.push_back(rtl::Format("%.3f", {-digit * 11.111}));
  fields.push_back(rtl::Format("%.3f", {-std::numeric_limits<double>::quiet_NaN()}));
  fields.push_back(rtl::Format("%.3f", {-std::numeric_limits<double>::infinity()}));
  for (const char* header : {detail::kFloatHeader, detail::kDoubleHeader}) {
    std::string line = header;
    for (std::size_t from = 0, tab; from <= line.size(); from = tab + 1) {
      tab = line.find('\t', from);
      if (tab == std::string::npos) tab = line.size();
      fields.push_back(line.substr(from, tab - from));
    }
  }
  fields.push_back(rtl::Format("%2d", {8}));
  std::vector<std::vector<std::string>> columns(kQuotientColumn + 2, fields);
  // The widest quotient's shape with every digit in it.
  const std::string quotient = WidestQuotient();
  for (char digit = '0'; digit <= '9'; ++digit) {
    std::string field = quotient;
    for (char& c : field)
      if (c >= '0' && c <= '9') c = digit;
    columns[kQuotientColumn].push_back(field);
  }
  return columns;
}

}  // namespace scenarios
