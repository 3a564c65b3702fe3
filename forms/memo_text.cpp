// The memo's text model (memo_text.h).
#include "forms/memo_text.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace forms {

namespace {

// Text split at its line breaks ("\r\n", "\n" or "\r"): one piece more than
// it has breaks.
std::vector<std::wstring_view> SplitLines(std::wstring_view text) {
  // The pieces are views into text, so the caller must keep it alive while using them. Empty text
  // gives one empty piece, never none; Replace and SetText rely on that.
  std::vector<std::wstring_view> pieces;
  std::size_t from = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != L'\r' && text[i] != L'\n') continue;
    pieces.push_back(text.substr(from, i - from));
    // "\r\n" counts as one break: in "a\r\nb" the loop steps over the "\n", giving "a" and "b"
    // with no empty piece between them.
    if (text[i] == L'\r' && i + 1 < text.size() && text[i + 1] == L'\n') ++i;
    from = i + 1;
  }
  pieces.push_back(text.substr(from));
  return pieces;
}

bool IsSpace(wchar_t c) { return c == L' ' || c == L'\t'; }

// Whether `column` of `text` falls between the two halves of a surrogate pair
// (one character outside the basic plane), where the caret never stands.
bool InsidePair(const std::wstring& text, int column) {
  // The bounds are tested before at is called, so columns 0 and text.size() never read outside the
  // string. With a pair in columns 3 and 4, column 4 is inside it, while 3 and 5 are not.
  const auto at = [&](int c) { return static_cast<char16_t>(text[static_cast<std::size_t>(c)]); };
  return column > 0 && column < static_cast<int>(text.size()) && at(column - 1) >= 0xD800 && at(column - 1) <= 0xDBFF &&
         at(column) >= 0xDC00 && at(column) <= 0xDFFF;
}

// Must match the length of the break that Text and TextBetween write, or character indexes would
// drift from the text read out.
constexpr std::size_t kBreak = 2;  // "\r\n"

}  // namespace

// lines_ holds at least one line from here on; the uses of front() and back() below depend on it.
MemoText::MemoText() : lines_(1) {}

void MemoText::SetMeasure(MeasureFunction measure) {
  measure_ = std::move(measure);
  for (StoredLine& l : lines_) l.measure = MeasureOf(l.text);
  // A new measure can change how many rows a line takes, which shifts first_row of the lines after
  // it; start comes out as before.
  Renumber(0);
  RecomputeWidest();
}

std::wstring MemoText::Text() const {
  std::wstring out;
  out.reserve(Length());
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    if (i) out += L"\r\n";
    out += lines_[i].text;
  }
  return out;
}

// The last line has no break after it, so its start plus its size is the whole length, without a
// walk over the lines.
std::size_t MemoText::Length() const { return lines_.back().start + lines_.back().text.size(); }

int MemoText::RowCount() const { return lines_.back().first_row + lines_.back().measure.rows; }

int MemoText::LineOfRow(int row) const {
  auto after = std::upper_bound(lines_.begin(), lines_.end(), row,
                                [](int r, const StoredLine& l) { return r < l.first_row; });
  return std::max(0, static_cast<int>(std::distance(lines_.begin(), after)) - 1);
}

int MemoText::LineFromIndex(std::size_t index) const {
  auto after = std::upper_bound(lines_.begin(), lines_.end(), index,
                                [](std::size_t i, const StoredLine& l) { return i < l.start; });
  return std::max(0, static_cast<int>(std::distance(lines_.begin(), after)) - 1);
}

std::size_t MemoText::IndexOf(TextPos p) const {
  p = Clamped(p);
  return LineIndex(p.line) + static_cast<std::size_t>(p.column);
}

TextPos MemoText::PosOf(std::size_t index) const {
  const int line = LineFromIndex(index);
  const std::size_t column = std::min(index - LineIndex(line), this->Line(line).size());
  return {line, static_cast<int>(column)};
}

