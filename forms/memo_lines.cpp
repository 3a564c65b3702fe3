// TMemo's Lines: the lines given before the native control exists, and the
// queue of lines added since, on every backend (the control itself is the
// backend's: MemoControl in backend.h).
//
// The control holds the memo's text with a line break after every line, as
// the lines were given; so its last line is empty unless the user has typed
// after the final line break.
//
// Added lines are queued and reach the control together: when the click
// handler that added them returns (or fails), or else from the event loop
// before anything is painted. One insertion of many lines costs a few
// microseconds a line; one insertion per line costs tens. The lines read the
// same through Count and LineAt either way.
#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "forms/backend.h"
#include "forms/forms.h"
#include "rtl/runtime.h"

namespace forms {

class MemoLineList final : public rtl::LineList {
 public:
  explicit MemoLineList(TMemo* memo) : memo_(memo) {}
  ~MemoLineList() override { std::erase(Queued(), this); }

  void Add(const std::string& s) override {
    if (!MemoControl::Exists(*memo_)) {
      memo_->pending_lines_.push_back(s);
      return;
    }
    queue_.push_back(s);
    if (queue_.size() == 1) {
      Queued().push_back(this);
      rtl::ForeignCodeScope foreign;
      MemoControl::ScheduleFlush(*memo_);
    }
  }

  int Count() const override {
    rtl::ForeignCodeScope foreign;
    if (!MemoControl::Exists(*memo_)) return static_cast<int>(memo_->pending_lines_.size());
    return MemoControl::LineCount(*memo_) + static_cast<int>(queue_.size());
  }

  std::string LineAt(int index) const override {
    if (index < 0 || index >= Count())
      throw rtl::LineIndexError("list index out of bounds (" + std::to_string(index) + ")");
    rtl::ForeignCodeScope foreign;
    if (!MemoControl::Exists(*memo_)) return memo_->pending_lines_[static_cast<std::size_t>(index)];
    const int in_control = MemoControl::LineCount(*memo_);
    if (index >= in_control) return queue_[static_cast<std::size_t>(index - in_control)];
    return MemoControl::Line(*memo_, index);
  }

  // Writes the queued lines into the control, in one insertion.
  void Flush() {
    std::erase(Queued(), this);
    if (queue_.empty() || !MemoControl::Exists(*memo_)) return;
    rtl::ForeignCodeScope foreign;
    std::size_t bytes = 0;
    for (const std::string& line : queue_) bytes += line.size() + 1;
    std::string text;
    text.reserve(bytes);
    for (const std::string& line : queue_) {
      text += line;
      text += '\n';
    }
    queue_.clear();
    MemoControl::Append(*memo_, text);
  }

  // The memos with queued lines.
  static std::vector<MemoLineList*>& Queued() {
    static std::vector<MemoLineList*> memos;
    return memos;
  }

 private:
  TMemo* memo_;
  std::vector<std::string> queue_;
};

rtl::LineList* TMemo::NewLines() { return new MemoLineList(this); }

void TMemo::FlushAllLines() {
  while (!MemoLineList::Queued().empty()) MemoLineList::Queued().back()->Flush();
}

void FlushQueuedLines(TMemo& memo) { static_cast<MemoLineList*>(memo.Lines)->Flush(); }

}  // namespace forms
