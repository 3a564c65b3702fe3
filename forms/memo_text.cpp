// The memo's text model (memo_text.h).
#include "forms/memo_text.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace platform {

namespace {

// Text split at its line breaks ("\r\n", "\n" or "\r"): one piece more than
// it has breaks.
std::vector<std::wstring_view> SplitLines(std::wstring_view Text) {
  std::vector<std::wstring_view> Pieces;
  std::size_t From = 0;
  for (std::size_t I = 0; I < Text.size(); ++I) {
    if (Text[I] != L'\r' && Text[I] != L'\n') continue;
    Pieces.push_back(Text.substr(From, I - From));
    if (Text[I] == L'\r' && I + 1 < Text.size() && Text[I + 1] == L'\n') ++I;
    From = I + 1;
  }
  Pieces.push_back(Text.substr(From));
  return Pieces;
}

bool IsSpace(wchar_t C) { return C == L' ' || C == L'\t'; }

// Whether Column of Text falls between the two halves of a surrogate pair
// (one character outside the basic plane), where the caret never stands.
bool InsidePair(const std::wstring& Text, int Column) {
  const auto At = [&](int C) { return static_cast<char16_t>(Text[static_cast<std::size_t>(C)]); };
  return Column > 0 && Column < static_cast<int>(Text.size()) && At(Column - 1) >= 0xD800 && At(Column - 1) <= 0xDBFF &&
         At(Column) >= 0xDC00 && At(Column) <= 0xDFFF;
}

constexpr std::size_t kBreak = 2;  // "\r\n"

}  // namespace

TMemoText::TMemoText() : FLines(1) {}

void TMemoText::SetMeasure(TMeasure Measure) {
  FMeasure = std::move(Measure);
  for (TLine& L : FLines) L.Measure = MeasureOf(L.Text);
  Renumber(0);
  RecomputeWidest();
}

std::wstring TMemoText::Text() const {
  std::wstring Out;
  Out.reserve(Length());
  for (std::size_t I = 0; I < FLines.size(); ++I) {
    if (I) Out += L"\r\n";
    Out += FLines[I].Text;
  }
  return Out;
}

std::size_t TMemoText::Length() const { return FLines.back().Start + FLines.back().Text.size(); }

int TMemoText::RowCount() const { return FLines.back().FirstRow + FLines.back().Measure.Rows; }

int TMemoText::LineOfRow(int Row) const {
  auto After = std::upper_bound(FLines.begin(), FLines.end(), Row,
                                [](int R, const TLine& L) { return R < L.FirstRow; });
  return std::max(0, static_cast<int>(std::distance(FLines.begin(), After)) - 1);
}

int TMemoText::LineFromIndex(std::size_t Index) const {
  auto After = std::upper_bound(FLines.begin(), FLines.end(), Index,
                                [](std::size_t I, const TLine& L) { return I < L.Start; });
  return std::max(0, static_cast<int>(std::distance(FLines.begin(), After)) - 1);
}

std::size_t TMemoText::IndexOf(TTextPos P) const {
  P = Clamped(P);
  return LineIndex(P.Line) + static_cast<std::size_t>(P.Column);
}

TTextPos TMemoText::PosOf(std::size_t Index) const {
  const int Line = LineFromIndex(Index);
  const std::size_t Column = std::min(Index - LineIndex(Line), this->Line(Line).size());
  return {Line, static_cast<int>(Column)};
}

TTextPos TMemoText::Clamped(TTextPos P) const {
  P.Line = std::clamp(P.Line, 0, LineCount() - 1);
  P.Column = std::clamp(P.Column, 0, static_cast<int>(Line(P.Line).size()));
  if (InsidePair(Line(P.Line), P.Column)) --P.Column;
  return P;
}

TTextPos TMemoText::End() const { return {LineCount() - 1, static_cast<int>(FLines.back().Text.size())}; }

std::wstring TMemoText::TextBetween(TTextPos From, TTextPos To) const {
  From = Clamped(From);
  To = Clamped(To);
  if (To < From) std::swap(From, To);
  const auto Col = [](TTextPos P) { return static_cast<std::size_t>(P.Column); };
  if (From.Line == To.Line) return Line(From.Line).substr(Col(From), Col(To) - Col(From));
  std::wstring Out = Line(From.Line).substr(Col(From));
  for (int L = From.Line + 1; L < To.Line; ++L) Out.append(L"\r\n").append(Line(L));
  Out.append(L"\r\n").append(Line(To.Line), 0, Col(To));
  return Out;
}

void TMemoText::Select(TTextPos Anchor, TTextPos Caret) {
  FAnchor = Clamped(Anchor);
  FCaret = Clamped(Caret);
}

