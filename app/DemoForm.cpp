#include "app/DemoForm.h"

#include "app/command_line.h"
#include "app/stack_view.h"

#include "rtl/runtime.h"
#include "scenarios/log_columns.h"
#include "scenarios/mixed_arith.h"
#include "scenarios/recursive.h"
#include "stack/alloca.h"

TDemoForm* DemoForm = nullptr;

// demo_form.json, embedded by the build (see app/CMakeLists.txt).
extern const std::string_view kDemoFormDescription;

forms::FormDescription DemoFormDescription() { return {"demo_form.json", kDemoFormDescription}; }

forms::FormDescription TDemoForm::Description() const { return DemoFormDescription(); }

void TDemoForm::BindFields(forms::FormBindings& b) {
  b.SetTypeName("TDemoForm");
  b.Field("Memo", Memo);
  b.Field("btAlloca1", btAlloca1);
  b.Field("btAlloca2", btAlloca2);
  b.Field("btRecursive", btRecursive);
  b.Handler("FormCreate", this, &TDemoForm::FormCreate);
  b.Handler("btAlloca1Click", this, &TDemoForm::btAlloca1Click);
  b.Handler("btAlloca2Click", this, &TDemoForm::btAlloca2Click);
  b.Handler("btRecursiveClick", this, &TDemoForm::btRecursiveClick);
}

// The log's columns: tab stops as wide as the widest field the commands print in
// each column, in the font the log is drawn with, and a gap. The stack view: F2
// (and an item of the system menu, or of the log's context menu), following
// every command; beside it About, with the program's version.
void TDemoForm::AfterLoad() {
  Memo->SetTabStops(scenarios::WidestLogColumns(), scenarios::kLogColumnGap);
  AddWindowCommand("Stack view\tF2", forms::kKeyF2, [](forms::EventSource*) { StackView::Instance().Show(); });
  AddWindowCommand("About", forms::kNoKey,
                   [](forms::EventSource*) { forms::application->ShowInformation(AboutText()); });
  forms::application->on_command_done = [](forms::EventSource*) { StackView::Instance().Update(); };
}

void TDemoForm::FormCreate(forms::EventSource* /*sender*/) { rtl::SeedRandomFromClock(); }

// The commands. Each handler that calls _alloca (through the scenario body
// inlined into it) owns the blocks: it follows the rules in stack/alloca.h
// ("Callers").

// The blocks go when the handler returns.
ALLOCA_OWNER void TDemoForm::btAlloca1Click(forms::EventSource* /*sender*/) {
  ALLOCA_FRAME();
  scenarios::MixedArith1(*Memo->Lines);
}

// The blocks are counted in the handler's own total and released explicitly
// after the last line.
ALLOCA_OWNER void TDemoForm::btAlloca2Click(forms::EventSource* /*sender*/) {
  ALLOCA_FRAME();
  scenarios::MixedArith2(*Memo->Lines);
}

void TDemoForm::btRecursiveClick(forms::EventSource* /*sender*/) {
  scenarios::Recursive(*Memo->Lines, [this](std::int32_t n) { return AllocateLevel(n); });
}

// Returns the number of 32-bit elements held by this level and all deeper
// ones. This level's block is freed by the return.
ALLOCA_OWNER std::int64_t TDemoForm::AllocateLevel(std::int32_t level) {
  ALLOCA_FRAME();
  return scenarios::OneLevel(*Memo->Lines, level, [this](std::int32_t deeper) { return AllocateLevel(deeper); });
}
