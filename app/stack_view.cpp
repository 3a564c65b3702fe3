#include "app/stack_view.h"

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "app/DemoForm.h"
#include "forms/form_description.h"
#include "rtl/runtime.h"
#include "scenarios/commands.h"
#include "stack/stack_record.h"

namespace {

using scenarios::BlockRecord;
using Kind = StackBand::Category;

std::string Hex(std::uintptr_t address) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%012llx", static_cast<unsigned long long>(address));
  return text;
}

// A size in bytes, and in KiB from 10 KiB up, with the decimal separator the
// log's numbers are written with.
std::string Bytes(std::uint64_t n) {
  const auto count = static_cast<std::int64_t>(n);
  return n >= 10 * 1024 ? rtl::Format("%d B (%.1f KiB)", {count, double(n) / 1024.0}) : rtl::Format("%d B", {count});
}

}  // namespace

// The caption of the command's button in the form description.
std::string CommandCaption(scenarios::Command c) {
  if (c == scenarios::Command::kNone) return "no command yet";
  const scenarios::CommandEntry* command = scenarios::FindCommand(c);
  if (!command) throw std::logic_error("a command missing from the table of commands");
  static const forms::FormObject form = forms::ReadFormDescription(DemoFormDescription());
  for (const forms::FormObject& control : form.children) {
    if (control.name != command->button) continue;
    if (const forms::FormProperty* caption = control.Find("caption")) return caption->value.text;
  }
  throw std::logic_error("the button " + std::string(command->button) + " with no caption in the form description");
}

namespace {}  // namespace

StackModel BuildStackModel(const scenarios::RunRecord& run, const std::optional<stack::StackRecord>& stack) {
  StackModel m;
  m.which = run.which;
  m.finished = run.finished;
  m.stack = stack;
  m.title = CommandCaption(run.which);
  if (run.which == scenarios::Command::kNone) return m;
  if (!run.finished) m.title += run.pending ? " (refused by the allocator)" : " (failed)";
  const bool failed = !run.finished;
  auto add = [&m, failed](Kind k, std::uintptr_t high, std::uintptr_t low, std::string label, int index = -1) {
    if (high > low) m.bands.push_back({k, high, low, std::move(label), failed, index});
  };
  add(Kind::kFrame, run.frame_top, run.stack_at_start, "handler's frame, top " + Hex(run.frame_top));
  std::uintptr_t below = run.stack_at_start;  // the stack pointer after the last block
  const int count = std::min(run.count, scenarios::kMaxRecordedBlocks);
  // A recursive level's partial sum, as the log prints it: its own block and
  // those of all deeper levels.
  std::vector<std::uint64_t> partial(std::size_t(count) + 1, 0);
  for (int i = count; i-- > 0;) partial[i] = partial[i + 1] + run.blocks[i].size;
  for (int i = 0; i < count; ++i) {
    const BlockRecord& b = run.blocks[i];
    if (b.stack_before < below) add(Kind::kLevelFrame, below, b.stack_before, "AllocateLevel frame");
    const std::uint32_t a = stack::EffectiveAlignment(b.alignment);
    const std::uintptr_t pad = scenarios::Padding(b);
    add(Kind::kPadding, b.stack_before, b.address + b.size, "padding " + Bytes(pad), i);
    std::string label = b.level >= 0 ? "level " + std::to_string(b.level) + ": " : "#" + std::to_string(i + 1) + ": ";
    label += Bytes(b.size) + " at " + Hex(b.address) + ", align " + std::to_string(b.alignment) + " -> " +
             std::to_string(a) + ", padding " + std::to_string(pad);
    if (b.level >= 0) label += ", partial accumulated " + Bytes(partial[i]);
    m.bands.push_back({Kind::kBlock, b.address + b.size, b.address, std::move(label), failed, i});
    add(Kind::kHomeArea, b.address, b.address - stack::kGapBelowBlock,
        rtl::Format("home area %d B", {static_cast<std::int64_t>(stack::kGapBelowBlock)}), i);
    below = b.address - stack::kGapBelowBlock;
  }
  if (run.pending && !run.finished && count < scenarios::kMaxRecordedBlocks) {
    const BlockRecord& b = run.blocks[count];
    const std::uintptr_t floor = stack ? stack->low : 0;
    const std::uintptr_t reach = b.stack_before - floor > b.size ? b.stack_before - b.size : floor;
    add(Kind::kRefused, b.stack_before, reach, "refused: " + Bytes(b.size) + ", align " + std::to_string(b.alignment),
        count);
  }
  if (stack && run.committed_at_start > stack->committed)
    add(Kind::kProbed, run.committed_at_start, stack->committed,
        "probed by this run: " + std::to_string((run.committed_at_start - stack->committed) / stack::kPageSize) +
            " pages");
  return m;
}

