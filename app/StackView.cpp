#include "app/StackView.h"

#include <algorithm>
#include <cstdio>

#include "rtl/sysutils.h"

namespace {

using scenarios::BlockRecord;
using Kind = TStackBand::TKind;

std::string Hex(std::uintptr_t Address) {
  char Text[32];
  std::snprintf(Text, sizeof Text, "0x%012llx", static_cast<unsigned long long>(Address));
  return Text;
}

// A size in bytes, and in KiB from 10 KiB up, with the decimal separator the
// log's numbers are written with.
std::string Bytes(std::uint64_t N) {
  const auto Count = static_cast<std::int64_t>(N);
  return N >= 10 * 1024 ? platform::Format("%d B (%.1f KiB)", {Count, double(N) / 1024.0})
                        : platform::Format("%d B", {Count});
}

const char* CommandName(scenarios::Command C) {
  switch (C) {
    case scenarios::Command::MixedArith1: return "_Alloca Mixed Arith - 1";
    case scenarios::Command::MixedArith2: return "_Alloca Mixed Arith - 2";
    case scenarios::Command::Recursive: return "_Alloca Recursive";
    case scenarios::Command::None: break;
  }
  return "no command yet";
}

}  // namespace

TStackModel BuildStackModel(const scenarios::RunRecord& Run, const scenarios::StackBounds& Stack) {
  TStackModel M;
  M.Which = Run.Which;
  M.Finished = Run.Finished;
  M.Stack = Stack;
  M.Title = CommandName(Run.Which);
  if (Run.Which == scenarios::Command::None) return M;
  if (!Run.Finished) M.Title += Run.Pending ? " (refused by the allocator)" : " (failed)";
  const bool Failed = !Run.Finished;
  auto Add = [&M, Failed](Kind K, std::uintptr_t High, std::uintptr_t Low, std::string Label, int Index = -1) {
    if (High > Low) M.Bands.push_back({K, High, Low, std::move(Label), Failed, Index});
  };
  Add(Kind::Frame, Run.FrameTop, Run.StackAtStart, "handler's frame, top " + Hex(Run.FrameTop));
  std::uintptr_t Below = Run.StackAtStart;  // the stack pointer after the last block
  const int Count = std::min(Run.Count, scenarios::kMaxRecordedBlocks);
  // A recursive level's partial sum, as the log prints it: its own block and
  // those of all deeper levels.
  std::vector<std::uint64_t> Partial(std::size_t(Count) + 1, 0);
  for (int I = Count; I-- > 0;) Partial[I] = Partial[I + 1] + Run.Blocks[I].Size;
  for (int I = 0; I < Count; ++I) {
    const BlockRecord& B = Run.Blocks[I];
    if (B.StackBefore < Below) Add(Kind::LevelFrame, Below, B.StackBefore, "AllocateLevel frame");
    const std::uint32_t A = scenarios::EffectiveAlignment(B.Alignment);
    const std::uintptr_t Pad = scenarios::Padding(B);
    Add(Kind::Padding, B.StackBefore, B.Address + B.Size, "padding " + Bytes(Pad), I);
    std::string Label = B.Level >= 0 ? "level " + std::to_string(B.Level) + ": " : "#" + std::to_string(I + 1) + ": ";
    Label += Bytes(B.Size) + " at " + Hex(B.Address) + ", align " + std::to_string(B.Alignment) + " -> " +
             std::to_string(A) + ", padding " + std::to_string(Pad);
    if (B.Level >= 0) Label += ", partial accumulated " + Bytes(Partial[I]);
    M.Bands.push_back({Kind::Block, B.Address + B.Size, B.Address, std::move(Label), Failed, I});
    Add(Kind::HomeArea, B.Address, B.Address - scenarios::kHomeAreaBelowBlock, "home area 32 B", I);
    Below = B.Address - scenarios::kHomeAreaBelowBlock;
  }
  if (Run.Pending && !Run.Finished && Count < scenarios::kMaxRecordedBlocks) {
    const BlockRecord& B = Run.Blocks[Count];
    const std::uintptr_t Floor = Stack.Known ? Stack.ReservationEnd : 0;
    const std::uintptr_t Reach = B.StackBefore - Floor > B.Size ? B.StackBefore - B.Size : Floor;
    Add(Kind::Refused, B.StackBefore, Reach, "refused: " + Bytes(B.Size) + ", align " + std::to_string(B.Alignment), Count);
  }
  if (Stack.Known && Run.CommittedAtStart > Stack.Committed)
    Add(Kind::Probed, Run.CommittedAtStart, Stack.Committed,
        "probed by this run: " + std::to_string((Run.CommittedAtStart - Stack.Committed) / 4096) + " pages");
  return M;
}

