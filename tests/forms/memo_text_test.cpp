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

using platform::TMemoText;
using platform::TTextPos;
using Move = TMemoText::TMove;

// A text with its caret and anchor drawn in: '|' the caret, '^' the anchor
// (where it differs from the caret), "\n" the line break.
TMemoText Parse(const std::wstring& Drawn) {
  std::wstring Text;
  TTextPos Caret, Anchor, At;
  bool HasAnchor = false;
  for (wchar_t C : Drawn) {
    if (C == L'|') Caret = At;
    else if (C == L'^') Anchor = At, HasAnchor = true;
    else {
      Text += C;
      At = C == L'\n' ? TTextPos{At.Line + 1, 0} : TTextPos{At.Line, At.Column + 1};
    }
  }
  TMemoText Model;
  Model.SetText(Text);
  Model.Select(HasAnchor ? Anchor : Caret, Caret);
  return Model;
}

std::wstring Drawn(const TMemoText& Model) {
  std::wstring Out;
  for (int L = 0; L < Model.LineCount(); ++L) {
    if (L) Out += L'\n';
    const std::wstring& Line = Model.Line(L);
    for (int C = 0; C <= static_cast<int>(Line.size()); ++C) {
      if (Model.Anchor() != Model.Caret() && Model.Anchor() == TTextPos{L, C}) Out += L'^';
      if (Model.Caret() == TTextPos{L, C}) Out += L'|';
      if (C < static_cast<int>(Line.size())) Out += Line[static_cast<std::size_t>(C)];
    }
  }
  return Out;
}

struct EditCase {
  const char* Name;
  std::wstring Before;
  std::function<void(TMemoText&)> Do;
  std::wstring After;
};
void PrintTo(const EditCase& C, std::ostream* Out) { *Out << C.Name; }

class MemoTextEditTest : public testing::TestWithParam<EditCase> {};

TEST_P(MemoTextEditTest, GivesTheTextCaretAndSelection) {
  const EditCase& C = GetParam();
  TMemoText Model = Parse(C.Before);
  C.Do(Model);
  EXPECT_EQ(Drawn(Model), C.After);
}

auto Type(std::wstring Text) {
  return [Text](TMemoText& M) { M.Insert(Text); };
}
auto Moving(Move How, bool Extend = false, int Times = 1) {
  return [=](TMemoText& M) {
    for (int I = 0; I < Times; ++I) M.Move(How, Extend);
  };
}

