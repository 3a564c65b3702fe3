// The widest field the commands put between two tabs of the log, so that the
// log can set its tab stops from them: a table value of "%.3f" with a sign
// and two digits before the user's decimal separator (the operands and most
// results lie in [-25, 25]), the not-a-number and the negative infinity, the
// column headers and the row numbers. A quotient of a tiny divisor can be
// wider, and then pushes the rest of its row one column on.
#pragma once

#include <string>
#include <limits>
#include <vector>

#include "rtl/sysutils.h"
#include "scenarios/mixed_arith.h"

namespace scenarios {

// Pixels kept free between the widest field and the next tab stop.
inline constexpr int kLogColumnGap = 10;

inline std::vector<std::string> WidestLogFields() {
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
  return Fields;
}

}  // namespace scenarios