namespace {

platform::TColor ColorOf(const TStackBand& B) {
  if (B.Kind == Kind::Block && B.Failed) return 0x004060E0;  // 0x00BBGGRR
  switch (B.Kind) {
    case Kind::Frame: return 0x00D8D8D8;
    case Kind::LevelFrame: return 0x00B8B8B8;
    case Kind::Padding: return 0x0060D0F0;
    case Kind::Block: return 0x00D0A040;
    case Kind::HomeArea: return 0x00808080;
    case Kind::Refused: return 0x000000C0;
    case Kind::Probed: return 0x0080E080;
  }
  return platform::clBlack;
}

}  // namespace

namespace {

using Shape = TStackShape;
constexpr platform::TColor kInk = platform::clBlack, kFailedInk = 0x000000C0;
constexpr platform::TColor kCommittedFill = 0x00E0D0C0, kReservedFill = 0x00F0F0F0;
constexpr int kLine = kStackViewLine;
constexpr int kMargin = 10;              // around the picture
constexpr int kThin = 3;                 // the least height of an unlabelled band
constexpr int kTop = 40;                 // the columns' headings; the title above them
constexpr int kColumnsTop = kTop + kLine + 10;  // the columns: the top mark's label, centred on it, clears the headings
constexpr int kColumnX = kMargin, kColumnW = 60;  // the whole stack
constexpr int kMarkX = kColumnX + kColumnW + 16;  // the marks' labels; leader lines in between
constexpr int kBandW = 40, kBandLabelGap = 6;
constexpr int kColumnGap = 20;           // between the marks' labels and the run's bands
constexpr int kSwatch = 10, kSwatchGap = 4, kLegendGap = 14;
constexpr int kBreakW = 12;              // left of the run's bands: the marks of bands drawn taller than to scale
constexpr int kProbedW = 14;             // the probed pages: a strip at the whole stack column's right side

bool Labelled(const TStackBand& B) { return B.Kind == Kind::Frame || B.Kind == Kind::Block || B.Kind == Kind::Refused; }

platform::TColor InkOf(const TStackBand& B) { return B.Failed && B.Kind == Kind::Block ? kFailedInk : kInk; }

struct TLegendItem {
  platform::TColor Color;
  std::string Name;
  bool Break = false;  // the mark of a band drawn taller than to scale, not a colour
};

// The mark of a band drawn taller than to scale: two short slanted strokes
// (a scale break) centred on Y, in the kBreakW pixels ending at Right.
void BreakMark(std::vector<TStackShape>& Out, int Right, int Y) {
  for (int K = 0; K < 2; ++K)
    Out.push_back({TStackShape::TKind::Line, Right - kBreakW + 2 + 4 * K, Y + 3, 3, -6, kInk, {}, -1});
}

// The heights of the run's bands in Space pixels: each to scale (the same
// pixels a byte for all) where that is at least its least height, and its
// least height where it is not (Taller); the scale is the largest at which
// they all fit.
struct TColumn {
  std::vector<int> Heights;
  std::vector<bool> Taller;
  TColumn(const std::vector<std::uint64_t>& Bytes, const std::vector<int>& Least, int Space) {
    auto Fits = [&](double PerByte) {
      long long Sum = 0;
      for (std::size_t I = 0; I < Bytes.size(); ++I) Sum += std::max<long long>(Least[I], (long long)(PerByte * double(Bytes[I])));
      return Sum <= Space;
    };
    double Low = 0, High = 1;
    while (Fits(High) && High < 1e9) Low = High, High *= 2;
    for (int Step = 0; Step < 60; ++Step) {
      const double Mid = (Low + High) / 2;
      (Fits(Mid) ? Low : High) = Mid;
    }
    for (std::size_t I = 0; I < Bytes.size(); ++I) {
      const auto ToScale = (long long)(Low * double(Bytes[I]));
      Heights.push_back(int(std::max<long long>(Least[I], ToScale)));
      Taller.push_back(ToScale < Least[I]);
    }
  }
};

// Everything of the picture that does not depend on the client area's size:
// the texts, measured, and the columns' places that follow from them.
struct TPlan {
  std::string Title, StackHeading, RunHeading;
  struct TMark {
    std::uintptr_t At;
    std::string Text;
  };
  std::vector<TMark> Marks;  // empty when the stack is not known
  int BandX = kColumnX + kBreakW;  // the run's bands; their labels at LabelX
  int LabelX = BandX + kBandW + kBandLabelGap;
  std::vector<TLegendItem> Legend;
  int LeastWidth = 0;
  int Fixed = 0;  // the run's bands at their least heights
  const TTextWidth* TextWidth;