namespace {

forms::ColorValue ColorOf(const StackBand& b) {
  if (b.kind == Kind::kBlock && b.failed) return 0x004060E0;  // 0x00BBGGRR
  switch (b.kind) {
    case Kind::kFrame: return 0x00D8D8D8;
    case Kind::kLevelFrame: return 0x00B8B8B8;
    case Kind::kPadding: return 0x0060D0F0;
    case Kind::kBlock: return 0x00D0A040;
    case Kind::kHomeArea: return 0x00808080;
    case Kind::kRefused: return 0x000000C0;
    case Kind::kProbed: return 0x0080E080;
  }
  return forms::kColorBlack;
}

}  // namespace

namespace {

using Shape = StackShape;
constexpr forms::ColorValue kInk = forms::kColorBlack, kFailedInk = 0x000000C0;
constexpr forms::ColorValue kCommittedFill = 0x00E0D0C0, kReservedFill = 0x00F0F0F0;
constexpr int kLine = kStackViewLine;
constexpr int kMargin = 10;                     // around the picture
constexpr int kThin = 3;                        // the least height of an unlabelled band
constexpr int kTop = 40;                        // the columns' headings; the title above them
constexpr int kColumnsTop = kTop + kLine + 10;  // the columns: the top mark's label, centred on it, clears the headings
constexpr int kColumnX = kMargin, kColumnW = 60;  // the whole stack
constexpr int kMarkX = kColumnX + kColumnW + 16;  // the marks' labels; leader lines in between
constexpr int kBandW = 40, kBandLabelGap = 6;
constexpr int kColumnGap = 20;  // between the marks' labels and the run's bands
constexpr int kSwatch = 10, kSwatchGap = 4, kLegendGap = 14;
constexpr int kBreakW = 12;    // left of the run's bands: the marks of bands drawn taller than to scale
constexpr int kBreakRoom = 8;  // a band lower than this has no room for a mark of its own
constexpr int kProbedW = 14;   // the probed pages: a strip at the whole stack column's right side

bool Labelled(const StackBand& b) {
  return b.kind == Kind::kFrame || b.kind == Kind::kBlock || b.kind == Kind::kRefused;
}

forms::ColorValue InkOf(const StackBand& b) { return b.failed && b.kind == Kind::kBlock ? kFailedInk : kInk; }

struct LegendItem {
  forms::ColorValue color;
  std::string name;
  bool Break = false;  // the mark of a band drawn taller than to scale, not a colour
};

// The mark of a band drawn taller than to scale: two short slanted strokes
// (a scale break) centred on Y, in the kBreakW pixels ending at Right.
void BreakMark(std::vector<StackShape>& out, int right, int y) {
  for (int k = 0; k < 2; ++k)
    out.push_back({StackShape::Category::kLine, right - kBreakW + 2 + 4 * k, y + 3, 3, -6, kInk, {}, -1});
}

// The heights of the run's bands in Space pixels: each to scale (the same
// pixels a byte for all) where that is at least its least height, and its
// least height where it is not (Taller); the scale is the largest at which
// they all fit.
struct ColumnScale {
  std::vector<int> heights;
  std::vector<bool> taller;
  ColumnScale(const std::vector<std::uint64_t>& bytes, const std::vector<int>& least, int space) {
    auto fits = [&](double per_byte) {
      long long sum = 0;
      for (std::size_t i = 0; i < bytes.size(); ++i)
        sum += std::max<long long>(least[i], (long long)(per_byte * double(bytes[i])));
      return sum <= space;
    };
    double low = 0, high = 1;
    while (fits(high) && high < 1e9) low = high, high *= 2;
    for (int step = 0; step < 60; ++step) {
      const double mid = (low + high) / 2;
      (fits(mid) ? low : high) = mid;
    }
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      const auto to_scale = (long long)(low * double(bytes[i]));
      heights.push_back(int(std::max<long long>(least[i], to_scale)));
      taller.push_back(to_scale < least[i]);
    }
  }
};

