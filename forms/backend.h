// What a backend of the window toolkit stand-in provides (backend_qt.cpp,
// backend_win32_*.cpp), beside the members of forms.h marked "backend", and
// what the portable part gives it in return. Only the forms library sees
// this header; no toolkit type appears in it.
#pragma once

#include <string>
#include <vector>

#include "forms/forms.h"

namespace forms {

// The memo's native control, as its line queue (memo_lines.cpp) uses it.
// Each but Exists is called on the toolkit's side of the floating-point
// boundary (inside ForeignCodeScope), and only while the control exists.
struct MemoControl {
  // Whether the memo's native control has been created. Reads only what the
  // backend keeps, and calls nothing of the toolkit.
  static bool Exists(const TMemo& memo);
  // The lines in the control: its text split at its line breaks, where the
  // empty place after the last line break is not a line.
  static int LineCount(const TMemo& memo);
  // Line index (0 <= index < LineCount) of the control.
  static std::string Line(const TMemo& memo, int index);
  // Appends `text`, lines each ended by '\n', at the end of the control in one
  // insertion, after a line break first when the user has typed after the
  // last one; not an edit the user could undo; the caret follows the new
  // lines into view.
  static void Append(TMemo& memo, const std::string& text);
  // Has the event loop call FlushQueuedLines(Memo) through CallProgram soon,
  // before anything is painted.
  static void ScheduleFlush(TMemo& memo);

  // The backend's handle of the memo's control (null before it exists).
  static ControlHandle* HandleOf(const TMemo& memo) { return TMemo::HandleOf(&memo); }
};

// Writes the lines queued in Memo into its native control (memo_lines.cpp).
void FlushQueuedLines(TMemo& memo);

// Controls in tab order: by TabOrder, those without one (-1) last, the order
// of Controls kept among equals (forms.cpp).
std::vector<UiControl*> InTabOrder(const std::vector<UiControl*>& controls);

}  // namespace forms