  TPlan(const TStackModel& M, const TTextWidth& Width) : TextWidth(&Width) {
    Title = "Stack of the last command: " + M.Title;
    LeastWidth = kMargin + Width(Title) + kMargin;
    if (M.Which == scenarios::Command::None) return;
    if (M.Stack.Known && M.Stack.Top > M.Stack.ReservationEnd) {
      StackHeading = "whole stack";
      Marks = {{M.Stack.Top, "top " + Hex(M.Stack.Top)},
               {M.Stack.Committed, "committed limit " + Hex(M.Stack.Committed)},
               {M.Stack.End, "lowest a block may reach " + Hex(M.Stack.End)},
               {M.Stack.ReservationEnd, "reservation's end " + Hex(M.Stack.ReservationEnd)}};
      int Widest = Width(StackHeading) - (kMarkX - kColumnX);  // the heading begins at the column
      for (const TMark& Mark : Marks) Widest = std::max(Widest, Width(Mark.Text));
      BandX = kMarkX + Widest + kColumnGap + kBreakW;
      LabelX = BandX + kBandW + kBandLabelGap;
      Legend.push_back({kCommittedFill, "committed"});
      Legend.push_back({kReservedFill, "reserved, not committed"});
    }
    RunHeading = "this run, to scale where not marked";
    if (!M.Finished) RunHeading += "; marked red: a failed run";
    LeastWidth = std::max(LeastWidth, BandX + Width(RunHeading) + kMargin);
    bool Seen[static_cast<int>(Kind::Probed) + 1] = {};  // the kinds in the legend
    for (const TStackBand& B : M.Bands) {
      if (B.Kind != Kind::Probed) {
        Fixed += Labelled(B) ? kLine : kThin;
        if (Labelled(B)) LeastWidth = std::max(LeastWidth, LabelX + Width(B.Label) + kMargin);
      }
      auto& Done = Seen[static_cast<int>(B.Kind)];
      if (Done) continue;
      Done = true;
      switch (B.Kind) {
        case Kind::Frame: Legend.push_back({ColorOf(B), "handler's frame"}); break;
        case Kind::LevelFrame: Legend.push_back({ColorOf(B), "AllocateLevel frame"}); break;
        case Kind::Padding: Legend.push_back({ColorOf(B), "padding"}); break;
        case Kind::Block: Legend.push_back({ColorOf(B), B.Failed ? "block of the failed run" : "block"}); break;
        case Kind::HomeArea: Legend.push_back({ColorOf(B), "home area, 32 B"}); break;
        case Kind::Refused: Legend.push_back({ColorOf(B), "refused request"}); break;
        case Kind::Probed: Legend.push_back({ColorOf(B), B.Label}); break;
      }
    }
    if (!M.Bands.empty()) Legend.push_back({platform::clWhite, "drawn taller than to scale", true});
    for (const TLegendItem& Item : Legend) LeastWidth = std::max(LeastWidth, kMargin + ItemWidth(Item) + kMargin);
  }

  int ItemWidth(const TLegendItem& Item) const { return kSwatch + kSwatchGap + (*TextWidth)(Item.Name); }

  // The legend's rows in a client area Width wide.
  int LegendRows(int Width) const {
    int Rows = 0;
    for (int X = Width, I = 0; I < int(Legend.size()); ++I) {
      if (X + ItemWidth(Legend[I]) > Width - kMargin) ++Rows, X = kMargin;
      X += ItemWidth(Legend[I]) + kLegendGap;
    }
    return Rows;
  }
  // The top of the legend, and the bottom of the columns above it, whose
  // lowest mark's label reaches half a line below.
  int LegendTop(int Width, int Height) const { return Height - kMargin / 2 - LegendRows(Width) * kLine; }
  int ColumnsBottom(int Width, int Height) const { return LegendTop(Width, Height) - kLine / 2 - 4; }
};

// Text shortened with "..." to at most MaxWidth pixels (empty when not even
// that fits).
std::string Fit(const std::string& Text, int MaxWidth, const TTextWidth& TextWidth) {
  if (TextWidth(Text) <= MaxWidth) return Text;
  std::string Short = Text;
  while (!Short.empty() && TextWidth(Short + "...") > MaxWidth) Short.pop_back();
  return Short.empty() ? std::string() : Short + "...";
}

}  // namespace

