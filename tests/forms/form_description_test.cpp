// The form description reader: the JSON document's shape into objects and
// properties, and its errors, each naming the file, the place and the fault.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "forms/form_description.h"

namespace {

using forms::FormDescriptionError;
using forms::FormObject;
using forms::FormValue;
using forms::ReadFormDescription;

// The fixed file name is the prefix that the expected error messages begin with.
FormObject Read(const std::string& text) { return ReadFormDescription({"form.json", text}); }

TEST(FormDescription, ReadsTheFormItsControlsAndTheirPropertiesInOrder) {
  // In the raw string the backslashes reach the reader unchanged, so it is the reader that must
  // decode \" and \t.
  const FormObject root = Read(R"({
    "name": "Main", "type": "SampleRoot",
    "caption": "Quote \" and tab \t",
    "client_width": -12,
    "font": {"name": "Tahoma", "height": -11},
    "controls": [
      {"name": "First", "type": "TButton", "enabled": true, "anchors": ["left", "bottom"]},
      {"name": "Second", "type": "TMemo", "lines": []}
    ]
  })");
  EXPECT_EQ(root.name, "Main");
  EXPECT_EQ(root.type_name, "SampleRoot");
  // The root's place is empty, though error messages show it as a single slash.
  EXPECT_EQ(root.place, "");
  // The name, type and controls are not properties. The four are caption, client_width and the two
  // members of font.
  ASSERT_EQ(root.properties.size(), 4u);
  EXPECT_EQ(root.properties[0].name, "caption");
  EXPECT_EQ(root.properties[0].value.kind, FormValue::Kind::kString);
  EXPECT_EQ(root.properties[0].value.text, "Quote \" and tab \t");
  EXPECT_EQ(root.properties[1].value.kind, FormValue::Kind::kInteger);
  EXPECT_EQ(root.properties[1].value.integer, -12);
  // A group is flattened: its members get dotted names, while their places keep the slashes of the
  // document's structure.
  EXPECT_EQ(root.properties[2].name, "font.name");
  EXPECT_EQ(root.properties[2].place, "/font/name");
  EXPECT_EQ(root.properties[3].name, "font.height");
  EXPECT_EQ(root.properties[3].value.integer, -11);
  // Comparing addresses shows that Find returns a pointer into the properties, not to a copy, so
  // it is valid only while the object lives.
  EXPECT_EQ(root.Find("font.height"), &root.properties[3]);
  // The group itself leaves no property behind, only its members.
  EXPECT_EQ(root.Find("font"), nullptr);

  // Fatal on a mismatch, because the indexing below would otherwise run past the end.
  ASSERT_EQ(root.children.size(), 2u);
  const FormObject& first = root.children[0];
  EXPECT_EQ(first.name, "First");
  EXPECT_EQ(first.type_name, "TButton");
  EXPECT_EQ(first.place, "/controls/0");
  ASSERT_EQ(first.properties.size(), 2u);
  EXPECT_EQ(first.properties[0].value.kind, FormValue::Kind::kBoolean);
  // Booleans share the integer field, with true stored as 1; the kind tells them apart.
  EXPECT_EQ(first.properties[0].value.integer, 1);
  EXPECT_EQ(first.properties[1].value.kind, FormValue::Kind::kStringList);
  EXPECT_THAT(first.properties[1].value.items, testing::ElementsAre("left", "bottom"));
  EXPECT_EQ(first.properties[1].place, "/controls/0/anchors");
  // An empty list has no item to show its type, and still counts as a list of strings.
  EXPECT_EQ(root.children[1].properties[0].value.kind, FormValue::Kind::kStringList);
  EXPECT_TRUE(root.children[1].properties[0].value.items.empty());
  EXPECT_TRUE(first.children.empty());
}

struct Malformed {
  const char* text;
  const char* message;
};
// Prints the text quoted and escaped, so a line break inside it does not split the failure
// message.
void PrintTo(const Malformed& m, std::ostream* os) { *os << testing::PrintToString(m.text); }

class FormDescriptionErrors : public testing::TestWithParam<Malformed> {};

TEST_P(FormDescriptionErrors, NameTheFileThePlaceAndTheFault) {
  try {
    Read(GetParam().text);
    // Reached only when malformed text was accepted without an exception.
    FAIL() << "read";
  } catch (const FormDescriptionError& e) {
    // The whole message is compared. For syntax errors that includes the JSON parser's own
    // wording, so a change there fails these rows.
    EXPECT_EQ(std::string(e.what()), GetParam().message);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, FormDescriptionErrors,
    testing::Values(
        Malformed{"",
                  "form.json: line 1, column 1: syntax error while parsing value - unexpected end of input; "
                  "expected '[', '{', or a literal"},
        Malformed{"{\"name\": \"A\",\n \"type\": }",
                  "form.json: line 2, column 10: syntax error while parsing value - unexpected '}'; expected '[', "
                  "'{', or a literal"},
        Malformed{"{\"name\": \"A\", \"type\": \"T\"} x",
                  "form.json: line 1, column 28: syntax error while parsing value - invalid literal; last read: "
                  "'\"T\"} x'; expected end of input"},
        Malformed{"[1]", "form.json: /: expected a group, found a list"},
        Malformed{"{\"type\": \"T\"}", "form.json: /: missing \"name\""},
        Malformed{"{\"name\": \"A\"}", "form.json: /: missing \"type\""},
        Malformed{"{\"name\": 1, \"type\": \"T\"}", "form.json: /name: expected a string, found an integer"},
        Malformed{"{\"name\": \"A\", \"type\": \"T\", \"x\": null}",
                  "form.json: /x: expected an integer, a boolean, a string or a list of strings, found null"},
        Malformed{"{\"name\": \"A\", \"type\": \"T\", \"lines\": [\"a\", 2]}",
                  "form.json: /lines/1: expected a string, found an integer"},
        Malformed{"{\"name\": \"A\", \"type\": \"T\", \"font\": {\"x\": {}}}",
                  "form.json: /font/x: a group inside a group"},
        Malformed{"{\"name\": \"A\", \"type\": \"T\", \"controls\": {}}",
                  "form.json: /controls: expected a list, found a group"},
        Malformed{"{\"name\": \"A\", \"type\": \"T\", \"controls\": [3]}",
                  "form.json: /controls/0: expected a group, found an integer"},
        Malformed{"{\"name\": \"A\", \"type\": \"T\", \"controls\": [{\"type\": \"TButton\"}]}",
                  "form.json: /controls/0: missing \"name\""},
        Malformed{"{\"name\": \"A\", \"type\": \"T\", \"controls\": [{\"name\": \"B\", \"type\": \"TButton\", "
                  "\"controls\": []}]}",
                  "form.json: /controls/0/controls: a control cannot hold other controls"},
        Malformed{"{\"name\": \"A\", \"type\": \"T\", \"big\": 18446744073709551615}",
                  "form.json: /big: integer too large"}));

}  // namespace