// Everything of the picture that does not depend on the client area's size:
// the texts, measured, and the columns' places that follow from them.
struct LayoutPlan {
  std::string title, stack_heading, run_heading;
  struct PlanMark {
    std::uintptr_t at;
    std::string text;
  };
  std::vector<PlanMark> marks;      // empty when the stack is not known
  int band_x = kColumnX + kBreakW;  // the run's bands; their labels at label_x
  int label_x = band_x + kBandW + kBandLabelGap;
  std::vector<LegendItem> legend;
  int least_width = 0;
  int fixed = 0;  // the run's bands at their least heights
  const TextWidthFunction* text_width;

  LayoutPlan(const StackModel& m, const TextWidthFunction& width) : text_width(&width) {
    title = "Stack of the last command: " + m.title;
    least_width = kMargin + width(title) + kMargin;
    if (m.which == scenarios::Command::kNone) return;
    if (m.stack && m.stack->top > m.stack->low) {
      stack_heading = "whole stack";
      marks = {{m.stack->top, "top " + Hex(m.stack->top)},
               {m.stack->committed, "committed limit " + Hex(m.stack->committed)},
               {m.stack->end, "lowest a block may reach " + Hex(m.stack->end)},
               {m.stack->low, "reservation's end " + Hex(m.stack->low)}};
      int widest = width(stack_heading) - (kMarkX - kColumnX);  // the heading begins at the column
      for (const PlanMark& mark : marks) widest = std::max(widest, width(mark.text));
      band_x = kMarkX + widest + kColumnGap + kBreakW;
      label_x = band_x + kBandW + kBandLabelGap;
      legend.push_back({kCommittedFill, "committed"});
      legend.push_back({kReservedFill, "reserved, not committed"});
    }
    run_heading = "this run, to scale where not marked";
    if (!m.finished) run_heading += "; marked red: a failed run";
    least_width = std::max(least_width, band_x + width(run_heading) + kMargin);
    bool seen[static_cast<int>(Kind::kProbed) + 1] = {};  // the kinds in the legend
    for (const StackBand& b : m.bands) {
      if (b.kind != Kind::kProbed) {
        fixed += Labelled(b) ? kLine : kThin;
        if (Labelled(b)) least_width = std::max(least_width, label_x + width(b.label) + kMargin);
      }
      auto& done = seen[static_cast<int>(b.kind)];
      if (done) continue;
      done = true;
      switch (b.kind) {
        case Kind::kFrame: legend.push_back({ColorOf(b), "handler's frame"}); break;
        case Kind::kLevelFrame: legend.push_back({ColorOf(b), "AllocateLevel frame"}); break;
        case Kind::kPadding: legend.push_back({ColorOf(b), "padding"}); break;
        case Kind::kBlock: legend.push_back({ColorOf(b), b.failed ? "block of the failed run" : "block"}); break;
        case Kind::kHomeArea:
          legend.push_back(
              {ColorOf(b), rtl::Format("home area, %d B", {static_cast<std::int64_t>(stack::kGapBelowBlock)})});
          break;
        case Kind::kRefused: legend.push_back({ColorOf(b), "refused request"}); break;
        case Kind::kProbed: legend.push_back({ColorOf(b), b.label}); break;
      }
    }
    if (!m.bands.empty()) legend.push_back({forms::kColorWhite, "drawn taller than to scale", true});
    for (const LegendItem& item : legend) least_width = std::max(least_width, kMargin + ItemWidth(item) + kMargin);
  }