TStackViewSize LeastStackViewSize(const TStackModel& M, const TTextWidth& TextWidth) {
  const TPlan Plan(M, TextWidth);
  // The columns hold the run's bands at their least heights and the four
  // marks' labels one below the other; below them the legend.
  const int Columns = std::max(Plan.Fixed, int(Plan.Marks.size()) * kLine);
  const int Least = kColumnsTop + Columns + kLine / 2 + 4 + Plan.LegendRows(Plan.LeastWidth) * kLine + kMargin / 2;
  return {Plan.LeastWidth, M.Which == scenarios::Command::None ? kTop : Least};
}

std::vector<TStackShape> LayOutStackView(const TStackModel& M, int Width, int Height, const TTextWidth& TextWidth) {
  std::vector<Shape> Out;
  const TPlan Plan(M, TextWidth);
  // A text at (X, Y), as wide as it is drawn, shortened to end by the right
  // margin.
  auto Text = [&](int X, int Y, const std::string& What, platform::TColor Ink) {
    const std::string Shown = Fit(What, Width - kMargin - X, TextWidth);
    if (!Shown.empty()) Out.push_back({Shape::TKind::Text, X, Y, TextWidth(Shown), kLine, Ink, Shown, -1});
  };
  Out.push_back({Shape::TKind::Box, 0, 0, Width, Height, platform::clWhite, {}, -1});
  Text(kMargin, 8, Plan.Title, kInk);
  if (M.Which == scenarios::Command::None) return Out;
  const int Bottom = Plan.ColumnsBottom(Width, Height);

  // Left: the whole stack, to scale, and its marks. Each mark's label is
  // centred on its mark where it can be; labels that would meet are moved
  // apart (down, then up from the bottom), each tied to its mark by a line.
  if (!Plan.Marks.empty()) {
    const double Scale = double(Bottom - kColumnsTop) / double(M.Stack.Top - M.Stack.ReservationEnd);
    auto Y = [&](std::uintptr_t A) {
      return kColumnsTop + int((M.Stack.Top - std::clamp(A, M.Stack.ReservationEnd, M.Stack.Top)) * Scale);
    };
    Text(kColumnX, kTop, Plan.StackHeading, kInk);
    Out.push_back({Shape::TKind::Box, kColumnX, kColumnsTop, kColumnW, Bottom - kColumnsTop, kReservedFill, {}, -1});
    Out.push_back({Shape::TKind::Box, kColumnX, kColumnsTop, kColumnW, Y(M.Stack.Committed) - kColumnsTop, kCommittedFill, {}, -1});
    // The run's bands, and over them at the side the pages the run probed,
    // which lie among its blocks.
    for (int Probed = 0; Probed < 2; ++Probed)
      for (std::size_t I = 0; I < M.Bands.size(); ++I) {
        const TStackBand& B = M.Bands[I];
        if ((B.Kind == Kind::Probed) != bool(Probed)) continue;
        const int Top = Y(B.High);
        const int X = Probed ? kColumnX + kColumnW - kProbedW : kColumnX;
        Out.push_back({Shape::TKind::Box, X, Top, Probed ? kProbedW : kColumnW, std::max(1, Y(B.Low) - Top), ColorOf(B), {},
                       static_cast<int>(I), true});
      }
    struct TPlaced {
      int At, Top;
      const std::string* Text;
    };
    std::vector<TPlaced> Placed;
    for (const TPlan::TMark& Mark : Plan.Marks) Placed.push_back({Y(Mark.At), 0, &Mark.Text});
    std::stable_sort(Placed.begin(), Placed.end(), [](const TPlaced& A, const TPlaced& B) { return A.At < B.At; });
    const int Highest = kTop + kLine, Lowest = Bottom + kLine / 2 - kLine;
    for (std::size_t I = 0; I < Placed.size(); ++I)
      Placed[I].Top = std::max({Placed[I].At - kLine / 2, Highest, I ? Placed[I - 1].Top + kLine : Highest});
    for (std::size_t I = Placed.size(); I-- > 0;)
      Placed[I].Top = std::min(Placed[I].Top, I + 1 < Placed.size() ? Placed[I + 1].Top - kLine : Lowest);
    for (const TPlaced& P : Placed) {
      const int Tick = kColumnX + kColumnW + 4;
      Out.push_back({Shape::TKind::Line, kColumnX, P.At, Tick - kColumnX, 0, kInk, {}, -1});
      Out.push_back({Shape::TKind::Line, Tick, P.At, kMarkX - 3 - Tick, P.Top + kLine / 2 - P.At, kInk, {}, -1});
      Text(kMarkX, P.Top, *P.Text, kInk);
    }
  }

  // Right: the run's bands, from the handler's frame down, to one scale;
  // a labelled band (the frame, a block, a refused request) is at least a
  // text line high, the others (padding, home areas, frames between
  // recursive levels) at least a strip, and a band that is drawn taller
  // than to scale for that carries a mark at its left.
  Text(Plan.BandX, kTop, Plan.RunHeading, kInk);
  std::vector<std::size_t> Run;
  std::vector<std::uint64_t> Bytes;
  std::vector<int> Least;
  for (std::size_t I = 0; I < M.Bands.size(); ++I) {
    const TStackBand& B = M.Bands[I];
    if (B.Kind == Kind::Probed) continue;
    Run.push_back(I);
    Bytes.push_back(B.High - B.Low);
    Least.push_back(Labelled(B) ? kLine : kThin);
  }
  const TColumn Column(Bytes, Least, Bottom - kColumnsTop);
  int Y = kColumnsTop;
  for (std::size_t K = 0; K < Run.size(); ++K) {
    const TStackBand& B = M.Bands[Run[K]];
    const int H = Column.Heights[K];
    Out.push_back({Shape::TKind::Box, Plan.BandX, Y, kBandW, H, ColorOf(B), {}, static_cast<int>(Run[K])});
    if (Column.Taller[K]) BreakMark(Out, Plan.BandX, Y + H / 2);
    if (Labelled(B)) Text(Plan.LabelX, Y, B.Label, InkOf(B));
    Y += H;
  }

  // Bottom: what the colours mean, in as many rows as the width needs.
  int X = Width, Row = Plan.LegendTop(Width, Height) - kLine;
  for (const TLegendItem& Item : Plan.Legend) {
    if (X + Plan.ItemWidth(Item) > Width - kMargin) X = kMargin, Row += kLine;
    Out.push_back({Shape::TKind::Box, X, Row + (kLine - kSwatch) / 2 - 1, kSwatch + 2, kSwatch + 2, 0x00404040, {}, -1});
    Out.push_back({Shape::TKind::Box, X + 1, Row + (kLine - kSwatch) / 2, kSwatch, kSwatch, Item.Color, {}, -1});
    if (Item.Break) BreakMark(Out, X + kSwatch + 2, Row + kLine / 2);
    Text(X + kSwatch + kSwatchGap, Row, Item.Name, kInk);
    X += Plan.ItemWidth(Item) + kLegendGap;
  }
  return Out;
}

