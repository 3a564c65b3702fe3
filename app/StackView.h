// The stack view: a window of its own that draws the user-interface thread's
// stack to scale for the last command run, from the record the commands keep
// (scenarios/run_record.h) and the stack's bounds (scenarios/stack_bounds.h).
//
// The model (the bands, below) is portable; drawing it is the backend's
// (StackView_<toolkit>.cpp), from the picture the model lays out.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "forms/forms.h"
#include "scenarios/run_record.h"
#include "scenarios/stack_bounds.h"

// One band of the stack, [Low, High).
struct TStackBand {
  enum class TKind : std::uint8_t {
    Frame,       // the top of the owner's frame, down to its stack pointer before the first block
    LevelFrame,  // a recursive level's own frame, between two blocks
    Padding,     // what the alignment cost above a block
    Block,       // a block the command took
    HomeArea,    // the 32 bytes below a block on Windows: the home area of the owner's next call
    Refused,     // the request the allocator refused, as far as it would have reached
    Probed,      // the pages this run probed (committed)
  };
  TKind Kind;
  std::uintptr_t High, Low;
  std::string Label;
  bool Failed = false;  // part of a run that did not finish
  int Block = -1;       // the index of its block in the record
};

// The bands of a run, from the highest address down, and the stack's marks.
struct TStackModel {
  scenarios::Command Which = scenarios::Command::None;
  bool Finished = false;
  std::vector<TStackBand> Bands;
  scenarios::StackBounds Stack;
  std::string Title;
};

TStackModel BuildStackModel(const scenarios::RunRecord& Run, const scenarios::StackBounds& Stack);

// What a backend draws: boxes, texts and lines in pixels. A text's box is
// as wide as the text is drawn (TStackView::TextWidth) and one text line
// high; a line runs from (X, Y) to (X + Width, Y + Height).
struct TStackShape {
  enum class TKind : std::uint8_t { Box, Text, Line };
  TKind Kind;
  int X, Y, Width, Height;
  platform::TColor Color;  // the fill of a box, the ink of a text or line
  std::string Text;
  int Band = -1;       // the band a box draws, or -1
  bool Whole = false;  // a box of the whole stack's column (else of the run's)
};

// How wide a text is drawn in the view's font, in pixels.
using TTextWidth = std::function<int(const std::string&)>;

// The height of a text line in the view, in pixels (its font is 11 pixels
// high).
inline constexpr int kStackViewLine = 14;

struct TStackViewSize {
  int Width = 0, Height = 0;
};

// The least client area at which every text of the model's picture is drawn
// whole: as wide as the widest texts of the two columns side by side, as
// high as the run's labels one below the other.
TStackViewSize LeastStackViewSize(const TStackModel& Model, const TTextWidth& TextWidth);

// The picture of a model in an area of Width x Height pixels: the whole
// stack at the left (the run's part, the committed limit and the
// reservation's end to scale, the pages the run probed as a strip at its
// side) with its marks' labels beside it, moved apart where they would meet
// and tied to their marks by leader lines; the run's bands at the right, to
// one scale, each labelled band (the frame, the blocks, a refused request)
// at least one text line high with its label, the thin ones (padding, home
// areas, AllocateLevel frames) at least a strip, and every band drawn taller
// than to scale for that marked with a scale break at its left; at the
// bottom a legend. In an area of at least the least size no text leaves the
// area or meets another text or a box; in a smaller one a text too long for
// its line is shortened with "..." (the window never lays it out smaller:
// it scrolls instead).
std::vector<TStackShape> LayOutStackView(const TStackModel& Model, int Width, int Height, const TTextWidth& TextWidth);

struct TStackViewRect {
  int Left = 0, Top = 0, Width = 0, Height = 0;
};

// Where the view's window, View (its outer size) opens: beside the main
// window's frame Main, or where it covers the least of it, inside the
// screen's available area Area (and no larger than that).
TStackViewRect PlaceStackView(const TStackViewRect& Main, TStackViewSize View, const TStackViewRect& Area);

// Writes pixels (row by row, 0x00RRGGBB) as a PNG file; false when it
// cannot be written.
bool WritePNG(const std::string& Path, int Width, int Height, const std::vector<std::uint32_t>& Pixels);

// The window. Opened from the main window (F2, and its system menu where
// the window system has one), beside it, no larger than the screen's
// available area; brought back with the same when it is minimised; closed
// with Escape. It follows every command run after it. When its client area
// is smaller than the model's least size the picture, laid out at that size,
// scrolls.
class TStackView {
 public:
  static TStackView& Instance();
  // Builds the model from the last run and redraws, when the window is open.
  void Update();
  void Show();
  bool Visible() const;
  const TStackModel& Model() const { return FModel; }
  // Saves the picture as a PNG file; false when it cannot be written.
  bool SaveToPNG(const std::string& Path) const;
  // The picture as the window draws it now (at PictureSize), and the size of
  // its client area (without a window, the size it opens with on a screen
  // large enough).
  std::vector<TStackShape> Picture() const;
  TStackViewSize ClientSize() const;
  // The client area's size, or the model's least size where that is larger.
  TStackViewSize PictureSize() const;
  // The client size it opens with for the model it holds: kWidth x kHeight,
  // or the model's least size where that is larger, and at most Most.
  TStackViewSize OpeningSize(TStackViewSize Most = {1 << 20, 1 << 20}) const;
  // Where the window is now, its frame included; all 0 when it is not open.
  TStackViewRect FrameRect() const;
  // How wide Text is drawn in the view's font, by the toolkit's metrics.
  static int TextWidth(const std::string& Text);
  // The size the window opens with; it grows to the least size of a model
  // that needs more, as far as the screen allows.
  static constexpr int kWidth = 760, kHeight = 560;

 private:
  TStackModel FModel;
  struct TNative;
  TNative* FNative = nullptr;
};