  int ItemWidth(const LegendItem& item) const { return kSwatch + kSwatchGap + (*text_width)(item.name); }

  // The legend's rows in a client area Width wide.
  int LegendRows(int width) const {
    int rows = 0;
    for (int x = width, i = 0; i < int(legend.size()); ++i) {
      if (x + ItemWidth(legend[i]) > width - kMargin) ++rows, x = kMargin;
      x += ItemWidth(legend[i]) + kLegendGap;
    }
    return rows;
  }
  // The top of the legend, and the bottom of the columns above it, whose
  // lowest mark's label reaches half a line below.
  int LegendTop(int width, int height) const { return height - kMargin / 2 - LegendRows(width) * kLine; }
  int ColumnsBottom(int width, int height) const { return LegendTop(width, height) - kLine / 2 - 4; }
};

// Text shortened with "..." to at most max_width pixels (empty when not even
// that fits).
std::string Fit(const std::string& text, int max_width, const TextWidthFunction& text_width) {
  if (text_width(text) <= max_width) return text;
  std::string Short = text;
  while (!Short.empty() && text_width(Short + "...") > max_width) Short.pop_back();
  return Short.empty() ? std::string() : Short + "...";
}

}  // namespace

StackViewSize LeastStackViewSize(const StackModel& m, const TextWidthFunction& text_width) {
  const LayoutPlan plan(m, text_width);
  // The columns hold the run's bands at their least heights and the four
  // marks' labels one below the other; below them the legend.
  const int columns = std::max(plan.fixed, int(plan.marks.size()) * kLine);
  const int least = kColumnsTop + columns + kLine / 2 + 4 + plan.LegendRows(plan.least_width) * kLine + kMargin / 2;
  return {plan.least_width, m.which == scenarios::Command::kNone ? kTop : least};
}

namespace {

// The picture of one model at one size, drawn step by step into its list of
// shapes: the title, the whole stack at the left, the run's bands at the
// right, and the legend at the bottom.
class StackPicture {
 public:
  StackPicture(const StackModel& m, int width, int height, const TextWidthFunction& text_width)
      : m_(m), plan_(m, text_width), width_(width), height_(height), text_width_(text_width) {}

  std::vector<StackShape> Draw() && {
    out_.push_back({Shape::Category::kBox, 0, 0, width_, height_, forms::kColorWhite, {}, -1});
    Text(kMargin, 8, plan_.title, kInk);
    if (m_.which == scenarios::Command::kNone) return std::move(out_);
    const int bottom = plan_.ColumnsBottom(width_, height_);
    if (!plan_.marks.empty()) WholeStack(bottom);
    RunBands(bottom);
    Legend();
    return std::move(out_);
  }

 private:
  // A text at (X, Y), as wide as it is drawn, shortened to end by the right
  // margin.
  void Text(int x, int y, const std::string& what, forms::ColorValue ink) {
    const std::string shown = Fit(what, width_ - kMargin - x, text_width_);
    if (!shown.empty()) out_.push_back({Shape::Category::kText, x, y, text_width_(shown), kLine, ink, shown, -1});
  }

  // Left: the whole stack, to scale, its committed part, the run's bands
  // over it, and its marks.
  void WholeStack(int bottom) {
    const double scale = double(bottom - kColumnsTop) / double(m_.stack->top - m_.stack->low);
    auto y = [&](std::uintptr_t a) {
      return kColumnsTop + int((m_.stack->top - std::clamp(a, m_.stack->low, m_.stack->top)) * scale);
    };
    Text(kColumnX, kTop, plan_.stack_heading, kInk);
    out_.push_back({Shape::Category::kBox, kColumnX, kColumnsTop, kColumnW, bottom - kColumnsTop, kReservedFill, {}, -1});
    out_.push_back({Shape::Category::kBox,
                    kColumnX,
                    kColumnsTop,
                    kColumnW,
                    y(m_.stack->committed) - kColumnsTop,
                    kCommittedFill,
                    {},
                    -1});
    // The run's bands, and over them at the side the pages the run probed,
    // which lie among its blocks.
    for (int probed = 0; probed < 2; ++probed)
      for (std::size_t i = 0; i < m_.bands.size(); ++i) {
        const StackBand& b = m_.bands[i];
        if ((b.kind == Kind::kProbed) != bool(probed)) continue;
        const int top = y(b.high);
        const int x = probed ? kColumnX + kColumnW - kProbedW : kColumnX;
        out_.push_back({Shape::Category::kBox,
                        x,
                        top,
                        probed ? kProbedW : kColumnW,
                        std::max(1, y(b.low) - top),
                        ColorOf(b),
                        {},
                        static_cast<int>(i),
                        true});
      }
    std::vector<int> at;
    for (const LayoutPlan::PlanMark& mark : plan_.marks) at.push_back(y(mark.at));
    StackMarks(at, bottom);
  }

