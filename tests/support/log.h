// A log's lines as the tests read them, and a log of the tests' own for the
// commands run without a window.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "forms/forms.h"

namespace test_support {

inline std::vector<std::string> Lines(const platform::TStrings& Log) {
  std::vector<std::string> Out;
  for (int I = 0; I < Log.Count(); ++I) Out.push_back(Log.Strings(I));
  return Out;
}

// The lines from index First on (none when First is past the end).
inline std::vector<std::string> LinesSince(const platform::TStrings& Log, std::size_t First) {
  std::vector<std::string> Out;
  for (int I = static_cast<int>(std::min<std::size_t>(First, static_cast<std::size_t>(Log.Count()))); I < Log.Count(); ++I)
    Out.push_back(Log.Strings(I));
  return Out;
}

// The lines appended, kept in order.
class VectorLog final : public platform::TStrings {
 public:
  void Add(const std::string& S) override { Lines.push_back(S); }
  int Count() const override { return static_cast<int>(Lines.size()); }
  std::string Strings(int Index) const override {
    if (Index < 0 || Index >= Count()) throw platform::EStringListError("List index out of bounds");
    return Lines[static_cast<std::size_t>(Index)];
  }

  std::vector<std::string> Lines;
};

}  // namespace test_support
