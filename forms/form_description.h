// The stored description of a form: a small text format, read the same way by
// every window-system backend.
//
//   object DemoForm: TDemoForm          // root object: name, class
//     Caption = '64-bit _alloca'        // string: quotes doubled inside, #9 for a code
//     ClientWidth = 709                 // integer (optionally negative)
//     Color = kColorButtonFace                 // identifier
//     Font.Height = -11                 // dotted property names
//     Anchors = [kAnchorLeft, kAnchorBottom]      // set of identifiers
//     Lines.LineAt = (                 // list of strings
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
class FormDescriptionError : public Error {
 public:
  using Error::Error;
};

struct FormValue {
  enum class Kind : std::uint8_t { kInteger, kString, kIdentifier, kSet, kStringList };
  Kind kind = Kind::kInteger;
  std::int64_t integer = 0;
  std::string text;                // String, Identifier
  std::vector<std::string> items;  // Set (identifiers), StringList (strings)
};

struct FormProperty {
  std::string name;  // "Font.Height"
  FormValue value;
  int line = 0;
  int column = 0;
};

struct FormObject {
  std::string name;
  std::string type_name;
  int line = 0;
  int column = 0;
  std::vector<FormProperty> properties;  // in the order written; no duplicates
  std::vector<FormObject> children;

  // The property of that exact name, or null.
  const FormProperty* Find(std::string_view property_name) const;
};

// Reads one root object (and nothing after it but blanks and comments).
// Throws FormDescriptionError on malformed text.
FormObject ReadFormDescription(std::string_view text);

// "line L, column C: What", the message form of every FormDescriptionError.
[[noreturn]] void ThrowReadError(int line, int column, const std::string& what);

}  // namespace platform