  // The whole stack's marks, each at its height At. Each mark's label is
  // centred on its mark where it can be; labels that would meet are moved
  // apart (down, then up from the bottom), each tied to its mark by a line.
  void StackMarks(const std::vector<int>& at, int bottom) {
    struct Placement {
      int at, top;
      const std::string* text;
    };
    std::vector<Placement> placed;
    for (std::size_t i = 0; i < plan_.marks.size(); ++i) placed.push_back({at[i], 0, &plan_.marks[i].text});
    std::stable_sort(placed.begin(), placed.end(), [](const Placement& a, const Placement& b) { return a.at < b.at; });
    const int highest = kTop + kLine, lowest = bottom + kLine / 2 - kLine;
    for (std::size_t i = 0; i < placed.size(); ++i)
      placed[i].top = std::max({placed[i].at - kLine / 2, highest, i ? placed[i - 1].top + kLine : highest});
    for (std::size_t i = placed.size(); i-- > 0;)
      placed[i].top = std::min(placed[i].top, i + 1 < placed.size() ? placed[i + 1].top - kLine : lowest);
    for (const Placement& p : placed) {
      const int tick = kColumnX + kColumnW + 4;
      out_.push_back({Shape::Category::kLine, kColumnX, p.at, tick - kColumnX, 0, kInk, {}, -1});
      out_.push_back({Shape::Category::kLine, tick, p.at, kMarkX - 3 - tick, p.top + kLine / 2 - p.at, kInk, {}, -1});
      Text(kMarkX, p.top, *p.text, kInk);
    }
  }

  // Right: the run's bands, from the handler's frame down, to one scale;
  // a labelled band (the frame, a block, a refused request) is at least a
  // text line high, the others (padding, home areas, frames between
  // recursive levels) at least a strip, and a band that is drawn taller
  // than to scale for that carries a mark at its left.
  void RunBands(int bottom) {
    Text(plan_.band_x, kTop, plan_.run_heading, kInk);
    std::vector<std::size_t> run;
    std::vector<std::uint64_t> bytes;
    std::vector<int> least;
    for (std::size_t i = 0; i < m_.bands.size(); ++i) {
      const StackBand& b = m_.bands[i];
      if (b.kind == Kind::kProbed) continue;
      run.push_back(i);
      bytes.push_back(b.high - b.low);
      least.push_back(Labelled(b) ? kLine : kThin);
    }
    const ColumnScale column(bytes, least, bottom - kColumnsTop);
    std::vector<int> tops;
    int y = kColumnsTop;
    for (std::size_t k = 0; k < run.size(); ++k) {
      const StackBand& b = m_.bands[run[k]];
      const int h = column.heights[k];
      out_.push_back({Shape::Category::kBox, plan_.band_x, y, kBandW, h, ColorOf(b), {}, static_cast<int>(run[k])});
      if (Labelled(b)) Text(plan_.label_x, y, b.label, InkOf(b));
      tops.push_back(y);
      y += h;
    }
    TallerMarks(column, tops);
  }

