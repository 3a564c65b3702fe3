// A list of text lines: the log the commands write to. The window's memo
// keeps its lines in one (forms/forms.h), the tests in one of their own; the
// commands see only this interface, and so need no window toolkit.
#pragma once

#include <string>

#include "rtl/exception.h"  // Error

namespace rtl {

class LineIndexError : public Error {
 public:
  using Error::Error;
};

// A list of text lines.
class LineList {
 public:
  virtual ~LineList() = default;
  // Appends one line; an empty text appends an empty line.
  virtual void Add(const std::string& s) = 0;
  virtual int Count() const = 0;
  // Throws LineIndexError when index is outside 0 .. Count() - 1.
  virtual std::string LineAt(int index) const = 0;
};

}  // namespace rtl
