// The stored description of a form: a small text format, read the same way by
// every window-system backend.
//
//   object DemoForm: TDemoForm          // root object: name, class
//     Caption = '64-bit _alloca'        // string: quotes doubled inside, #9 for a code
//     ClientWidth = 709                 // integer (optionally negative)
//     Color = clBtnFace                 // identifier
//     Font.Height = -11                 // dotted property names
//     Anchors = [akLeft, akBottom]      // set of identifiers
//     Lines.Strings = (                 // list of strings
//       '')
//     object Memo: TMemo                // child objects follow the properties
//       ...
//     end
//   end
//
// Keywords (object, end) are case-insensitive; names are kept as written.
// "//" starts a comment that runs to the end of the line.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "rtl/errors.h"

namespace platform {

// A description that cannot be read, or names something the form cannot
// hold. The message starts with "line L, column C: " where a place is known.
class EReadError : public Exception {
 public:
  using Exception::Exception;
};

struct TFormValue {
  enum class Kind : std::uint8_t { Integer, String, Identifier, Set, StringList };
  Kind kind = Kind::Integer;
  std::int64_t Integer = 0;
  std::string Text;                // String, Identifier
  std::vector<std::string> Items;  // Set (identifiers), StringList (strings)
};

struct TFormProperty {
  std::string Name;  // "Font.Height"
  TFormValue Value;
  int Line = 0;
  int Column = 0;
};

struct TFormObject {
  std::string Name;
  std::string ClassName;
  int Line = 0;
  int Column = 0;
  std::vector<TFormProperty> Properties;  // in the order written; no duplicates
  std::vector<TFormObject> Children;

  // The property of that exact name, or null.
  const TFormProperty* Find(std::string_view PropertyName) const;
};

// Reads one root object (and nothing after it but blanks and comments).
// Throws EReadError on malformed text.
TFormObject ReadFormDescription(std::string_view Text);

// "line L, column C: What", the message form of every EReadError.
[[noreturn]] void ThrowReadError(int Line, int Column, const std::string& What);

}  // namespace platform