  // The marks of the run's bands drawn taller, whose tops are Tops. Those of
  // adjacent strips drawn taller, which would meet, are one: a line along the
  // strips at their left, the mark at its middle.
  void TallerMarks(const ColumnScale& column, const std::vector<int>& tops) {
    auto thin_taller = [&](std::size_t k) { return column.taller[k] && column.heights[k] < kBreakRoom; };
    for (std::size_t k = 0; k < tops.size(); ++k) {
      if (!column.taller[k]) continue;
      std::size_t last = k;
      while (thin_taller(k) && last + 1 < tops.size() && thin_taller(last + 1)) ++last;
      const int span = tops[last] + column.heights[last] - tops[k];
      if (last > k) out_.push_back({Shape::Category::kLine, plan_.band_x - 2, tops[k], 0, span - 1, kInk, {}, -1});
      BreakMark(out_, plan_.band_x - (last > k ? 2 : 0), tops[k] + span / 2);
      k = last;
    }
  }

  // Bottom: what the colours mean, in as many rows as the width needs.
  void Legend() {
    int x = width_, row = plan_.LegendTop(width_, height_) - kLine;
    for (const LegendItem& item : plan_.legend) {
      if (x + plan_.ItemWidth(item) > width_ - kMargin) x = kMargin, row += kLine;
      out_.push_back(
          {Shape::Category::kBox, x, row + (kLine - kSwatch) / 2 - 1, kSwatch + 2, kSwatch + 2, 0x00404040, {}, -1});
      out_.push_back({Shape::Category::kBox, x + 1, row + (kLine - kSwatch) / 2, kSwatch, kSwatch, item.color, {}, -1});
      if (item.Break) BreakMark(out_, x + kSwatch + 2, row + kLine / 2);
      Text(x + kSwatch + kSwatchGap, row, item.name, kInk);
      x += plan_.ItemWidth(item) + kLegendGap;
    }
  }

  const StackModel& m_;
  const LayoutPlan plan_;
  const int width_, height_;
  const TextWidthFunction& text_width_;
  std::vector<Shape> out_;
};

}  // namespace

std::vector<StackShape> LayOutStackView(const StackModel& m, int width, int height, const TextWidthFunction& text_width) {
  return StackPicture(m, width, height, text_width).Draw();
}

void StackView::Update() {
  model_ = BuildStackModel(scenarios::last_run, stack::KnownStackHolding(scenarios::StackPointer()));
  Redraw();
}

std::vector<StackShape> StackView::Picture() const {
  const StackViewSize size = PictureSize();
  return LayOutStackView(model_, size.width, size.height, TextWidth);
}

StackViewSize StackView::PictureSize() const {
  const StackViewSize client = ClientSize(), least = LeastStackViewSize(model_, TextWidth);
  return {std::max(client.width, least.width), std::max(client.height, least.height)};
}

StackViewSize StackView::OpeningSize(StackViewSize most) const {
  const StackViewSize least = LeastStackViewSize(model_, TextWidth);
  return {std::min(std::max(kWidth, least.width), most.width), std::min(std::max(kHeight, least.height), most.height)};
}

namespace {

long long Overlap(const StackViewRect& a, const StackViewRect& b) {
  const long long w = std::min(a.left + a.width, b.left + b.width) - std::max(a.left, b.left);
  const long long h = std::min(a.top + a.height, b.top + b.height) - std::max(a.top, b.top);
  return w > 0 && h > 0 ? w * h : 0;
}

// The view's place of size View inside Region: beside the main window
// (right, left), below it, above it, then the region's corners, each pushed
// inside the region; of those that leave the buttons free, the one that
// covers the least of the main window (the first of equals). False when each
// covers a button.
bool PlaceInside(const StackViewPlaces& where, StackViewSize view, const StackViewRect& region, StackViewRect* best) {
  const StackViewRect& main = where.main;
  auto inside = [&](int left, int top) {
    return StackViewRect{std::clamp(left, region.left, region.left + region.width - view.width),
                         std::clamp(top, region.top, region.top + region.height - view.height), view.width, view.height};
  };
  const int right = region.left + region.width - view.width, bottom = region.top + region.height - view.height;
  const StackViewRect candidates[] = {inside(main.left + main.width, main.top),
                                      inside(main.left - view.width, main.top),
                                      inside(main.left, main.top + main.height),
                                      inside(main.left, main.top - view.height),
                                      inside(right, bottom),
                                      inside(region.left, bottom),
                                      inside(right, region.top),
                                      inside(region.left, region.top)};
  bool found = false;
  for (const StackViewRect& c : candidates) {
    if (Overlap(c, where.buttons) > 0) continue;
    if (!found || Overlap(c, main) < Overlap(*best, main)) *best = c;
    found = true;
  }
  return found;
}

}  // namespace

