#include "app/StackView.h"

#include <algorithm>
#include <cstdio>

namespace {

using scenarios::BlockRecord;
using Kind = TStackBand::TKind;

std::string Hex(std::uintptr_t Address) {
  char Text[32];
  std::snprintf(Text, sizeof Text, "0x%012llx", static_cast<unsigned long long>(Address));
  return Text;
}

std::string Bytes(std::uintptr_t N) {
  char Text[32];
  if (N >= 10 * 1024) std::snprintf(Text, sizeof Text, "%llu B (%.1f KiB)", static_cast<unsigned long long>(N), N / 1024.0);
  else std::snprintf(Text, sizeof Text, "%llu B", static_cast<unsigned long long>(N));
  return Text;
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
  std::uint64_t Requested = 0;
  const int Count = std::min(Run.Count, scenarios::kMaxRecordedBlocks);
  for (int I = 0; I < Count; ++I) {
    const BlockRecord& B = Run.Blocks[I];
    if (B.StackBefore < Below) Add(Kind::LevelFrame, Below, B.StackBefore, "AllocateLevel frame");
    const std::uint32_t A = scenarios::EffectiveAlignment(B.Alignment);
    const std::uintptr_t Pad = scenarios::Padding(B);
    Add(Kind::Padding, B.StackBefore, B.Address + B.Size, "padding " + Bytes(Pad), I);
    Requested += B.Size;
    std::string Label = B.Level >= 0 ? "level " + std::to_string(B.Level) + ": " : "#" + std::to_string(I + 1) + ": ";
    Label += Bytes(B.Size) + " at " + Hex(B.Address) + ", align " + std::to_string(B.Alignment) + " -> " +
             std::to_string(A) + ", padding " + std::to_string(Pad);
    if (B.Level >= 0) Label += ", running total " + Bytes(Requested);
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

std::vector<TStackShape> LayOutStackView(const TStackModel& M, int Width, int Height) {
  using Shape = TStackShape;
  std::vector<Shape> Out;
  constexpr platform::TColor Ink = platform::clBlack;
  constexpr int kLine = 14, kThin = 3, kTop = 40, kBottom = 24;
  Out.push_back({Shape::TKind::Box, 0, 0, Width, Height, platform::clWhite, {}, -1});
  Out.push_back({Shape::TKind::Text, 10, 8, Width - 20, kLine, Ink, "Stack of the last command: " + M.Title, -1});
  if (M.Which == scenarios::Command::None) return Out;

  // Left: the whole stack, to scale.
  const int ColX = 10, ColW = 60, ColTop = kTop + kLine, ColBottom = Height - kBottom;
  if (M.Stack.Known && M.Stack.Top > M.Stack.ReservationEnd) {
    const double Scale = double(ColBottom - ColTop) / double(M.Stack.Top - M.Stack.ReservationEnd);
    auto Y = [&](std::uintptr_t A) { return ColTop + int((M.Stack.Top - std::clamp(A, M.Stack.ReservationEnd, M.Stack.Top)) * Scale); };
    Out.push_back({Shape::TKind::Text, ColX, kTop, 180, kLine, Ink, "whole stack", -1});
    Out.push_back({Shape::TKind::Box, ColX, ColTop, ColW, ColBottom - ColTop, 0x00F0F0F0, {}, -1});
    Out.push_back({Shape::TKind::Box, ColX, ColTop, ColW, Y(M.Stack.Committed) - ColTop, 0x00E0D0C0, {}, -1});
    for (std::size_t I = 0; I < M.Bands.size(); ++I) {
      const TStackBand& B = M.Bands[I];
      const int Top = Y(B.High), H = std::max(1, Y(B.Low) - Top);
      Out.push_back({Shape::TKind::Box, ColX, Top, ColW, H, ColorOf(B), {}, -1});
    }
    const struct {
      std::uintptr_t At;
      std::string What;
    } Marks[] = {{M.Stack.Top, "top " + Hex(M.Stack.Top)},
                 {M.Stack.Committed, "committed limit " + Hex(M.Stack.Committed)},
                 {M.Stack.End, "lowest a block may reach " + Hex(M.Stack.End)},
                 {M.Stack.ReservationEnd, "reservation's end " + Hex(M.Stack.ReservationEnd)}};
    int LastY = -100;
    for (const auto& Mark : Marks) {
      const int At = Y(Mark.At);
      Out.push_back({Shape::TKind::Line, ColX, At, ColW + 8, 1, Ink, {}, -1});
      const int TextY = std::max(At - kLine / 2, LastY + kLine);
      Out.push_back({Shape::TKind::Text, ColX + ColW + 10, TextY, 230, kLine, Ink, Mark.What, -1});
      LastY = TextY;
    }
  }

  // Right: the run's bands, from the handler's frame down; each band's
  // height is its share of the space, and at least a text line (blocks,
  // frames, the refused request) or a thin strip (padding, home areas).
  const int BandX = 330, BandW = 40, BandTop = kTop + kLine, BandBottom = Height - kBottom;
  Out.push_back({Shape::TKind::Text, BandX, kTop, Width - BandX - 10, kLine, Ink,
                 std::string("this run, blocks at least one line high") + (M.Finished ? "" : "; marked red: a failed run"), -1});
  std::uint64_t Bytes = 0;
  int Fixed = 0;
  auto Labelled = [](const TStackBand& B) { return B.Kind != Kind::Padding && B.Kind != Kind::HomeArea; };
  std::vector<std::size_t> Order;
  for (std::size_t I = 0; I < M.Bands.size(); ++I) {
    if (M.Bands[I].Kind == Kind::Probed) continue;
    Order.push_back(I);
    Bytes += M.Bands[I].High - M.Bands[I].Low;
    Fixed += Labelled(M.Bands[I]) ? kLine : kThin;
  }
  const int Free = std::max(0, BandBottom - BandTop - Fixed);
  int Y = BandTop;
  for (std::size_t I : Order) {
    const TStackBand& B = M.Bands[I];
    const int H = (Labelled(B) ? kLine : kThin) + (Bytes ? int(double(B.High - B.Low) / double(Bytes) * Free) : 0);
    Out.push_back({Shape::TKind::Box, BandX, Y, BandW, H, ColorOf(B), {}, static_cast<int>(I)});
    if (Labelled(B)) Out.push_back({Shape::TKind::Text, BandX + BandW + 6, Y, Width - BandX - BandW - 16, kLine, B.Failed && B.Kind == Kind::Block ? 0x000000C0 : Ink, B.Label, -1});
    Y += H;
  }
  for (const TStackBand& B : M.Bands)
    if (B.Kind == Kind::Probed)
      Out.push_back({Shape::TKind::Text, 10, Height - kBottom + 4, Width - 20, kLine, Ink, B.Label, -1});
  return Out;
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