void TMemoText::SelectWord(TTextPos P) {
  P = Clamped(P);
  const std::wstring& Text = Line(P.Line);
  const auto Space = [&](int C) { return IsSpace(Text[static_cast<std::size_t>(C)]); };
  const bool OnSpace = P.Column < static_cast<int>(Text.size()) ? Space(P.Column) : P.Column > 0 && Space(P.Column - 1);
  TTextPos From = P, To = P;
  while (From.Column > 0 && Space(From.Column - 1) == OnSpace) --From.Column;
  while (To.Column < static_cast<int>(Text.size()) && Space(To.Column) == OnSpace) ++To.Column;
  Select(From, To);
}

void TMemoText::MoveTo(TTextPos P, bool Extend) {
  FCaret = Clamped(P);
  if (!Extend) FAnchor = FCaret;
}

void TMemoText::Move(TMove How, bool Extend) {
  TTextPos P = FCaret;
  const std::wstring& Text = Line(P.Line);
  const int Length = static_cast<int>(Text.size());
  const auto At = [&](int Column) { return Text[static_cast<std::size_t>(Column)]; };
  switch (How) {
    case TMove::CharLeft:
      if (HasSelection() && !Extend) P = SelStart();
      else if (P.Column > 0) P.Column -= InsidePair(Text, P.Column - 1) ? 2 : 1;
      else if (P.Line > 0) P = {P.Line - 1, static_cast<int>(Line(P.Line - 1).size())};
      break;
    case TMove::CharRight:
      if (HasSelection() && !Extend) P = SelEnd();
      else if (P.Column < Length) P.Column += InsidePair(Text, P.Column + 1) ? 2 : 1;
      else if (P.Line + 1 < LineCount()) P = {P.Line + 1, 0};
      break;
    case TMove::WordLeft:  // to the start of this word, or of the one before
      if (P.Column == 0) {
        if (P.Line > 0) P = {P.Line - 1, static_cast<int>(Line(P.Line - 1).size())};
        break;
      }
      while (P.Column > 0 && IsSpace(At(P.Column - 1))) --P.Column;
      while (P.Column > 0 && !IsSpace(At(P.Column - 1))) --P.Column;
      break;
    case TMove::WordRight:  // to the start of the next word
      if (P.Column == Length) {
        if (P.Line + 1 < LineCount()) P = {P.Line + 1, 0};
        break;
      }
      while (P.Column < Length && !IsSpace(At(P.Column))) ++P.Column;
      while (P.Column < Length && IsSpace(At(P.Column))) ++P.Column;
      break;
    case TMove::LineStart: P.Column = 0; break;
    case TMove::LineEnd: P.Column = Length; break;
    case TMove::TextStart: P = {}; break;
    case TMove::TextEnd: P = End(); break;
  }
  MoveTo(P, Extend);
}

void TMemoText::Insert(std::wstring_view Text) { Edit(SelStart(), SelEnd(), Text); }

void TMemoText::DeleteBackward() {
  if (HasSelection()) return Edit(SelStart(), SelEnd(), {});
  if (FCaret == TTextPos{}) return;
  const TTextPos To = FCaret;
  Move(TMove::CharLeft, false);
  Edit(FCaret, To, {});
}

void TMemoText::DeleteForward() {
  if (HasSelection()) return Edit(SelStart(), SelEnd(), {});
  if (FCaret == End()) return;
  const TTextPos From = FCaret;
  Move(TMove::CharRight, false);
  Edit(From, FCaret, {});
}

void TMemoText::ReplaceSelection(std::wstring_view Text, bool Undoable) {
  if (Undoable) {
    FUndo = {};  // an edit of its own, not a continuation of typing
    return Edit(SelStart(), SelEnd(), Text);
  }
  FCaret = FAnchor = Replace(SelStart(), SelEnd(), Text);
  FModified = true;
  EmptyUndo();
}

void TMemoText::Undo() {
  if (!FUndo.Valid) return;
  const TUndoRecord Last = std::move(FUndo);
  std::wstring Inserted = TextBetween(Last.At, Last.InsertedEnd);
  const TTextPos Restored = Replace(Last.At, Last.InsertedEnd, Last.Removed);
  FUndo = {true, Last.At, Restored, std::move(Inserted)};  // undoing again redoes
  FAnchor = Last.At;
  FCaret = Restored;
  FModified = true;
}

void TMemoText::SetText(std::wstring_view Text) {
  ++FRevision;
  FLines.clear();
  for (std::wstring_view Piece : SplitLines(Text)) FLines.push_back({std::wstring(Piece), 0, 0, MeasureOf(Piece)});
  Renumber(0);
  RecomputeWidest();
  FCaret = FAnchor = {};
  EmptyUndo();
  FModified = false;
}

