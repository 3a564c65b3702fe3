// The text of a memo that the backend draws itself (the Win32 backend's log
// control): its lines, the caret and the selection, the user's edits with a
// single level of undo, and the program's appends. No window-system type
// appears here, so the same model is tested on every system.
//
// Its costs do not grow with the text before an edit's place: an append
// costs O(new lines), a user's edit O(lines after it); a character index
// and the line that holds it are found in O(1) and O(log lines).
//
// Character indexes follow the plain edit control's convention: a line
// break counts as the two characters "\r\n". Text given to the model may
// break its lines with "\r\n", "\n" or "\r"; text read from it breaks them
// with "\r\n".
//
// A line break ends the line before it: the program's lines each end with
// one, so the last line is empty unless the user typed after the final break.
#pragma once

#include <algorithm>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace forms {

// A place in the text: before character `column` of line `line`.
struct TextPos {
  int line = 0, column = 0;
  friend auto operator<=>(const TextPos&, const TextPos&) = default;
};

// What the view makes of one line: its width (pixels, tabs expanded) and
// the rows it takes on screen (1 unless the view wraps).
struct LineMeasure {
  int width = 0;
  int rows = 1;
  friend bool operator==(const LineMeasure&, const LineMeasure&) = default;
};

class MemoText {
 public:
  // Measures a line when it comes and when it changes; without one every
  // line is 0 wide and takes one row.
  using MeasureFunction = std::function<LineMeasure(std::wstring_view line)>;

  MemoText();  // one empty line

  // Sets the measure and measures every line with it (a new font, a new
  // wrapping width).
  void SetMeasure(MeasureFunction measure);

  // The lines. LineCount counts the empty last line, as the edit control
  // does (the text "a\r\n" has two lines).
  int LineCount() const { return static_cast<int>(lines_.size()); }
  const std::wstring& Line(int index) const { return lines_[static_cast<std::size_t>(index)].text; }
  const LineMeasure& Measure(int index) const { return lines_[static_cast<std::size_t>(index)].measure; }
  // The widest line's width.
  int Widest() const { return widest_; }
  std::wstring Text() const;
  std::size_t Length() const;

  // Rows: the lines as the view shows them, one after another.
  int RowCount() const;
  int FirstRowOf(int line) const { return lines_[static_cast<std::size_t>(line)].first_row; }
  int LineOfRow(int row) const;

  // Character indexes.
  std::size_t LineIndex(int line) const { return lines_[static_cast<std::size_t>(line)].start; }
  int LineFromIndex(std::size_t index) const;
  std::size_t IndexOf(TextPos p) const;
  // The place of an index; one inside a line break, or past the text, stands
  // for the end of its line, or of the text.
  TextPos PosOf(std::size_t index) const;
  // P moved into the text, and out of the middle of a surrogate pair: every
  // place the model keeps or is given goes through it.
  TextPos Clamped(TextPos p) const;
  TextPos End() const;
  std::wstring TextBetween(TextPos from, TextPos to) const;

  // The caret, and the anchor: the other end of the selection.
  TextPos Caret() const { return caret_; }
  TextPos Anchor() const { return anchor_; }
  TextPos SelStart() const { return std::min(caret_, anchor_); }
  TextPos SelEnd() const { return std::max(caret_, anchor_); }
  bool HasSelection() const { return caret_ != anchor_; }
  std::wstring SelectedText() const { return TextBetween(SelStart(), SelEnd()); }
  void Select(TextPos anchor, TextPos caret);
  void SelectAll() { Select({}, End()); }
  // The word at P (a run of letters, or of spaces and tabs), caret at its end.
  void SelectWord(TextPos p);

  // Moves the caret; extending keeps the anchor, else the selection goes. A
  // character outside the basic plane (a surrogate pair) is one step.
  enum class CaretMove { kCharLeft, kCharRight, kWordLeft, kWordRight, kLineStart, kLineEnd, kTextStart, kTextEnd };
  void Move(CaretMove how, bool extend);
  void MoveTo(TextPos p, bool extend);

  // The user's edits: each replaces the selection, sets the modification
  // flag, and can be undone. Typing on where the last edit ended, or
  // deleting on from where it stands, adds to that edit.
  void Insert(std::wstring_view text);
  void DeleteBackward();  // the selection, or the character (line break) before the caret
  void DeleteForward();   // the selection, or the one after it
  // EM_REPLACESEL: as Insert, undoable or not (then nothing is left to undo).
  void ReplaceSelection(std::wstring_view text, bool undoable);

  // A single level of undo, as in the plain edit control: Undo takes back
  // the last edit and selects what it put back; undoing again redoes it.
  bool CanUndo() const { return undo_.valid; }
  void Undo();
  void EmptyUndo() { undo_ = {}; }

  bool Modified() const { return modified_; }
  // Counts the changes of the text (not of the selection): another value
  // after any change.
  std::uint64_t Revision() const { return revision_; }
  void SetModified(bool modified) { modified_ = modified; }

  // WM_SETTEXT: the whole text replaced; caret at the start, nothing to
  // undo, not modified.
  void SetText(std::wstring_view text);

  // The program's lines, each ended by "\n", at the end of the text; first a
  // line break when the user typed after the last one. Not an edit the user
  // can undo (nothing is left to undo); the caret goes to the end.
  void Append(std::wstring_view lines);

 private:
  struct StoredLine {
    std::wstring text;
    std::size_t start = 0;  // character index of the line's first character
    int first_row = 0;
    LineMeasure measure;
  };
  // The last edit, to undo: the text from At to inserted_end replaced removed.
  struct UndoRecord {
    bool valid = false;
    TextPos at, inserted_end;
    std::wstring removed;
  };

  // Replaces the text from `from` to `to` with `text`; returns the end of the
  // new text. Only the lines from from.line on have their indexes recomputed.
  TextPos Replace(TextPos from, TextPos to, std::wstring_view text);
  // A user's edit of the selection: replaced, recorded for undo (added to the
  // last record when it continues it), the caret after it.
  void Edit(TextPos from, TextPos to, std::wstring_view text);
  void Renumber(std::size_t from_line);
  LineMeasure MeasureOf(std::wstring_view line) const;
  void RecomputeWidest();

  std::vector<StoredLine> lines_;
  MeasureFunction measure_;
  int widest_ = 0;
  TextPos caret_, anchor_;
  UndoRecord undo_;
  bool modified_ = false;
  std::uint64_t revision_ = 0;
};

}  // namespace forms