// A character outside the basic plane, as UTF-16 holds it (on every system).
const std::wstring kPair = {wchar_t(0xD83D), wchar_t(0xDE00)};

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
        EditCase{"BackspaceJoinsWithTheLineBefore", L"ab\n|cd", [](TMemoText& M) { M.DeleteBackward(); }, L"ab|cd"},
        EditCase{"DeleteJoinsWithTheLineAfter", L"ab|\ncd", [](TMemoText& M) { M.DeleteForward(); }, L"ab|cd"},
        EditCase{"BackspaceAtTheStartDoesNothing", L"|ab", [](TMemoText& M) { M.DeleteBackward(); }, L"|ab"},
        EditCase{"DeleteAtTheEndDoesNothing", L"ab\n|", [](TMemoText& M) { M.DeleteForward(); }, L"ab\n|"},
        EditCase{"BackspaceTakesTheSelection", L"a^bc|d", [](TMemoText& M) { M.DeleteBackward(); }, L"a|d"},
        EditCase{"DeleteTakesTheSelection", L"a|b\nc^d", [](TMemoText& M) { M.DeleteForward(); }, L"a|d"},
        // Moving
        EditCase{"LeftEndsASelectionAtItsStart", L"a^bc|d", Moving(Move::CharLeft), L"a|bcd"},
        EditCase{"RightEndsASelectionAtItsEnd", L"a|bc^d", Moving(Move::CharRight), L"abc|d"},
        EditCase{"RightAtALineEndGoesToTheNextLine", L"ab|\ncd", Moving(Move::CharRight), L"ab\n|cd"},
        EditCase{"LeftAtALineStartGoesToTheLineBefore", L"ab\n|cd", Moving(Move::CharLeft), L"ab|\ncd"},
        EditCase{"ShiftLeftSelectsTheLineBreak", L"ab\n|cd", Moving(Move::CharLeft, true), L"ab|\n^cd"},
        EditCase{"ShiftRightTwiceFromASelection", L"a^b|cd", Moving(Move::CharRight, true, 2), L"a^bcd|"},
        EditCase{"WordRightStopsAtEachWordsStart", L"|one two\tthree", Moving(Move::WordRight, false, 2),
                 L"one two\t|three"},
        EditCase{"WordRightAtALineEndGoesOn", L"one|\ntwo", Moving(Move::WordRight), L"one\n|two"},
        EditCase{"WordLeftFromInsideAWord", L"one tw|o", Moving(Move::WordLeft), L"one |two"},
        EditCase{"WordLeftOverSpaces", L"one  |two", Moving(Move::WordLeft), L"|one  two"},
        EditCase{"ShiftEndSelectsToTheLineEnd", L"o|ne\ntwo", Moving(Move::LineEnd, true), L"o^ne|\ntwo"},
        EditCase{"HomeGoesToTheLineStart", L"one\ntw|o", Moving(Move::LineStart), L"one\n|two"},
        EditCase{"CtrlEndGoesToTheTextEnd", L"|a\nb", Moving(Move::TextEnd), L"a\nb|"},
        EditCase{"CtrlShiftHomeSelectsToTheStart", L"a\nb|", Moving(Move::TextStart, true), L"|a\nb^"},
        EditCase{"SelectAll", L"a|b\nc", [](TMemoText& M) { M.SelectAll(); }, L"^ab\nc|"},
        EditCase{"RightStepsOverASurrogatePair", L"a|" + kPair + L"b", Moving(Move::CharRight), L"a" + kPair + L"|b"},
        EditCase{"LeftStepsOverASurrogatePair", L"a" + kPair + L"|b", Moving(Move::CharLeft), L"a|" + kPair + L"b"},
        EditCase{"BackspaceTakesASurrogatePair", L"a" + kPair + L"|b", [](TMemoText& M) { M.DeleteBackward(); },
                 L"a|b"},
        EditCase{"NoPlaceInsideASurrogatePair", L"|a" + kPair + L"b", [](TMemoText& M) { M.Select({0, 2}, {0, 2}); },
                 L"a|" + kPair + L"b"},
        EditCase{"SelectWordInsideAWord", L"one tw|o three", [](TMemoText& M) { M.SelectWord(M.Caret()); },
                 L"one ^two| three"},
        EditCase{"SelectWordOnSpaces", L"one |  two", [](TMemoText& M) { M.SelectWord(M.Caret()); },
                 L"one^   |two"},
        EditCase{"SelectWordAtTheLineEnd", L"one two|\nx", [](TMemoText& M) { M.SelectWord(M.Caret()); },
                 L"one ^two|\nx"},
        EditCase{"MoveToIsClampedToTheText", L"|ab\nc", [](TMemoText& M) { M.MoveTo({7, 9}, true); }, L"^ab\nc|"}),
    [](const testing::TestParamInfo<EditCase>& Info) { return std::string(Info.param.Name); });

TEST(MemoTextTest, SelectedTextBreaksItsLinesWithCrLf) {
  TMemoText Model = Parse(L"a^b\n\ncd|e");
  EXPECT_EQ(Model.SelectedText(), L"b\r\n\r\ncd");
  EXPECT_EQ(Model.Text(), L"ab\r\n\r\ncde");
}

// Indexes as the edit control counts them: "ab\r\n\r\ncde".
TEST(MemoTextTest, CharacterIndexesCountALineBreakAsTwo) {
  TMemoText Model = Parse(L"ab\n\ncd|e");
  EXPECT_EQ(Model.Length(), 9u);
  EXPECT_EQ(Model.LineIndex(0), 0u);
  EXPECT_EQ(Model.LineIndex(1), 4u);
  EXPECT_EQ(Model.LineIndex(2), 6u);
  const std::pair<std::size_t, int> LineOfIndex[] = {{0, 0}, {2, 0}, {3, 0}, {4, 1}, {5, 1}, {6, 2}, {9, 2}, {50, 2}};
  for (auto [Index, Line] : LineOfIndex) EXPECT_EQ(Model.LineFromIndex(Index), Line) << "index " << Index;
  EXPECT_EQ(Model.PosOf(3), (TTextPos{0, 2})) << "inside a line break: the line's end";
  EXPECT_EQ(Model.PosOf(7), (TTextPos{2, 1}));
  EXPECT_EQ(Model.PosOf(50), (TTextPos{2, 3})) << "past the text: its end";
  EXPECT_EQ(Model.IndexOf(Model.Caret()), 8u);
  EXPECT_EQ(Model.IndexOf({1, 5}), 4u) << "a column past the line's end: the line's end";
}