TextPos MemoText::Clamped(TextPos p) const {
  // The line is brought into range first, because the column's limit is read from that line.
  p.line = std::clamp(p.line, 0, LineCount() - 1);
  p.column = std::clamp(p.column, 0, static_cast<int>(Line(p.line).size()));
  if (InsidePair(Line(p.line), p.column)) --p.column;
  return p;
}

TextPos MemoText::End() const { return {LineCount() - 1, static_cast<int>(lines_.back().text.size())}; }

std::wstring MemoText::TextBetween(TextPos from, TextPos to) const {
  from = Clamped(from);
  to = Clamped(to);
  if (to < from) std::swap(from, to);
  const auto col = [](TextPos p) { return static_cast<std::size_t>(p.column); };
  if (from.line == to.line) return Line(from.line).substr(col(from), col(to) - col(from));
  std::wstring out = Line(from.line).substr(col(from));
  for (int l = from.line + 1; l < to.line; ++l) out.append(L"\r\n").append(Line(l));
  out.append(L"\r\n").append(Line(to.line), 0, col(to));
  return out;
}

void MemoText::Select(TextPos anchor, TextPos caret) {
  anchor_ = Clamped(anchor);
  caret_ = Clamped(caret);
}

void MemoText::SelectWord(TextPos p) {
  p = Clamped(p);
  const std::wstring& text = Line(p.line);
  const auto space = [&](int c) { return IsSpace(text[static_cast<std::size_t>(c)]); };
  // At the end of a line there is no character under the place, so the one before it decides
  // whether a word or a run of blanks is taken. On an empty line the selection stays empty.
  const bool on_space = p.column < static_cast<int>(text.size()) ? space(p.column) : p.column > 0 && space(p.column - 1);
  TextPos from = p, to = p;
  while (from.column > 0 && space(from.column - 1) == on_space) --from.column;
  while (to.column < static_cast<int>(text.size()) && space(to.column) == on_space) ++to.column;
  Select(from, to);
}

void MemoText::MoveTo(TextPos p, bool extend) {
  caret_ = Clamped(p);
  if (!extend) anchor_ = caret_;
}

void MemoText::Move(CaretMove how, bool extend) {
  TextPos p = caret_;
  const std::wstring& text = Line(p.line);
  const int length = static_cast<int>(text.size());
  const auto at = [&](int column) { return text[static_cast<std::size_t>(column)]; };
  switch (how) {
    case CaretMove::kCharLeft:
      // An existing selection collapses to its near end without a further step; with extend the
      // caret moves on from where it is.
      if (HasSelection() && !extend) p = SelStart();
      else if (p.column > 0) p.column -= InsidePair(text, p.column - 1) ? 2 : 1;
      else if (p.line > 0) p = {p.line - 1, static_cast<int>(Line(p.line - 1).size())};
      break;
    case CaretMove::kCharRight:
      if (HasSelection() && !extend) p = SelEnd();
      else if (p.column < length) p.column += InsidePair(text, p.column + 1) ? 2 : 1;
      else if (p.line + 1 < LineCount()) p = {p.line + 1, 0};
      break;
    case CaretMove::kWordLeft:  // to the start of this word, or of the one before
      // From column 0 the move stops at the end of the line before, rather than going on to that
      // line's last word.
      if (p.column == 0) {
        if (p.line > 0) p = {p.line - 1, static_cast<int>(Line(p.line - 1).size())};
        break;
      }
      while (p.column > 0 && IsSpace(at(p.column - 1))) --p.column;
      while (p.column > 0 && !IsSpace(at(p.column - 1))) --p.column;
      break;
    case CaretMove::kWordRight:  // to the start of the next word
      if (p.column == length) {
        if (p.line + 1 < LineCount()) p = {p.line + 1, 0};
        break;
      }
      while (p.column < length && !IsSpace(at(p.column))) ++p.column;
      while (p.column < length && IsSpace(at(p.column))) ++p.column;
      break;
    case CaretMove::kLineStart: p.column = 0; break;
    case CaretMove::kLineEnd: p.column = length; break;
    case CaretMove::kTextStart: p = {}; break;
    case CaretMove::kTextEnd: p = End(); break;
  }
  MoveTo(p, extend);
}

