// The text model of the memo that a backend draws itself: the user's edits
// and moves, the single level of undo, the program's appends, character
// indexes in the edit control's convention, and the measures the view keeps
// per line (each line measured once, when it comes or changes).
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "forms/memo_text.h"

namespace {

using forms::MemoText;
using forms::TextPos;
using Move = MemoText::CaretMove;

// A text with its caret and anchor drawn in: '|' the caret, '^' the anchor
// (where it differs from the caret), "\n" the line break.
MemoText Parse(const std::wstring& drawn) {
  // The marks are never copied into the text, and `at` holds the position of the next real
  // character. So "a^b\n|c" gives the text "ab\nc" with the anchor at {0, 1} and the caret at {1,
  // 0}.
  std::wstring text;
  TextPos caret, anchor, at;
  bool has_anchor = false;
  for (wchar_t c : drawn) {
    // A mark leaves `at` unmoved, so the character after it still gets the column it has in the
    // unmarked text.
    if (c == L'|') caret = at;
    else if (c == L'^') anchor = at, has_anchor = true;
    else {
      text += c;
      at = c == L'\n' ? TextPos{at.line + 1, 0} : TextPos{at.line, at.column + 1};
    }
  }
  // The text goes in before the selection, because the positions refer to its lines. Setting it
  // through SetText also leaves a model that is unmodified and has nothing to undo, which the undo
  // tests rely on.
  MemoText model;
  model.SetText(text);
  // Without a '^' both ends get the caret's position, so nothing is selected.
  model.Select(has_anchor ? anchor : caret, caret);
  return model;
}

// The reverse of Parse, so a test can compare text, caret and anchor as one string. The anchor is
// drawn only where it differs from the caret, as Parse expects it.
std::wstring Drawn(const MemoText& model) {
  std::wstring out;
  for (int l = 0; l < model.LineCount(); ++l) {
    if (l) out += L'\n';
    const std::wstring& line = model.Line(l);
    // The loop runs one step past the last character, so a mark at a line's end or in an empty
    // line is drawn too.
    for (int c = 0; c <= static_cast<int>(line.size()); ++c) {
      if (model.Anchor() != model.Caret() && model.Anchor() == TextPos{l, c}) out += L'^';
      if (model.Caret() == TextPos{l, c}) out += L'|';
      if (c < static_cast<int>(line.size())) out += line[static_cast<std::size_t>(c)];
    }
  }
  return out;
}

// Both strings use Parse's notation. The name becomes part of the test's name, so it must be
// unique in its suite and made of characters that gtest accepts there.
struct EditCase {
  const char* name;
  std::wstring before;
  std::function<void(MemoText&)> edit;
  std::wstring after;
};
// gtest finds this by argument lookup and shows the case's name in its messages. Without it the
// struct would be printed as raw bytes.
void PrintTo(const EditCase& c, std::ostream* out) { *out << c.name; }

class MemoTextEditTest : public testing::TestWithParam<EditCase> {};

TEST_P(MemoTextEditTest, GivesTheTextCaretAndSelection) {
  const EditCase& c = GetParam();
  MemoText model = Parse(c.before);
  c.edit(model);
  EXPECT_EQ(Drawn(model), c.after);
}

// The text is captured by value because the lambda is kept in an EditCase long after this call has
// returned.
auto Type(std::wstring text) {
  return [text](MemoText& m) { m.Insert(text); };
}
// The move runs `times` times on the same model, so a case can check that a second step starts
// rightly from where the first ended. With `extend` the anchor stays and the selection grows.
auto Moving(Move how, bool extend = false, int times = 1) {
  return [=](MemoText& m) {
    for (int i = 0; i < times; ++i) m.Move(how, extend);
  };
}

// A character outside the basic plane, as UTF-16 holds it (on every system).
const std::wstring kPair = {wchar_t(0xD83D), wchar_t(0xDE00)};

// In PasteLinesWithEveryBreak the breaks "\r\n", "\n" and "\r" each count as one, giving four
// lines. WordRightStopsAtEachWordsStart goes from column 0 to 4 and then to 8, past the tab. A
// surrogate pair fills two columns but is one step: from column 1, right goes to column 3.
INSTANTIATE_TEST_SUITE_P(
    Cases, MemoTextEditTest,
    testing::Values(
        // Typing and pasting
        EditCase{"TypeInTheMiddle", L"ab|c", Type(L"x"), L"abx|c"},
        EditCase{"TypeReplacesTheSelection", L"a^bc|d", Type(L"X"), L"aX|d"},
        EditCase{"TypeOverABackwardSelection", L"a|bc^d", Type(L"X"), L"aX|d"},
        EditCase{"PasteLinesWithEveryBreak", L"ab|c", Type(L"1\r\n2\n3\r4"), L"ab1\n2\n3\n4|c"},
        EditCase{"EnterSplitsTheLine", L"ab|cd", Type(L"\r"), L"ab\n|cd"},
        EditCase{"ReplaceASelectionOverLines", L"a^b\ncd\ne|f", Type(L"-"), L"a-|f"},
        // Deleting
        EditCase{"BackspaceJoinsWithTheLineBefore", L"ab\n|cd", [](MemoText& m) { m.DeleteBackward(); }, L"ab|cd"},
        EditCase{"DeleteJoinsWithTheLineAfter", L"ab|\ncd", [](MemoText& m) { m.DeleteForward(); }, L"ab|cd"},
        EditCase{"BackspaceAtTheStartDoesNothing", L"|ab", [](MemoText& m) { m.DeleteBackward(); }, L"|ab"},
        EditCase{"DeleteAtTheEndDoesNothing", L"ab\n|", [](MemoText& m) { m.DeleteForward(); }, L"ab\n|"},
        EditCase{"BackspaceTakesTheSelection", L"a^bc|d", [](MemoText& m) { m.DeleteBackward(); }, L"a|d"},
        EditCase{"DeleteTakesTheSelection", L"a|b\nc^d", [](MemoText& m) { m.DeleteForward(); }, L"a|d"},
        // Moving
        EditCase{"LeftEndsASelectionAtItsStart", L"a^bc|d", Moving(Move::kCharLeft), L"a|bcd"},
        EditCase{"RightEndsASelectionAtItsEnd", L"a|bc^d", Moving(Move::kCharRight), L"abc|d"},
        EditCase{"RightAtALineEndGoesToTheNextLine", L"ab|\ncd", Moving(Move::kCharRight), L"ab\n|cd"},
        EditCase{"LeftAtALineStartGoesToTheLineBefore", L"ab\n|cd", Moving(Move::kCharLeft), L"ab|\ncd"},
        EditCase{"ShiftLeftSelectsTheLineBreak", L"ab\n|cd", Moving(Move::kCharLeft, true), L"ab|\n^cd"},
        EditCase{"ShiftRightTwiceFromASelection", L"a^b|cd", Moving(Move::kCharRight, true, 2), L"a^bcd|"},
        EditCase{"WordRightStopsAtEachWordsStart", L"|one two\tthree", Moving(Move::kWordRight, false, 2),
                 L"one two\t|three"},
        EditCase{"WordRightAtALineEndGoesOn", L"one|\ntwo", Moving(Move::kWordRight), L"one\n|two"},
        EditCase{"WordLeftFromInsideAWord", L"one tw|o", Moving(Move::kWordLeft), L"one |two"},
        EditCase{"WordLeftOverSpaces", L"one  |two", Moving(Move::kWordLeft), L"|one  two"},
        EditCase{"ShiftEndSelectsToTheLineEnd", L"o|ne\ntwo", Moving(Move::kLineEnd, true), L"o^ne|\ntwo"},
        EditCase{"HomeGoesToTheLineStart", L"one\ntw|o", Moving(Move::kLineStart), L"one\n|two"},
        EditCase{"CtrlEndGoesToTheTextEnd", L"|a\nb", Moving(Move::kTextEnd), L"a\nb|"},
        EditCase{"CtrlShiftHomeSelectsToTheStart", L"a\nb|", Moving(Move::kTextStart, true), L"|a\nb^"},
        EditCase{"SelectAll", L"a|b\nc", [](MemoText& m) { m.SelectAll(); }, L"^ab\nc|"},
        EditCase{"RightStepsOverASurrogatePair", L"a|" + kPair + L"b", Moving(Move::kCharRight), L"a" + kPair + L"|b"},
        EditCase{"LeftStepsOverASurrogatePair", L"a" + kPair + L"|b", Moving(Move::kCharLeft), L"a|" + kPair + L"b"},
        EditCase{"BackspaceTakesASurrogatePair", L"a" + kPair + L"|b", [](MemoText& m) { m.DeleteBackward(); }, L"a|b"},
        EditCase{"NoPlaceInsideASurrogatePair", L"|a" + kPair + L"b",
                 [](MemoText& m) {
                   // The pair fills columns 1 and 2, so column 2 lies between its halves. Both
                   // ends are moved back to column 1, the pair's start.
                   m.Select({0, 2}, {0, 2});
                 },
                 L"a|" + kPair + L"b"},
        EditCase{"SelectWordInsideAWord", L"one tw|o three", [](MemoText& m) { m.SelectWord(m.Caret()); },
                 L"one ^two| three"},
        EditCase{"SelectWordOnSpaces", L"one |  two", [](MemoText& m) { m.SelectWord(m.Caret()); }, L"one^   |two"},
        EditCase{"SelectWordAtTheLineEnd", L"one two|\nx", [](MemoText& m) { m.SelectWord(m.Caret()); },
                 L"one ^two|\nx"},
        EditCase{"MoveToIsClampedToTheText", L"|ab\nc",
                 [](MemoText& m) {
                   m.MoveTo({7, 9}, true);
                 },
                 L"^ab\nc|"}),
    [](const testing::TestParamInfo<EditCase>& param_info) { return std::string(param_info.param.name); });

TEST(MemoTextTest, SelectedTextBreaksItsLinesWithCrLf) {
  // The selection runs from {0, 1} to {2, 2} across an empty line, which must still give its own
  // break: two in a row.
  MemoText model = Parse(L"a^b\n\ncd|e");
  EXPECT_EQ(model.SelectedText(), L"b\r\n\r\ncd");
  EXPECT_EQ(model.Text(), L"ab\r\n\r\ncde");
}

// Indexes as the edit control counts them: "ab\r\n\r\ncde".
TEST(MemoTextTest, CharacterIndexesCountALineBreakAsTwo) {
  // The lines hold 2, 0 and 3 characters, and the two breaks count two each: 2 + 2 + 0 + 2 + 3 =
  // 9.
  MemoText model = Parse(L"ab\n\ncd|e");
  EXPECT_EQ(model.Length(), 9u);
  EXPECT_EQ(model.LineIndex(0), 0u);
  // Each start is the one before plus that line's length and its break: 0 + 2 + 2 = 4, then 4 + 0
  // + 2 = 6.
  EXPECT_EQ(model.LineIndex(1), 4u);
  EXPECT_EQ(model.LineIndex(2), 6u);
  const std::pair<std::size_t, int> line_of_index[] = {{0, 0}, {2, 0}, {3, 0}, {4, 1}, {5, 1}, {6, 2}, {9, 2}, {50, 2}};
  for (auto [index, line] : line_of_index) EXPECT_EQ(model.LineFromIndex(index), line) << "index " << index;
  EXPECT_EQ(model.PosOf(3), (TextPos{0, 2})) << "inside a line break: the line's end";
  EXPECT_EQ(model.PosOf(7), (TextPos{2, 1}));
  EXPECT_EQ(model.PosOf(50), (TextPos{2, 3})) << "past the text: its end";
  EXPECT_EQ(model.IndexOf(model.Caret()), 8u);
  EXPECT_EQ(model.IndexOf({1, 5}), 4u) << "a column past the line's end: the line's end";
}

// A user's edit renumbers the lines after it; appends number theirs.
TEST(MemoTextTest, IndexesFollowEditsAndAppends) {
  MemoText model;
  model.Append(L"one\ntwo\nthree\n");
  // An append leaves the caret at the text's end, so it must be moved to edit in the middle. {1,
  // 3} is the end of "two".
  model.MoveTo({1, 3}, false);
  // This lengthens one line and adds another, so "three" moves from index 10 to 24. A start kept
  // from before the edit would fail the loop below.
  model.Insert(L"-2\r\nand a half");
  model.Append(L"four\n");
  const std::wstring text = model.Text();
  EXPECT_EQ(text, L"one\r\ntwo-2\r\nand a half\r\nthree\r\nfour\r\n");
  // The expected starts are summed here from the line lengths alone, not taken from the model. The
  // last line is empty and starts exactly at the text's length, where substr is still valid and
  // gives an empty string.
  std::size_t start = 0;
  for (int l = 0; l < model.LineCount(); ++l) {
    EXPECT_EQ(model.LineIndex(l), start) << "line " << l;
    EXPECT_EQ(text.substr(start, model.Line(l).size()), model.Line(l));
    start += model.Line(l).size() + 2;
  }
  EXPECT_EQ(model.Length(), text.size());
}

TEST(MemoTextTest, AppendEndsEveryLineAndPutsTheCaretAtTheEnd) {
  MemoText model;
  model.Append(L"a\nb\n");
  EXPECT_EQ(model.Text(), L"a\r\nb\r\n");
  EXPECT_EQ(model.LineCount(), 3);
  EXPECT_EQ(Drawn(model), L"a\nb\n|");
  EXPECT_FALSE(model.Modified());
  EXPECT_FALSE(model.CanUndo());
}

// Typed after the final break: a line of its own, ended before the new
// lines; typed elsewhere, the last line is still empty and nothing is added.
TEST(MemoTextTest, AppendAfterTheUsersTyping) {
  // The caret is on the empty line after the final break, so the typing turns that line into one
  // without a break of its own.
  MemoText model = Parse(L"a\n|");
  model.Insert(L"t");
  model.Insert(L"yped");
  model.Append(L"b\n");
  EXPECT_EQ(model.Text(), L"a\r\ntyped\r\nb\r\n");
  EXPECT_FALSE(model.CanUndo()) << "the program's lines leave nothing the user could undo";
  EXPECT_TRUE(model.Modified()) << "the user's change is still one";

  model.MoveTo({0, 1}, false);
  model.Insert(L"!");
  model.Append(L"c\n");
  EXPECT_EQ(model.Text(), L"a!\r\ntyped\r\nb\r\nc\r\n");
  EXPECT_EQ(Drawn(model), L"a!\ntyped\nb\nc\n|");
}

// Where the edit removed text, `after_undo` shows that text between '^' and '|'. Where it only
// added text, a lone caret is left.
struct UndoCase {
  const char* name;
  std::wstring before;
  std::function<void(MemoText&)> edit;
  std::wstring after_undo;  // with the restored text selected
};
void PrintTo(const UndoCase& c, std::ostream* out) { *out << c.name; }

class MemoTextUndoTest : public testing::TestWithParam<UndoCase> {};

// Undo takes back the whole of the last edit, typing on counted as one, and
// undoing again puts it back.
TEST_P(MemoTextUndoTest, TakesBackTheLastEditAndRedoesIt) {
  const UndoCase& c = GetParam();
  MemoText model = Parse(c.before);
  EXPECT_FALSE(model.CanUndo());
  c.edit(model);
  // Kept to compare after the second undo. Only the text is compared there, so the caret and
  // selection after a redo are not checked.
  const std::wstring edited = model.Text();
  ASSERT_TRUE(model.CanUndo());
  model.Undo();
  EXPECT_EQ(Drawn(model), c.after_undo);
  // Undoing counts as a change too: the text is back as it was, but the model stays modified.
  EXPECT_TRUE(model.Modified());
  ASSERT_TRUE(model.CanUndo());
  model.Undo();
  EXPECT_EQ(model.Text(), edited);
}

// TypingOverASelection turns "a^bc|d" into "aX|d". One undo must both take out the "X" and put
// back "bc", as the removal and the typing are one edit.
INSTANTIATE_TEST_SUITE_P(
    Cases, MemoTextUndoTest,
    testing::Values(UndoCase{"TypingOn", L"ab|",
                             [](MemoText& m) {
                               // Each Insert starts where the one before ended, so all four are
                               // undone together. The line break among them does not end the run.
                               for (const wchar_t* c : {L"c", L"d", L"\r", L"e"}) m.Insert(c);
                             },
                             L"ab|"},
                    UndoCase{"TypingAndBackspacingIt", L"ab|",
                             [](MemoText& m) {
                               // The backspaces take away "z" and "y", which this same run typed.
                               // Undo therefore removes the remaining "x" and does not bring the
                               // others back.
                               m.Insert(L"xyz");
                               m.DeleteBackward();
                               m.DeleteBackward();
                             },
                             L"ab|"},
                    UndoCase{"BackspacingOn", L"abcd|e",
                             [](MemoText& m) {
                               // The characters go in the order d, c, b, yet undo must restore
                               // them as "bcd", with the caret behind them as before.
                               for (int i = 0; i < 3; ++i) m.DeleteBackward();
                             },
                             L"a^bcd|e"},
                    UndoCase{"DeletingOn", L"a|b\ncd",
                             [](MemoText& m) {
                               // The first delete takes "b" and the second the line break, joining
                               // the lines to "acd". The restored selection spans both, from {0,
                               // 1} to {1, 0}.
                               for (int i = 0; i < 2; ++i) m.DeleteForward();
                             },
                             L"a^b\n|cd"},
                    UndoCase{"TypingOverASelection", L"a^bc|d", [](MemoText& m) { m.Insert(L"X"); }, L"a^bc|d"},
                    UndoCase{"OnlyTheLastOfTwoPlaces", L"|ab",
                             [](MemoText& m) {
                               // The caret move between the two inserts ends the first run, so
                               // undo takes back "2" and leaves "1".
                               m.Insert(L"1");
                               m.Move(Move::kTextEnd, false);
                               m.Insert(L"2");
                             },
                             L"1ab|"},
                    UndoCase{"AnUndoableReplace", L"a|b", [](MemoText& m) { m.ReplaceSelection(L"\r\nnew", true); },
                             L"a|b"}),
    [](const testing::TestParamInfo<UndoCase>& param_info) { return std::string(param_info.param.name); });

TEST(MemoTextTest, WhatLeavesNothingToUndo) {
  // ReplaceSelection with false belongs here. With true it can be undone, as the case
  // AnUndoableReplace shows.
  const std::function<void(MemoText&)> ways[] = {
      [](MemoText& m) { m.Append(L"line\n"); },
      [](MemoText& m) { m.ReplaceSelection(L"x", false); },
      [](MemoText& m) { m.SetText(L"new"); },
      [](MemoText& m) { m.EmptyUndo(); },
  };
  for (const auto& way : ways) {
    // Each way gets a new model with typing that can be undone, so the check after it shows that
    // this way cleared it.
    MemoText model;
    model.Insert(L"typed");
    ASSERT_TRUE(model.CanUndo());
    way(model);
    EXPECT_FALSE(model.CanUndo());
    const std::wstring text = model.Text();
    model.Undo();
    EXPECT_EQ(model.Text(), text) << "an undo with nothing to undo changed the text";
  }
}

TEST(MemoTextTest, SetTextStartsOver) {
  MemoText model = Parse(L"old|");
  // The typing makes the model modified and undoable first. Otherwise the two checks for false
  // below would hold even if SetText reset nothing.
  model.Insert(L"er");
  model.SetText(L"a\r\nb\nc");
  // The caret goes to the start of the new text, whereas an append puts it at the end.
  EXPECT_EQ(Drawn(model), L"|a\nb\nc");
  EXPECT_FALSE(model.Modified());
  EXPECT_FALSE(model.CanUndo());
}

// The view's measure: each line measured once when it comes or changes, the
// widest kept, and rows counted for wrapping.
class MemoTextMeasureTest : public testing::Test {
 protected:
  void SetUp() override {
    // A made-up measure with easy numbers: 10 wide per character, and one row plus one for each
    // full four characters. So 2 characters take 1 row, 6 take 2 and 10 take 3, and an empty line
    // still takes one.
    model_.SetMeasure([this](std::wstring_view line) {
      ++measured_;
      return forms::LineMeasure{10 * static_cast<int>(line.size()), 1 + static_cast<int>(line.size()) / 4};
    });
  }
  MemoText model_;
  int measured_ = 0;
};

TEST_F(MemoTextMeasureTest, AnAppendMeasuresOnlyItsLines) {
  std::wstring lines;
  for (int i = 0; i < 1000; ++i) lines += L"line " + std::to_wstring(i) + L"\n";
  model_.Append(lines);
  // The first append has measured its thousand lines, so the count restarts to cover the second
  // append alone.
  measured_ = 0;
  model_.Append(L"a somewhat longer line\nb\n");
  EXPECT_LE(measured_, 3) << "the two new lines and the empty last one";
  EXPECT_EQ(model_.Widest(), 220);
  // The last three lines are the long one, "b" and the empty line after the final break.
  EXPECT_EQ(model_.Measure(model_.LineCount() - 3).width, 220);
}

TEST_F(MemoTextMeasureTest, TheWidestFallsBackWhenItsLineGoes) {
  model_.Append(L"12345\n1234567\n123\n");
  ASSERT_EQ(model_.Widest(), 70);
  model_.Select({1, 0}, {2, 0});
  model_.DeleteForward();
  EXPECT_EQ(model_.Text(), L"12345\r\n123\r\n");
  // With the line of 70 gone, the widest must be found among those left, which are 50, 30 and 0
  // wide.
  EXPECT_EQ(model_.Widest(), 50);
  model_.Undo();
  EXPECT_EQ(model_.Widest(), 70);
}

TEST_F(MemoTextMeasureTest, RowsFollowTheLinesBeforeThem) {
  model_.Append(L"abcdefghij\nab\nabcdef\n");  // 3, 1, 2 rows, and the empty line's 1
  EXPECT_EQ(model_.RowCount(), 7);
  // Running sums of the rows before each line: 0, 3, 3 + 1 = 4, 4 + 2 = 6.
  const int first_rows[] = {0, 3, 4, 6};
  for (int l = 0; l < 4; ++l) EXPECT_EQ(model_.FirstRowOf(l), first_rows[l]) << "line " << l;
  const int line_of_row[] = {0, 0, 0, 1, 2, 2, 3};
  for (int r = 0; r < 7; ++r) EXPECT_EQ(model_.LineOfRow(r), line_of_row[r]) << "row " << r;
  model_.MoveTo({1, 2}, false);
  model_.Insert(L"cdefgh");  // line 1 now 8 characters: 3 rows
  EXPECT_EQ(model_.FirstRowOf(2), 6);
  EXPECT_EQ(model_.RowCount(), 9);
  // A new measure (a new width) measures every line again.
  model_.SetMeasure([](std::wstring_view) { return forms::LineMeasure{1, 2}; });
  // Four lines, the empty last one included, at 2 rows each.
  EXPECT_EQ(model_.RowCount(), 8);
  EXPECT_EQ(model_.Widest(), 1);
}

}  // namespace
