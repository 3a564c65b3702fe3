// The stack view: a window of its own that draws the user-interface thread's
// stack to scale for the last command run, from the record the commands keep
// (scenarios/run_record.h) and the stack's bounds (stack::KnownStackHolding).
//
// The model (the bands, below) and its update are portable (stack_view.cpp);
// drawing it is the backend's (stack_view_<toolkit>.cpp), from the picture
// the model lays out.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "forms/forms.h"
#include "scenarios/run_record.h"
#include "stack/stack_record.h"

// One band of the stack, [Low, high).
struct StackBand {
  enum class Category : std::uint8_t {
    kFrame,       // the top of the owner's frame, down to its stack pointer before the first block
    kLevelFrame,  // a recursive level's own frame, between two blocks
    kPadding,     // what the alignment cost above a block
    kBlock,       // a block the command took
    kHomeArea,    // stack::kGapBelowBlock below a block on Windows: the home area of the owner's next call
    kRefused,     // the request the allocator refused, as far as it would have reached
    kProbed,      // the pages this run probed (committed)
  };
  Category kind;
  std::uintptr_t high, low;
  std::string label;
  bool failed = false;  // part of a run that did not finish
  int block = -1;       // the index of its block in the record
};

// The bands of a run, from the highest address down, and the stack's marks.
struct StackModel {
  scenarios::Command which = scenarios::Command::kNone;
  bool finished = false;
  std::vector<StackBand> bands;
  std::optional<stack::StackRecord> stack;  // the stack the command ran on, if known
  std::string title;
};

StackModel BuildStackModel(const scenarios::RunRecord& run, const std::optional<stack::StackRecord>& stack);

// The stack view's name of a command: its button's caption in the form
// description, "no command yet" for none.
std::string CommandCaption(scenarios::Command c);

// What a backend draws: boxes, texts and lines in pixels. A text's box is
// as wide as the text is drawn (StackView::TextWidth) and one text line
// high; a line runs from (X, Y) to (X + Width, Y + Height).
struct StackShape {
  enum class Category : std::uint8_t { kBox, kText, kLine };
  Category kind;
  int x, y, width, height;
  forms::ColorValue color;  // the fill of a box, the ink of a text or line
  std::string text;
  int band = -1;       // the band a box draws, or -1
  bool whole = false;  // a box of the whole stack's column (else of the run's)
};

// How wide a text is drawn in the view's font, in pixels.
using TextWidthFunction = std::function<int(const std::string&)>;

// The height of a text line in the view, in pixels (its font is 11 pixels
// high).
inline constexpr int kStackViewLine = 14;

struct StackViewSize {
  int width = 0, height = 0;
};

// The least client area at which every text of the model's picture is drawn
// whole: as wide as the widest texts of the two columns side by side, as
// high as the run's labels one below the other.
StackViewSize LeastStackViewSize(const StackModel& model, const TextWidthFunction& text_width);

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
std::vector<StackShape> LayOutStackView(const StackModel& model, int width, int height,
                                        const TextWidthFunction& text_width);

struct StackViewRect {
  int left = 0, top = 0, width = 0, height = 0;
};

// What the view's window is placed against, on the screen: the main
// window's frame, its buttons (the smallest rectangle around them, which the
// view never covers) and the screen's available area.
struct StackViewPlaces {
  StackViewRect main, buttons, area;
};

// Where the view's window of outer size View opens: beside the main window
// where the area has room, else where it covers the least of it; never over
// the buttons, and inside the area. Where no place of the whole size leaves
// the buttons free, it is made smaller (it scrolls) to fit the largest part
// of the area above, below, right or left of them.
StackViewRect PlaceStackView(const StackViewPlaces& where, StackViewSize view);

// Where the window at Now goes when it grows to View: grown in place (pushed
// inside the area) where that leaves the buttons free and covers no more of
// the main window than now; else placed anew (PlaceStackView), smaller
// where that is what keeps the buttons free.
StackViewRect GrowStackView(const StackViewRect& now, const StackViewPlaces& where, StackViewSize view);

// Where a window kept at Kept opens in Area: as large as kept, no larger
// than the area, and pushed inside it.
StackViewRect KeepInside(const StackViewRect& kept, const StackViewRect& area);

// Whether a window the program last put at Placed, now at Now, has been moved
// or resized since (by the user): by more than Slack pixels, what a window
// manager may shift a window by for the frame it adds.
bool MovedSincePlaced(const StackViewRect& placed, const StackViewRect& now, int slack);

// The window. Opened from the main window (F2, and its system menu where
// the window system has one), beside it, no larger than the screen's
// available area; brought back with the same when it is minimised; closed
// with Escape. It follows every command run after it. When its client area
// is smaller than the model's least size the picture, laid out at that size,
// scrolls.
class StackView {
 public:
  static StackView& Instance();
  // Builds the model from the last run and redraws, when the window is open.
  void Update();
  void Show();
  bool Visible() const;
  const StackModel& Model() const { return model_; }
  // Saves the picture as a PNG file; false when it cannot be written.
  bool SaveToPNG(const std::string& path) const;
  // The picture's texts, one a line, top to bottom and left to right: what
  // copying puts on the clipboard beside the image.
  std::string PictureText() const;
  // Copies the picture to the clipboard, as an image and as text (Ctrl+C,
  // and the view's context menu).
  void CopyToClipboard() const;
  // Asks for a file through the platform's save dialog and saves the picture
  // there as a PNG (Ctrl+S, and the view's context menu); false when the user
  // cancels or it cannot be written.
  bool SaveAs() const;
  // Where the user last left the window (moved or resized), if they did: it
  // opens there again in this session, and where settings are used also in
  // the next one (its frame, on the screen).
  const std::optional<StackViewRect>& KeptPlace() const { return kept_; }
  // Keep the user's place in the platform's settings (QSettings on Linux,
  // the registry under the program's key on Windows): set by the program at
  // start, never by the tests, which keep it for their session only.
  void UseSettings() { use_settings_ = true; }
  // Forgets the kept place (for this session).
  void ForgetPlace() { kept_.reset(); }
  // Backend: the window closes at Frame (Slack as for MovedSincePlaced); a
  // place the user gave it is kept.
  void Closing(const StackViewRect& frame, int slack);
  // The picture as the window draws it now (at PictureSize), and the size of
  // its client area (without a window, the size it opens with on a screen
  // large enough).
  std::vector<StackShape> Picture() const;
  StackViewSize ClientSize() const;
  // The client area's size, or the model's least size where that is larger.
  StackViewSize PictureSize() const;
  // The client size it opens with for the model it holds: kWidth x kHeight,
  // or the model's least size where that is larger, and at most most.
  StackViewSize OpeningSize(StackViewSize most = {1 << 20, 1 << 20}) const;
  // Where the window is now, its frame included; all 0 when it is not open.
  StackViewRect FrameRect() const;
  // How wide Text is drawn in the view's font, by the toolkit's metrics.
  static int TextWidth(const std::string& text);
  // The size the window opens with; it grows to the least size of a model
  // that needs more, as far as the screen allows.
  static constexpr int kWidth = 760, kHeight = 560;

 private:
  // Backend: when the window is open, grows it towards the model's least
  // size and redraws it.
  void Redraw();
  // Backend: the kept place in the platform's settings.
  static std::optional<StackViewRect> LoadPlace();
  static void StorePlace(const StackViewRect& frame);
  StackModel model_;
  std::optional<StackViewRect> kept_;
  StackViewRect placed_;  // where the program last put the window
  bool use_settings_ = false, loaded_ = false;
  struct NativeParts;
  NativeParts* native_ = nullptr;
};