std::vector<TStackShape> TStackView::Picture() const {
  const TStackViewSize Size = PictureSize();
  return LayOutStackView(FModel, Size.Width, Size.Height, TextWidth);
}

TStackViewSize TStackView::PictureSize() const {
  const TStackViewSize Client = ClientSize(), Least = LeastStackViewSize(FModel, TextWidth);
  return {std::max(Client.Width, Least.Width), std::max(Client.Height, Least.Height)};
}

TStackViewSize TStackView::OpeningSize(TStackViewSize Most) const {
  const TStackViewSize Least = LeastStackViewSize(FModel, TextWidth);
  return {std::min(std::max(kWidth, Least.Width), Most.Width), std::min(std::max(kHeight, Least.Height), Most.Height)};
}

namespace {

long long Overlap(const TStackViewRect& A, const TStackViewRect& B) {
  const long long W = std::min(A.Left + A.Width, B.Left + B.Width) - std::max(A.Left, B.Left);
  const long long H = std::min(A.Top + A.Height, B.Top + B.Height) - std::max(A.Top, B.Top);
  return W > 0 && H > 0 ? W * H : 0;
}

}  // namespace

TStackViewRect PlaceStackView(const TStackViewRect& Main, TStackViewSize View, const TStackViewRect& Area) {
  View.Width = std::min(View.Width, Area.Width);
  View.Height = std::min(View.Height, Area.Height);
  auto Inside = [&](int Left, int Top) {
    return TStackViewRect{std::clamp(Left, Area.Left, Area.Left + Area.Width - View.Width),
                          std::clamp(Top, Area.Top, Area.Top + Area.Height - View.Height), View.Width, View.Height};
  };
  const int Right = Area.Left + Area.Width - View.Width, Bottom = Area.Top + Area.Height - View.Height;
  // Beside it (right, left), below, above; then the area's corners.
  const TStackViewRect Candidates[] = {
      Inside(Main.Left + Main.Width, Main.Top), Inside(Main.Left - View.Width, Main.Top),
      Inside(Main.Left, Main.Top + Main.Height), Inside(Main.Left, Main.Top - View.Height),
      Inside(Right, Bottom),  Inside(Area.Left, Bottom), Inside(Right, Area.Top), Inside(Area.Left, Area.Top)};
  const TStackViewRect* Best = &Candidates[0];
  for (const TStackViewRect& C : Candidates)
    if (Overlap(C, Main) < Overlap(*Best, Main)) Best = &C;
  return *Best;
}

