// The stored-description reader, over well-formed and malformed texts.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "forms/form_description.h"

namespace {

using platform::FormDescriptionError;
using platform::ReadFormDescription;
using platform::FormObject;
using platform::FormValue;
using Kind = platform::FormValue::Kind;

TEST(FormDescription, ReadsEveryKindOfValueAndNestedObjects) {
  const FormObject root = ReadFormDescription(
      "// a comment before the root\n"
      "OBJECT Main: TMain  // keywords in any case\n"
      "  Caption = 'it''s '#9'tabbed'\n"
      "  Font.Height = -11\n"
      "  Count = 0\n"
      "  Color = kColorButtonFace\n"
      "  Anchors = [kAnchorLeft,  kAnchorBottom]\n"
      "  None = []\n"
      "  Lines.LineAt = (\n"
      "    ''\n"
      "    'two' 'three')\n"
      "  object Inner: TInner\n"
      "    object Deepest: TLeaf\n"
      "    End\n"
      "  end\n"
      "  object Second: TInner\n"
      "  end\n"
      "end\n"
      "// and after it\n");
  EXPECT_EQ(root.name, "Main");
  EXPECT_EQ(root.type_name, "TMain");
  ASSERT_EQ(root.properties.size(), 7u);

  const auto* caption = root.Find("Caption");
  ASSERT_NE(caption, nullptr);
  EXPECT_EQ(caption->value.kind, Kind::kString);
  EXPECT_EQ(caption->value.text, "it's \ttabbed");
  EXPECT_EQ(caption->line, 3);
  EXPECT_EQ(caption->column, 3);

  const auto* height = root.Find("Font.Height");
  ASSERT_NE(height, nullptr);
  EXPECT_EQ(height->value.kind, Kind::kInteger);
  EXPECT_EQ(height->value.integer, -11);
  EXPECT_EQ(root.Find("Count")->value.integer, 0);

  EXPECT_EQ(root.Find("Color")->value.kind, Kind::kIdentifier);
  EXPECT_EQ(root.Find("Color")->value.text, "kColorButtonFace");

  EXPECT_EQ(root.Find("Anchors")->value.kind, Kind::kSet);
  EXPECT_THAT(root.Find("Anchors")->value.items, testing::ElementsAre("kAnchorLeft", "kAnchorBottom"));
  EXPECT_EQ(root.Find("None")->value.kind, Kind::kSet);
  EXPECT_TRUE(root.Find("None")->value.items.empty());

  EXPECT_EQ(root.Find("Lines.LineAt")->value.kind, Kind::kStringList);
  EXPECT_THAT(root.Find("Lines.LineAt")->value.items, testing::ElementsAre("", "two", "three"));
  EXPECT_EQ(root.Find("Lines"), nullptr);

  ASSERT_EQ(root.children.size(), 2u);
  EXPECT_EQ(root.children[0].name, "Inner");
  EXPECT_EQ(root.children[0].line, 12);
  ASSERT_EQ(root.children[0].children.size(), 1u);
  EXPECT_EQ(root.children[0].children[0].type_name, "TLeaf");
  EXPECT_EQ(root.children[1].name, "Second");
}

struct Malformed {
  const char* text;
  const char* message;  // the whole message, place included
};

class FormDescriptionErrors : public testing::TestWithParam<Malformed> {};

TEST_P(FormDescriptionErrors, NameThePlaceAndTheFault) {
  try {
    ReadFormDescription(GetParam().text);
    FAIL() << "read without error: " << GetParam().text;
  } catch (const FormDescriptionError& e) {
    EXPECT_STREQ(e.what(), GetParam().message);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, FormDescriptionErrors,
    testing::Values(
        Malformed{"", "line 1, column 1: the description is empty; expected 'object'"},
        Malformed{"  // only a comment\n", "line 2, column 1: the description is empty; expected 'object'"},
        Malformed{"thing A: TA\nend", "line 1, column 1: expected 'object', found 'thing'"},
        Malformed{"object A TA\nend", "line 1, column 10: expected ':' after the object's name, found 'T'"},
        Malformed{"object A:\nend", "line 2, column 1: expected the object's class name, found 'end'"},
        Malformed{"object end: TA\nend", "line 1, column 8: expected the object's name, found 'end'"},
        Malformed{"object A: TA\n  Left = 1\n",
                  "line 3, column 1: missing 'end' of object 'A' (begun at line 1)"},
        Malformed{"object A: TA\n  Left 5\nend", "line 2, column 8: expected '=' after 'Left', found '5'"},
        Malformed{"object A: TA\n  Left =\nend", "line 3, column 1: expected a value, found 'end'"},
        Malformed{"object A: TA\n  Left = 1\n  Left = 2\nend", "line 3, column 3: property 'Left' is given twice"},
        Malformed{"object A: TA\n  Left = 12px\nend", "line 2, column 12: unexpected 'p' in a number"},
        Malformed{"object A: TA\n  Left = 99999999999999999999\nend",
                  "line 2, column 10: number 99999999999999999999 is out of range"},
        Malformed{"object A: TA\n  Left = -\nend", "line 2, column 11: expected a digit, found the end of the line"},
        Malformed{"object A: TA\n  Caption = 'abc\nend", "line 2, column 13: unterminated string"},
        Malformed{"object A: TA\n  Caption = #300\nend", "line 2, column 13: character code above 127"},
        Malformed{"object A: TA\n  Caption = #\nend",
                  "line 2, column 14: expected a character code after '#', found the end of the line"},
        Malformed{"object A: TA\n  Anchors = [kAnchorLeft kAnchorTop]\nend",
                  "line 2, column 21: expected ',' or ']' in a set, found 'a'"},
        Malformed{"object A: TA\n  Anchors = [kAnchorLeft,]\nend", "line 2, column 21: expected a set element, found ']'"},
        Malformed{"object A: TA\n  Lines = ('a' 5)\nend",
                  "line 2, column 16: expected a string or ')' in a list, found '5'"},
        Malformed{"object A: TA\n  Lines = ('a'", "line 2, column 15: expected a string or ')' in a list, found the end of the text"},
        Malformed{"object A: TA\n  Font. = 1\nend", "line 2, column 8: expected a name after '.', found ' '"},
        Malformed{"object A: TA\n  Left = @\nend", "line 2, column 10: expected a value, found '@'"},
        Malformed{"object A: TA\n  object B: TB\n  end\n  Left = 1\nend",
                  "line 4, column 3: property 'Left' after a child object; properties come first"},
        Malformed{"object A: TA\nend\nend", "line 3, column 1: unexpected text after the final 'end'"},
        Malformed{"object A: TA\n  Caption = 'x'\x01\nend",
                  "line 2, column 16: expected a property name, 'object' or 'end', found character code 1"}));

}  // namespace
