// The stack view: a window of its own that draws the user-interface thread's
// stack to scale for the last command run, from the record the commands keep
// (scenarios/run_record.h) and the stack's bounds (scenarios/stack_bounds.h).
//
// The model (the bands, below) is portable; drawing it is the backend's
// (StackView_<toolkit>.cpp), from the picture the model lays out.
#pragma once

#include <cstdint>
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

// What a backend draws: boxes and texts in pixels.
struct TStackShape {
  enum class TKind : std::uint8_t { Box, Text, Line };
  TKind Kind;
  int X, Y, Width, Height;
  platform::TColor Color;  // the fill of a box, the ink of a text or line
  std::string Text;
  int Band = -1;  // the band a box draws, or -1
};

// The picture of a model in a client area of Width x Height pixels: the
// whole stack at the left (the run's part, the committed limit and the
// reservation's end to scale), the run's bands to scale at the right, each
// at least one text line high, with its label.
std::vector<TStackShape> LayOutStackView(const TStackModel& Model, int Width, int Height);

// Writes pixels (row by row, 0x00RRGGBB) as a PNG file; false when it
// cannot be written.
bool WritePNG(const std::string& Path, int Width, int Height, const std::vector<std::uint32_t>& Pixels);

// The window. Opened from the main window (F2, and its system menu where
// the window system has one); follows every command run after it.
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
  // The window's size.
  static constexpr int kWidth = 760, kHeight = 560;

 private:
  TStackModel FModel;
  struct TNative;
  TNative* FNative = nullptr;
};