void TMemoText::Append(std::wstring_view Lines) {
  if (Lines.empty()) return;
  if (!FLines.back().Text.empty()) Replace(End(), End(), L"\n");  // the user typed after the last break
  FCaret = FAnchor = Replace(End(), End(), Lines);
  EmptyUndo();
}

TTextPos TMemoText::Replace(TTextPos From, TTextPos To, std::wstring_view Text) {
  ++FRevision;
  From = Clamped(From);
  To = Clamped(To);
  if (To < From) std::swap(From, To);
  const std::vector<std::wstring_view> Pieces = SplitLines(Text);
  const auto First = static_cast<std::size_t>(From.Line), Last = static_cast<std::size_t>(To.Line);

  std::vector<TLine> New(Pieces.size());
  New.front().Text.assign(FLines[First].Text, 0, static_cast<std::size_t>(From.Column));
  for (std::size_t I = 0; I < Pieces.size(); ++I) New[I].Text.append(Pieces[I]);
  const TTextPos NewEnd{From.Line + static_cast<int>(Pieces.size()) - 1, static_cast<int>(New.back().Text.size())};
  New.back().Text.append(FLines[Last].Text, static_cast<std::size_t>(To.Column));

  // The widest width goes only when a line that had it goes and no new line
  // is as wide: then the others' widths (kept, not measured again) are read.
  bool WidestGone = false;
  for (std::size_t L = First; L <= Last; ++L) WidestGone |= FWidest > 0 && FLines[L].Measure.Width == FWidest;
  int NewWidest = 0;
  for (TLine& L : New) {
    L.Measure = MeasureOf(L.Text);
    NewWidest = std::max(NewWidest, L.Measure.Width);
  }

  const auto At = FLines.begin() + static_cast<std::ptrdiff_t>(First);
  if (Last == First && New.size() == 1) {
    *At = std::move(New.front());
  } else {
    FLines.erase(At, FLines.begin() + static_cast<std::ptrdiff_t>(Last) + 1);
    FLines.insert(FLines.begin() + static_cast<std::ptrdiff_t>(First), std::make_move_iterator(New.begin()),
                  std::make_move_iterator(New.end()));
  }
  Renumber(First);
  if (WidestGone && NewWidest < FWidest) RecomputeWidest();
  else FWidest = std::max(FWidest, NewWidest);
  return NewEnd;
}

void TMemoText::Edit(TTextPos From, TTextPos To, std::wstring_view Text) {
  std::wstring Removed = TextBetween(From, To);
  if (Removed.empty() && Text.empty()) return;
  const TTextPos NewEnd = Replace(From, To, Text);
  TUndoRecord& U = FUndo;
  const bool NothingInserted = U.At == U.InsertedEnd;
  if (U.Valid && Removed.empty() && From == U.InsertedEnd) {
    U.InsertedEnd = NewEnd;  // typing on
  } else if (U.Valid && Text.empty() && To == U.InsertedEnd && U.At <= From && !NothingInserted) {
    U.InsertedEnd = From;  // taking back what was typed
  } else if (U.Valid && Text.empty() && NothingInserted && To == U.At) {
    U.Removed.insert(0, Removed);  // deleting on backward
    U.At = U.InsertedEnd = From;
  } else if (U.Valid && Text.empty() && NothingInserted && From == U.At) {
    U.Removed += Removed;  // deleting on forward
  } else {
    U = {true, From, NewEnd, std::move(Removed)};
  }
  FCaret = FAnchor = NewEnd;
  FModified = true;
}

void TMemoText::Renumber(std::size_t FromLine) {
  if (FromLine == 0) {
    FLines.front().Start = 0;
    FLines.front().FirstRow = 0;
    FromLine = 1;
  }
  for (std::size_t I = FromLine; I < FLines.size(); ++I) {
    const TLine& Before = FLines[I - 1];
    FLines[I].Start = Before.Start + Before.Text.size() + kBreak;
    FLines[I].FirstRow = Before.FirstRow + Before.Measure.Rows;
  }
}

TLineMeasure TMemoText::MeasureOf(std::wstring_view Line) const {
  TLineMeasure M = FMeasure ? FMeasure(Line) : TLineMeasure{};
  M.Rows = std::max(M.Rows, 1);
  return M;
}

void TMemoText::RecomputeWidest() {
  FWidest = 0;
  for (const TLine& L : FLines) FWidest = std::max(FWidest, L.Measure.Width);
}

}  // namespace platform