TStackView& TStackView::Instance() {
  static TStackView View;
  return View;
}

// A PNG file of 8-bit RGB pixels, compressed with deflate's stored blocks
// (the picture is small, and this needs no library).
bool WritePNG(const std::string& Path, int Width, int Height, const std::vector<std::uint32_t>& Pixels) {
  if (Width <= 0 || Height <= 0 || Pixels.size() != std::size_t(Width) * std::size_t(Height)) return false;
  std::uint32_t Table[256];
  for (std::uint32_t N = 0; N < 256; ++N) {
    std::uint32_t C = N;
    for (int K = 0; K < 8; ++K) C = C & 1 ? 0xEDB88320u ^ (C >> 1) : C >> 1;
    Table[N] = C;
  }
  auto Crc = [&Table](const std::string& Bytes) {
    std::uint32_t C = 0xFFFFFFFFu;
    for (unsigned char B : Bytes) C = Table[(C ^ B) & 0xFF] ^ (C >> 8);
    return C ^ 0xFFFFFFFFu;
  };
  auto Be32 = [](std::string& Out, std::uint32_t V) {
    for (int Shift = 24; Shift >= 0; Shift -= 8) Out += static_cast<char>((V >> Shift) & 0xFF);
  };
  std::string File = "\x89PNG\r\n\x1a\n";
  auto Chunk = [&](const char* Type, const std::string& Data) {
    Be32(File, static_cast<std::uint32_t>(Data.size()));
    const std::string Body = std::string(Type, 4) + Data;
    File += Body;
    Be32(File, Crc(Body));
  };
  std::string Header;
  Be32(Header, static_cast<std::uint32_t>(Width));
  Be32(Header, static_cast<std::uint32_t>(Height));
  Header += std::string("\x08\x02\x00\x00\x00", 5);  // 8 bits, RGB, deflate, no filter method, no interlace
  Chunk("IHDR", Header);
  std::string Raw;
  Raw.reserve(std::size_t(Height) * (1 + 3 * std::size_t(Width)));
  for (int Y = 0; Y < Height; ++Y) {
    Raw += '\0';  // no filter
    for (int X = 0; X < Width; ++X) {
      const std::uint32_t P = Pixels[std::size_t(Y) * std::size_t(Width) + std::size_t(X)];
      Raw += static_cast<char>((P >> 16) & 0xFF);
      Raw += static_cast<char>((P >> 8) & 0xFF);
      Raw += static_cast<char>(P & 0xFF);
    }
  }
  std::string Z = "\x78\x01";
  for (std::size_t From = 0; From < Raw.size() || From == 0;) {
    const std::size_t N = std::min<std::size_t>(65535, Raw.size() - From);
    const bool Last = From + N == Raw.size();
    Z += static_cast<char>(Last ? 1 : 0);
    Z += static_cast<char>(N & 0xFF);
    Z += static_cast<char>(N >> 8);
    Z += static_cast<char>(~N & 0xFF);
    Z += static_cast<char>((~N >> 8) & 0xFF);
    Z.append(Raw, From, N);
    From += N;
    if (Last) break;
  }
  std::uint32_t A = 1, B = 0;
  for (unsigned char C : Raw) {
    A = (A + C) % 65521;
    B = (B + A) % 65521;
  }
  Be32(Z, (B << 16) | A);
  Chunk("IDAT", Z);
  Chunk("IEND", "");
  std::FILE* Out = std::fopen(Path.c_str(), "wb");
  if (!Out) return false;
  const bool Written = std::fwrite(File.data(), 1, File.size(), Out) == File.size();
  return std::fclose(Out) == 0 && Written;
}
