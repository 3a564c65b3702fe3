// The stored-description reader, over well-formed and malformed texts.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "forms/form_description.h"

namespace {

using platform::EReadError;
using platform::ReadFormDescription;
using platform::TFormObject;
using platform::TFormValue;
using Kind = platform::TFormValue::Kind;

TEST(FormDescription, ReadsEveryKindOfValueAndNestedObjects) {
  const TFormObject Root = ReadFormDescription(
      "// a comment before the root\n"
      "OBJECT Main: TMain  // keywords in any case\n"
      "  Caption = 'it''s '#9'tabbed'\n"
      "  Font.Height = -11\n"
      "  Count = 0\n"
      "  Color = clBtnFace\n"
      "  Anchors = [akLeft,  akBottom]\n"
      "  None = []\n"
      "  Lines.Strings = (\n"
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
  EXPECT_EQ(Root.Name, "Main");
  EXPECT_EQ(Root.ClassName, "TMain");
  ASSERT_EQ(Root.Properties.size(), 7u);

  const auto* Caption = Root.Find("Caption");
  ASSERT_NE(Caption, nullptr);
  EXPECT_EQ(Caption->Value.kind, Kind::String);
  EXPECT_EQ(Caption->Value.Text, "it's \ttabbed");
  EXPECT_EQ(Caption->Line, 3);
  EXPECT_EQ(Caption->Column, 3);

  const auto* Height = Root.Find("Font.Height");
  ASSERT_NE(Height, nullptr);
  EXPECT_EQ(Height->Value.kind, Kind::Integer);
  EXPECT_EQ(Height->Value.Integer, -11);
  EXPECT_EQ(Root.Find("Count")->Value.Integer, 0);

  EXPECT_EQ(Root.Find("Color")->Value.kind, Kind::Identifier);
  EXPECT_EQ(Root.Find("Color")->Value.Text, "clBtnFace");

  EXPECT_EQ(Root.Find("Anchors")->Value.kind, Kind::Set);
  EXPECT_THAT(Root.Find("Anchors")->Value.Items, testing::ElementsAre("akLeft", "akBottom"));
  EXPECT_EQ(Root.Find("None")->Value.kind, Kind::Set);
  EXPECT_TRUE(Root.Find("None")->Value.Items.empty());

  EXPECT_EQ(Root.Find("Lines.Strings")->Value.kind, Kind::StringList);
  EXPECT_THAT(Root.Find("Lines.Strings")->Value.Items, testing::ElementsAre("", "two", "three"));
  EXPECT_EQ(Root.Find("Lines"), nullptr);

  ASSERT_EQ(Root.Children.size(), 2u);
  EXPECT_EQ(Root.Children[0].Name, "Inner");
  EXPECT_EQ(Root.Children[0].Line, 12);
  ASSERT_EQ(Root.Children[0].Children.size(), 1u);
  EXPECT_EQ(Root.Children[0].Children[0].ClassName, "TLeaf");
  EXPECT_EQ(Root.Children[1].Name, "Second");
}

struct Malformed {
  const char* Text;
  const char* Message;  // the whole message, place included
};

class FormDescriptionErrors : public testing::TestWithParam<Malformed> {};

TEST_P(FormDescriptionErrors, NameThePlaceAndTheFault) {
  try {
    ReadFormDescription(GetParam().Text);
    FAIL() << "read without error: " << GetParam().Text;
  } catch (const EReadError& E) {
    EXPECT_STREQ(E.what(), GetParam().Message);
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
        Malformed{"object A: TA\n  Anchors = [akLeft akTop]\nend",
                  "line 2, column 21: expected ',' or ']' in a set, found 'a'"},
        Malformed{"object A: TA\n  Anchors = [akLeft,]\nend", "line 2, column 21: expected a set element, found ']'"},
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
