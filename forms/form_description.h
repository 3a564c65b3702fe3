// The stored description of a form: a JSON document, read the same way by
// every window-system backend.
//
//   {
//     "name": "DemoForm", "type": "TDemoForm",      // the form: its name, its class
//     "caption": "64-bit _alloca",                  // a string
//     "client_width": 709,                          // an integer
//     "font": {"name": "Tahoma", "height": -11},    // a group: "font.name", "font.height"
//     "on_create": "FormCreate",                    // a handler, by name
//     "controls": [                                 // the controls, in this order
//       {"name": "Memo", "type": "TMemo", "left": 8, "anchors": ["left", "top"],
//        "lines": [""], "read_only": false, ...},
//       ...
//     ]
//   }
//
// The reader checks the document's shape (a value is an integer, a boolean,
// a string, a list of strings or a group of those); what each property means
// and which ones an object must have is the form's (forms.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "rtl/errors.h"

namespace forms {

// A description: the name of the file it was read from (for messages) and its
// text.
struct FormDescription {
  std::string_view file;
  std::string_view text;
};

// A description that cannot be read, or names something the form cannot
// hold. The message is "FILE: PLACE: what is wrong", PLACE being the JSON
// pointer of the value ("/controls/1/on_click") or, for text that is not
// JSON, "line L, column C".
class FormDescriptionError : public rtl::Error {
 public:
  using rtl::Error::Error;
};

struct FormValue {
  enum class Kind : std::uint8_t { kInteger, kBoolean, kString, kStringList };
  Kind kind = Kind::kInteger;
  std::int64_t integer = 0;        // kInteger; kBoolean: 0 or 1
  std::string text;                // kString
  std::vector<std::string> items;  // kStringList
};

struct FormProperty {
  std::string name;  // "left", "font.height"
  FormValue value;
  std::string place;  // "/controls/0/font/height"
};

struct FormObject {
  std::string name;
  std::string type_name;
  std::string place;                     // "" for the form, "/controls/0" ...
  std::vector<FormProperty> properties;  // in the order written
  std::vector<FormObject> children;      // the form's "controls"

  // The property of that exact name, or null.
  const FormProperty* Find(std::string_view property_name) const;
};

// Reads the form and its controls. Throws FormDescriptionError on text that
// is not JSON or not of the shape above.
FormObject ReadFormDescription(const FormDescription& description);

// "FILE: PLACE: what", the message of every FormDescriptionError (PLACE "/"
// for the document as a whole).
[[noreturn]] void ThrowReadError(std::string_view file, const std::string& place, const std::string& what);

// The name of a value's kind, for messages: "an integer", "a string" ...
const char* KindName(FormValue::Kind kind);

}  // namespace forms