// A user's edit renumbers the lines after it; appends number theirs.
TEST(MemoTextTest, IndexesFollowEditsAndAppends) {
  TMemoText Model;
  Model.Append(L"one\ntwo\nthree\n");
  Model.MoveTo({1, 3}, false);
  Model.Insert(L"-2\r\nand a half");
  Model.Append(L"four\n");
  const std::wstring Text = Model.Text();
  EXPECT_EQ(Text, L"one\r\ntwo-2\r\nand a half\r\nthree\r\nfour\r\n");
  std::size_t Start = 0;
  for (int L = 0; L < Model.LineCount(); ++L) {
    EXPECT_EQ(Model.LineIndex(L), Start) << "line " << L;
    EXPECT_EQ(Text.substr(Start, Model.Line(L).size()), Model.Line(L));
    Start += Model.Line(L).size() + 2;
  }
  EXPECT_EQ(Model.Length(), Text.size());
}

TEST(MemoTextTest, AppendEndsEveryLineAndPutsTheCaretAtTheEnd) {
  TMemoText Model;
  Model.Append(L"a\nb\n");
  EXPECT_EQ(Model.Text(), L"a\r\nb\r\n");
  EXPECT_EQ(Model.LineCount(), 3);
  EXPECT_EQ(Drawn(Model), L"a\nb\n|");
  EXPECT_FALSE(Model.Modified());
  EXPECT_FALSE(Model.CanUndo());
}

// Typed after the final break: a line of its own, ended before the new
// lines; typed elsewhere, the last line is still empty and nothing is added.
TEST(MemoTextTest, AppendAfterTheUsersTyping) {
  TMemoText Model = Parse(L"a\n|");
  Model.Insert(L"t");
  Model.Insert(L"yped");
  Model.Append(L"b\n");
  EXPECT_EQ(Model.Text(), L"a\r\ntyped\r\nb\r\n");
  EXPECT_FALSE(Model.CanUndo()) << "the program's lines leave nothing the user could undo";
  EXPECT_TRUE(Model.Modified()) << "the user's change is still one";

  Model.MoveTo({0, 1}, false);
  Model.Insert(L"!");
  Model.Append(L"c\n");
  EXPECT_EQ(Model.Text(), L"a!\r\ntyped\r\nb\r\nc\r\n");
  EXPECT_EQ(Drawn(Model), L"a!\ntyped\nb\nc\n|");
}

struct UndoCase {
  const char* Name;
  std::wstring Before;
  std::function<void(TMemoText&)> Edit;
  std::wstring AfterUndo;  // with the restored text selected
};
void PrintTo(const UndoCase& C, std::ostream* Out) { *Out << C.Name; }

class MemoTextUndoTest : public testing::TestWithParam<UndoCase> {};

// Undo takes back the whole of the last edit, typing on counted as one, and
// undoing again puts it back.
TEST_P(MemoTextUndoTest, TakesBackTheLastEditAndRedoesIt) {
  const UndoCase& C = GetParam();
  TMemoText Model = Parse(C.Before);
  EXPECT_FALSE(Model.CanUndo());
  C.Edit(Model);
  const std::wstring Edited = Model.Text();
  ASSERT_TRUE(Model.CanUndo());
  Model.Undo();
  EXPECT_EQ(Drawn(Model), C.AfterUndo);
  EXPECT_TRUE(Model.Modified());
  ASSERT_TRUE(Model.CanUndo());
  Model.Undo();
  EXPECT_EQ(Model.Text(), Edited);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MemoTextUndoTest,
    testing::Values(
        UndoCase{"TypingOn", L"ab|",
                 [](TMemoText& M) {
                   for (const wchar_t* C : {L"c", L"d", L"\r", L"e"}) M.Insert(C);
                 },
                 L"ab|"},
        UndoCase{"TypingAndBackspacingIt", L"ab|",
                 [](TMemoText& M) {
                   M.Insert(L"xyz");
                   M.DeleteBackward();
                   M.DeleteBackward();
                 },
                 L"ab|"},
        UndoCase{"BackspacingOn", L"abcd|e",
                 [](TMemoText& M) {
                   for (int I = 0; I < 3; ++I) M.DeleteBackward();
                 },
                 L"a^bcd|e"},
        UndoCase{"DeletingOn", L"a|b\ncd",
                 [](TMemoText& M) {
                   for (int I = 0; I < 2; ++I) M.DeleteForward();
                 },
                 L"a^b\n|cd"},
        UndoCase{"TypingOverASelection", L"a^bc|d", [](TMemoText& M) { M.Insert(L"X"); }, L"a^bc|d"},
        UndoCase{"OnlyTheLastOfTwoPlaces", L"|ab",
                 [](TMemoText& M) {
                   M.Insert(L"1");
                   M.Move(Move::TextEnd, false);
                   M.Insert(L"2");
                 },
                 L"1ab|"},
        UndoCase{"AnUndoableReplace", L"a|b", [](TMemoText& M) { M.ReplaceSelection(L"\r\nnew", true); }, L"a|b"}),
    [](const testing::TestParamInfo<UndoCase>& Info) { return std::string(Info.param.Name); });