StackViewRect PlaceStackView(const StackViewPlaces& where, StackViewSize view) {
  const StackViewRect& area = where.area;
  const StackViewRect& b = where.buttons;
  // The whole area, then its parts above, below, right and left of the
  // buttons: the view at its size where it fits, smaller where it does not.
  const int b_right = b.left + b.width, b_bottom = b.top + b.height;
  const int a_right = area.left + area.width, a_bottom = area.top + area.height;
  const StackViewRect regions[] = {
      area,
      {area.left, area.top, area.width, std::min(b.top, a_bottom) - area.top},
      {area.left, std::max(b_bottom, area.top), area.width, a_bottom - std::max(b_bottom, area.top)},
      {std::max(b_right, area.left), area.top, a_right - std::max(b_right, area.left), area.height},
      {area.left, area.top, std::min(b.left, a_right) - area.left, area.height}};
  StackViewRect best{area.left, area.top, std::min(view.width, area.width), std::min(view.height, area.height)};
  long long best_shown = -1, best_covered = 0;
  for (const StackViewRect& region : regions) {
    if (region.width <= 0 || region.height <= 0) continue;
    const StackViewSize size{std::min(view.width, region.width), std::min(view.height, region.height)};
    StackViewRect at;
    if (!PlaceInside(where, size, region, &at)) continue;
    const long long shown = static_cast<long long>(size.width) * size.height, covered = Overlap(at, where.main);
    if (shown > best_shown || (shown == best_shown && covered < best_covered)) {
      best = at;
      best_shown = shown;
      best_covered = covered;
    }
  }
  return best;
}

StackViewRect GrowStackView(const StackViewRect& now, const StackViewPlaces& where, StackViewSize view) {
  const StackViewRect& area = where.area;
  view.width = std::min(std::max(view.width, now.width), area.width);
  view.height = std::min(std::max(view.height, now.height), area.height);
  const StackViewRect grown{std::clamp(now.left, area.left, area.left + area.width - view.width),
                            std::clamp(now.top, area.top, area.top + area.height - view.height), view.width,
                            view.height};
  if (Overlap(grown, where.buttons) == 0 && Overlap(grown, where.main) <= Overlap(now, where.main)) return grown;
  return PlaceStackView(where, view);
}

StackViewRect KeepInside(const StackViewRect& kept, const StackViewRect& area) {
  const int width = std::min(kept.width, area.width), height = std::min(kept.height, area.height);
  return {std::clamp(kept.left, area.left, area.left + area.width - width),
          std::clamp(kept.top, area.top, area.top + area.height - height), width, height};
}

bool MovedSincePlaced(const StackViewRect& placed, const StackViewRect& now, int slack) {
  return std::abs(now.left - placed.left) > slack || std::abs(now.top - placed.top) > slack ||
         std::abs(now.width - placed.width) > slack || std::abs(now.height - placed.height) > slack;
}

void StackView::Closing(const StackViewRect& frame, int slack) {
  if (frame.width <= 0 || frame.height <= 0 || !MovedSincePlaced(placed_, frame, slack)) return;
  kept_ = frame;
  if (use_settings_) StorePlace(frame);
}

std::string StackView::PictureText() const {
  std::vector<StackShape> texts;
  for (StackShape& s : Picture())
    if (s.kind == StackShape::Category::kText) texts.push_back(std::move(s));
  std::stable_sort(texts.begin(), texts.end(),
                   [](const StackShape& a, const StackShape& b) { return a.y != b.y ? a.y < b.y : a.x < b.x; });
  std::string out;
  for (const StackShape& s : texts) out += s.text + "\n";
  return out;
}

StackView& StackView::Instance() {
  static StackView view;
  return view;
}