void MemoText::Insert(std::wstring_view text) { Edit(SelStart(), SelEnd(), text); }

void MemoText::DeleteBackward() {
  if (HasSelection()) return Edit(SelStart(), SelEnd(), {});
  if (caret_ == TextPos{}) return;
  const TextPos to = caret_;
  // Move finds where the deletion starts, so a surrogate pair goes as a whole, and at column 0 the
  // range covers the line break and the two lines join. The old caret is saved first because Move
  // overwrites it.
  Move(CaretMove::kCharLeft, false);
  Edit(caret_, to, {});
}

void MemoText::DeleteForward() {
  if (HasSelection()) return Edit(SelStart(), SelEnd(), {});
  if (caret_ == End()) return;
  const TextPos from = caret_;
  Move(CaretMove::kCharRight, false);
  Edit(from, caret_, {});
}

void MemoText::ReplaceSelection(std::wstring_view text, bool undoable) {
  if (undoable) {
    // With no valid record, Edit takes its last branch and starts a new one.
    undo_ = {};  // an edit of its own, not a continuation of typing
    return Edit(SelStart(), SelEnd(), text);
  }
  // Calls Replace directly, so nothing is recorded; the older record is dropped too, since its
  // places may no longer fit the text.
  caret_ = anchor_ = Replace(SelStart(), SelEnd(), text);
  modified_ = true;
  EmptyUndo();
}

void MemoText::Undo() {
  if (!undo_.valid) return;
  const UndoRecord last = std::move(undo_);
  // The inserted text must be read before Replace removes it. After typing "ab" at the start, the
  // record runs from column 0 to 2 with nothing removed; undoing leaves an empty range at 0 with
  // "ab" as its removed text, which the next Undo puts back.
  std::wstring inserted = TextBetween(last.at, last.inserted_end);
  const TextPos restored = Replace(last.at, last.inserted_end, last.removed);
  undo_ = {true, last.at, restored, std::move(inserted)};  // undoing again redoes
  anchor_ = last.at;
  caret_ = restored;
  modified_ = true;
}

void MemoText::SetText(std::wstring_view text) {
  ++revision_;
  // The text passed in must not be a view of the model's own lines, as they are destroyed before
  // it is split.
  lines_.clear();
  for (std::wstring_view piece : SplitLines(text)) lines_.push_back({std::wstring(piece), 0, 0, MeasureOf(piece)});
  Renumber(0);
  RecomputeWidest();
  caret_ = anchor_ = {};
  EmptyUndo();
  modified_ = false;
}

void MemoText::Append(std::wstring_view lines) {
  if (lines.empty()) return;
  // Appending "x\n" after a typed "ab" gives the lines "ab", "x" and an empty one. When the last
  // line is already empty, the first new line fills it.
  if (!lines_.back().text.empty()) Replace(End(), End(), L"\n");  // the user typed after the last break
  caret_ = anchor_ = Replace(End(), End(), lines);
  EmptyUndo();
}

