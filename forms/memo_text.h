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
// Lines are Delphi-style: the program's lines each end with a line break, so
// the last line is empty unless the user typed after the final break.
#pragma once

#include <algorithm>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// A place in the text: before character Column of line Line.
struct TTextPos {
  int Line = 0, Column = 0;
  friend auto operator<=>(const TTextPos&, const TTextPos&) = default;
};

// What the view makes of one line: its width (pixels, tabs expanded) and
// the rows it takes on screen (1 unless the view wraps).
struct TLineMeasure {
  int Width = 0;
  int Rows = 1;
  friend bool operator==(const TLineMeasure&, const TLineMeasure&) = default;
};

class TMemoText {
 public:
  // Measures a line when it comes and when it changes; without one every
  // line is 0 wide and takes one row.
  using TMeasure = std::function<TLineMeasure(std::wstring_view Line)>;

  TMemoText();  // one empty line

  // Sets the measure and measures every line with it (a new font, a new
  // wrapping width).
  void SetMeasure(TMeasure Measure);

  // The lines. LineCount counts the empty last line, as the edit control
  // does (the text "a\r\n" has two lines).
  int LineCount() const { return static_cast<int>(FLines.size()); }
  const std::wstring& Line(int Index) const { return FLines[static_cast<std::size_t>(Index)].Text; }
  const TLineMeasure& Measure(int Index) const { return FLines[static_cast<std::size_t>(Index)].Measure; }
  // The widest line's width.
  int Widest() const { return FWidest; }
  std::wstring Text() const;
  std::size_t Length() const;

  // Rows: the lines as the view shows them, one after another.
  int RowCount() const;
  int FirstRowOf(int Line) const { return FLines[static_cast<std::size_t>(Line)].FirstRow; }
  int LineOfRow(int Row) const;

  // Character indexes.
  std::size_t LineIndex(int Line) const { return FLines[static_cast<std::size_t>(Line)].Start; }
  int LineFromIndex(std::size_t Index) const;
  std::size_t IndexOf(TTextPos P) const;
  // The place of an index; one inside a line break, or past the text, stands
  // for the end of its line, or of the text.
  TTextPos PosOf(std::size_t Index) const;
  // P moved into the text, and out of the middle of a surrogate pair: every
  // place the model keeps or is given goes through it.
  TTextPos Clamped(TTextPos P) const;
  TTextPos End() const;
  std::wstring TextBetween(TTextPos From, TTextPos To) const;

  // The caret, and the anchor: the other end of the selection.
  TTextPos Caret() const { return FCaret; }
  TTextPos Anchor() const { return FAnchor; }
  TTextPos SelStart() const { return std::min(FCaret, FAnchor); }
  TTextPos SelEnd() const { return std::max(FCaret, FAnchor); }
  bool HasSelection() const { return FCaret != FAnchor; }
  std::wstring SelectedText() const { return TextBetween(SelStart(), SelEnd()); }
  void Select(TTextPos Anchor, TTextPos Caret);
  void SelectAll() { Select({}, End()); }
  // The word at P (a run of letters, or of spaces and tabs), caret at its end.
  void SelectWord(TTextPos P);

  // Moves the caret; extending keeps the anchor, else the selection goes. A
  // character outside the basic plane (a surrogate pair) is one step.
  enum class TMove { CharLeft, CharRight, WordLeft, WordRight, LineStart, LineEnd, TextStart, TextEnd };
  void Move(TMove How, bool Extend);
  void MoveTo(TTextPos P, bool Extend);

  // The user's edits: each replaces the selection, sets the modification
  // flag, and can be undone. Typing on where the last edit ended, or
  // deleting on from where it stands, adds to that edit.
  void Insert(std::wstring_view Text);
  void DeleteBackward();  // the selection, or the character (line break) before the caret
  void DeleteForward();   // the selection, or the one after it
  // EM_REPLACESEL: as Insert, undoable or not (then nothing is left to undo).
  void ReplaceSelection(std::wstring_view Text, bool Undoable);

  // A single level of undo, as in the plain edit control: Undo takes back
  // the last edit and selects what it put back; undoing again redoes it.
  bool CanUndo() const { return FUndo.Valid; }
  void Undo();
  void EmptyUndo() { FUndo = {}; }

  bool Modified() const { return FModified; }
  // Counts the changes of the text (not of the selection): another value
  // after any change.
  std::uint64_t Revision() const { return FRevision; }
  void SetModified(bool Modified) { FModified = Modified; }

  // WM_SETTEXT: the whole text replaced; caret at the start, nothing to
  // undo, not modified.
  void SetText(std::wstring_view Text);

  // The program's lines, each ended by "\n", at the end of the text; first a
  // line break when the user typed after the last one. Not an edit the user
  // can undo (nothing is left to undo); the caret goes to the end.
  void Append(std::wstring_view Lines);

 private:
  struct TLine {
    std::wstring Text;
    std::size_t Start = 0;  // character index of the line's first character
    int FirstRow = 0;
    TLineMeasure Measure;
  };
  // The last edit, to undo: the text from At to InsertedEnd replaced Removed.
  struct TUndoRecord {
    bool Valid = false;
    TTextPos At, InsertedEnd;
    std::wstring Removed;
  };

  // Replaces the text from From to To with Text; returns the end of the new
  // text. Only the lines from From.Line on have their indexes recomputed.
  TTextPos Replace(TTextPos From, TTextPos To, std::wstring_view Text);
  // A user's edit of the selection: replaced, recorded for undo (added to the
  // last record when it continues it), the caret after it.
  void Edit(TTextPos From, TTextPos To, std::wstring_view Text);
  void Renumber(std::size_t FromLine);
  TLineMeasure MeasureOf(std::wstring_view Line) const;
  void RecomputeWidest();

  std::vector<TLine> FLines;
  TMeasure FMeasure;
  int FWidest = 0;
  TTextPos FCaret, FAnchor;
  TUndoRecord FUndo;
  bool FModified = false;
  std::uint64_t FRevision = 0;
};

}  // namespace platform