TEST(MemoTextTest, WhatLeavesNothingToUndo) {
  const std::function<void(TMemoText&)> Ways[] = {
      [](TMemoText& M) { M.Append(L"line\n"); },
      [](TMemoText& M) { M.ReplaceSelection(L"x", false); },
      [](TMemoText& M) { M.SetText(L"new"); },
      [](TMemoText& M) { M.EmptyUndo(); },
  };
  for (const auto& Way : Ways) {
    TMemoText Model;
    Model.Insert(L"typed");
    ASSERT_TRUE(Model.CanUndo());
    Way(Model);
    EXPECT_FALSE(Model.CanUndo());
    const std::wstring Text = Model.Text();
    Model.Undo();
    EXPECT_EQ(Model.Text(), Text) << "an undo with nothing to undo changed the text";
  }
}

TEST(MemoTextTest, SetTextStartsOver) {
  TMemoText Model = Parse(L"old|");
  Model.Insert(L"er");
  Model.SetText(L"a\r\nb\nc");
  EXPECT_EQ(Drawn(Model), L"|a\nb\nc");
  EXPECT_FALSE(Model.Modified());
  EXPECT_FALSE(Model.CanUndo());
}

// The view's measure: each line measured once when it comes or changes, the
// widest kept, and rows counted for wrapping.
class MemoTextMeasureTest : public testing::Test {
 protected:
  void SetUp() override {
    Model.SetMeasure([this](std::wstring_view Line) {
      ++Measured;
      return platform::TLineMeasure{10 * static_cast<int>(Line.size()), 1 + static_cast<int>(Line.size()) / 4};
    });
  }
  TMemoText Model;
  int Measured = 0;
};

TEST_F(MemoTextMeasureTest, AnAppendMeasuresOnlyItsLines) {
  std::wstring Lines;
  for (int I = 0; I < 1000; ++I) Lines += L"line " + std::to_wstring(I) + L"\n";
  Model.Append(Lines);
  Measured = 0;
  Model.Append(L"a somewhat longer line\nb\n");
  EXPECT_LE(Measured, 3) << "the two new lines and the empty last one";
  EXPECT_EQ(Model.Widest(), 220);
  EXPECT_EQ(Model.Measure(Model.LineCount() - 3).Width, 220);
}

TEST_F(MemoTextMeasureTest, TheWidestFallsBackWhenItsLineGoes) {
  Model.Append(L"12345\n1234567\n123\n");
  ASSERT_EQ(Model.Widest(), 70);
  Model.Select({1, 0}, {2, 0});
  Model.DeleteForward();
  EXPECT_EQ(Model.Text(), L"12345\r\n123\r\n");
  EXPECT_EQ(Model.Widest(), 50);
  Model.Undo();
  EXPECT_EQ(Model.Widest(), 70);
}

TEST_F(MemoTextMeasureTest, RowsFollowTheLinesBeforeThem) {
  Model.Append(L"abcdefghij\nab\nabcdef\n");  // 3, 1, 2 rows, and the empty line's 1
  EXPECT_EQ(Model.RowCount(), 7);
  const int FirstRows[] = {0, 3, 4, 6};
  for (int L = 0; L < 4; ++L) EXPECT_EQ(Model.FirstRowOf(L), FirstRows[L]) << "line " << L;
  const int LineOfRow[] = {0, 0, 0, 1, 2, 2, 3};
  for (int R = 0; R < 7; ++R) EXPECT_EQ(Model.LineOfRow(R), LineOfRow[R]) << "row " << R;
  Model.MoveTo({1, 2}, false);
  Model.Insert(L"cdefgh");  // line 1 now 8 characters: 3 rows
  EXPECT_EQ(Model.FirstRowOf(2), 6);
  EXPECT_EQ(Model.RowCount(), 9);
  // A new measure (a new width) measures every line again.
  Model.SetMeasure([](std::wstring_view) { return platform::TLineMeasure{1, 2}; });
  EXPECT_EQ(Model.RowCount(), 8);
  EXPECT_EQ(Model.Widest(), 1);
}

}  // namespace
