// TMemo's Lines: the lines given before the native control exists, and the
// queue of lines added since, on every backend (the control itself is the
// backend's: TMemoControl in backend.h).
//
// The control holds the memo's text with a line break after every line, as
// the lines were given; so its last line is empty unless the user has typed
// after the final line break.
//
// Added lines are queued and reach the control together: when the click
// handler that added them returns (or fails), or else from the event loop
// before anything is painted. One insertion of many lines costs a few
// microseconds a line; one insertion per line costs tens. The lines read the
// same through Count and Strings either way.
#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "forms/backend.h"
#include "forms/forms.h"
#include "rtl/sysutils.h"

namespace platform {

class TMemoLines final : public TStrings {
 public:
  explicit TMemoLines(TMemo* Memo) : FMemo(Memo) {}
  ~TMemoLines() override { std::erase(Queued(), this); }

  void Add(const std::string& S) override {
    if (!TMemoControl::Exists(*FMemo)) {
      FMemo->FPendingLines.push_back(S);
      return;
    }
    FQueue.push_back(S);
    if (FQueue.size() == 1) {
      Queued().push_back(this);
      TForeignCode Foreign;
      TMemoControl::ScheduleFlush(*FMemo);
    }
  }

  int Count() const override {
    TForeignCode Foreign;
    if (!TMemoControl::Exists(*FMemo)) return static_cast<int>(FMemo->FPendingLines.size());
    return TMemoControl::LineCount(*FMemo) + static_cast<int>(FQueue.size());
  }

  std::string Strings(int Index) const override {
    if (Index < 0 || Index >= Count())
      throw EStringListError("list index out of bounds (" + std::to_string(Index) + ")");
    TForeignCode Foreign;
    if (!TMemoControl::Exists(*FMemo)) return FMemo->FPendingLines[static_cast<std::size_t>(Index)];
    const int InControl = TMemoControl::LineCount(*FMemo);
    if (Index >= InControl) return FQueue[static_cast<std::size_t>(Index - InControl)];
    return TMemoControl::Line(*FMemo, Index);
  }

  // Writes the queued lines into the control, in one insertion.
  void Flush() {
    std::erase(Queued(), this);
    if (FQueue.empty() || !TMemoControl::Exists(*FMemo)) return;
    TForeignCode Foreign;
    std::size_t Bytes = 0;
    for (const std::string& Line : FQueue) Bytes += Line.size() + 1;
    std::string Text;
    Text.reserve(Bytes);
    for (const std::string& Line : FQueue) {
      Text += Line;
      Text += '\n';
    }
    FQueue.clear();
    TMemoControl::Append(*FMemo, Text);
  }

  // The memos with queued lines.
  static std::vector<TMemoLines*>& Queued() {
    static std::vector<TMemoLines*> Memos;
    return Memos;
  }

 private:
  TMemo* FMemo;
  std::vector<std::string> FQueue;
};

TStrings* TMemo::NewLines() { return new TMemoLines(this); }

void TMemo::FlushAllLines() {
  while (!TMemoLines::Queued().empty()) TMemoLines::Queued().back()->Flush();
}

void FlushQueuedLines(TMemo& Memo) { static_cast<TMemoLines*>(Memo.Lines)->Flush(); }

}  // namespace platform
