// A log's lines as the tests read them, and a log of the tests' own for the
// commands run without a window.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "rtl/line_list.h"

namespace test_support {

inline std::vector<std::string> Lines(const rtl::LineList& log) {
  std::vector<std::string> out;
  for (int i = 0; i < log.Count(); ++i) out.push_back(log.LineAt(i));
  return out;
}

// The lines from index First on (none when First is past the end).
inline std::vector<std::string> LinesSince(const rtl::LineList& log, std::size_t first) {
  std::vector<std::string> out;
  for (int i = static_cast<int>(std::min<std::size_t>(first, static_cast<std::size_t>(log.Count()))); i < log.Count();
       ++i)
    out.push_back(log.LineAt(i));
  return out;
}

// The lines appended, kept in order.
class VectorLog final : public rtl::LineList {
 public:
  void Add(const std::string& s) override { Lines.push_back(s); }
  int Count() const override { return static_cast<int>(Lines.size()); }
  std::string LineAt(int index) const override {
    if (index < 0 || index >= Count()) throw rtl::LineIndexError("List index out of bounds");
    return Lines[static_cast<std::size_t>(index)];
  }

  std::vector<std::string> Lines;
};

}  // namespace test_support