TextPos MemoText::Replace(TextPos from, TextPos to, std::wstring_view text) {
  // Changes to the text pass through here or SetText, and each raises the count.
  ++revision_;
  from = Clamped(from);
  to = Clamped(to);
  if (to < from) std::swap(from, to);
  const std::vector<std::wstring_view> pieces = SplitLines(text);
  const auto first = static_cast<std::size_t>(from.line), last = static_cast<std::size_t>(to.line);

  std::vector<StoredLine> New(pieces.size());
  New.front().text.assign(lines_[first].text, 0, static_cast<std::size_t>(from.column));
  for (std::size_t i = 0; i < pieces.size(); ++i) New[i].text.append(pieces[i]);
  const TextPos new_end{from.line + static_cast<int>(pieces.size()) - 1, static_cast<int>(New.back().text.size())};
  New.back().text.append(lines_[last].text, static_cast<std::size_t>(to.column));

  // The widest width goes only when a line that had it goes and no new line
  // is as wide: then the others' widths (kept, not measured again) are read.
  bool widest_gone = false;
  // At a widest width of 0 nothing can shrink, so the rescan is skipped.
  for (std::size_t l = first; l <= last; ++l) widest_gone |= widest_ > 0 && lines_[l].measure.width == widest_;
  int new_widest = 0;
  for (StoredLine& l : New) {
    l.measure = MeasureOf(l.text);
    new_widest = std::max(new_widest, l.measure.width);
  }

  const auto at = lines_.begin() + static_cast<std::ptrdiff_t>(first);
  // An edit within one line overwrites it in place, so the lines after it need not be moved in the
  // vector.
  if (last == first && New.size() == 1) {
    *at = std::move(New.front());
  } else {
    lines_.erase(at, lines_.begin() + static_cast<std::ptrdiff_t>(last) + 1);
    // The position is computed afresh because erase has invalidated the iterator at.
    lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(first), std::make_move_iterator(New.begin()),
                  std::make_move_iterator(New.end()));
  }
  Renumber(first);
  // If an 80 pixel line was the widest and its replacement is 60, the rest must be scanned; if it
  // is 90, that is the new widest at once.
  if (widest_gone && new_widest < widest_) RecomputeWidest();
  else widest_ = std::max(widest_, new_widest);
  return new_end;
}

void MemoText::Edit(TextPos from, TextPos to, std::wstring_view text) {
  // Read before Replace, which destroys it. Callers pass from and to in order, as the comparisons
  // with the record below expect.
  std::wstring removed = TextBetween(from, to);
  if (removed.empty() && text.empty()) return;
  const TextPos new_end = Replace(from, to, text);
  UndoRecord& u = undo_;
  const bool nothing_inserted = u.at == u.inserted_end;
  if (u.valid && removed.empty() && from == u.inserted_end) {
    u.inserted_end = new_end;  // typing on
  } else if (u.valid && text.empty() && to == u.inserted_end && u.at <= from && !nothing_inserted) {
    u.inserted_end = from;  // taking back what was typed
  } else if (u.valid && text.empty() && nothing_inserted && to == u.at) {
    u.removed.insert(0, removed);  // deleting on backward
    u.at = u.inserted_end = from;
  } else if (u.valid && text.empty() && nothing_inserted && from == u.at) {
    u.removed += removed;  // deleting on forward
  } else {
    u = {true, from, new_end, std::move(removed)};
  }
  caret_ = anchor_ = new_end;
  modified_ = true;
}

// Expects the lines before from_line to be numbered already and the measures to be set, since each
// line is derived from the one before it. For "ab" followed by "c", the second start is 0 + 2 + 2
// = 4.
void MemoText::Renumber(std::size_t from_line) {
  if (from_line == 0) {
    lines_.front().start = 0;
    lines_.front().first_row = 0;
    from_line = 1;
  }
  for (std::size_t i = from_line; i < lines_.size(); ++i) {
    const StoredLine& before = lines_[i - 1];
    lines_[i].start = before.start + before.text.size() + kBreak;
    lines_[i].first_row = before.first_row + before.measure.rows;
  }
}

LineMeasure MemoText::MeasureOf(std::wstring_view line) const {
  LineMeasure m = measure_ ? measure_(line) : LineMeasure{};
  // At least one row a line keeps first_row strictly rising, so LineOfRow finds exactly one line
  // for a row.
  m.rows = std::max(m.rows, 1);
  return m;
}

void MemoText::RecomputeWidest() {
  // Reads the stored widths of all lines without calling the measure, so its cost grows with the
  // number of lines.
  widest_ = 0;
  for (const StoredLine& l : lines_) widest_ = std::max(widest_, l.measure.width);
}

}  // namespace forms
