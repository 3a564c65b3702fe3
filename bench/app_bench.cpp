// The program's commands and its log, on Qt's offscreen platform.
//
//   scenario/<command>   the handler called directly on the shown form
//   click/<command>/<lines>  a mouse press and release on the command's
//                        button, then the events that follow (layout,
//                        painting), as a click by the user runs it, with the
//                        log at about that many lines
//   log/<lines>          one Memo.Lines.Add, written into the control, with the log at that many lines
//
// tools/bench.sh runs this and prints the ratios.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <chrono>
#include <cstdlib>
#include <string>

#include "app/DemoForm.h"
#include "app/program_start.h"
#include "forms/forms.h"
#include "rtl/runtime.h"
#include "scenarios/commands.h"

namespace {

using forms::application;
using Clock = std::chrono::steady_clock;

template <class W>
W* Native(const char* name) {
  for (QWidget* top : QApplication::topLevelWidgets())
    if (top->objectName() == QLatin1String("DemoForm")) return top->findChild<W*>(QLatin1String(name));
  return nullptr;
}

QPlainTextEdit* MemoEdit() { return Native<QPlainTextEdit>("Memo"); }

// Errors raised by a command (a zero divisor drawn at random, say): counted,
// never shown, so that no message box stops the run.
int g_errors = 0;

// The log grows by some thirty lines per command; it is emptied, outside the
// timed region, before it gets long enough to change what is measured.
void KeepLogShort() {
  if (DemoForm->Memo->Lines->Count() > 5000) {
    MemoEdit()->clear();
    application->ProcessPendingEvents();
  }
}

void BM_Scenario(benchmark::State& state, const char* name) {
  auto* button = dynamic_cast<forms::TButton*>(DemoForm->FindChild(name));
  if (!button) {
    state.SkipWithError("no such button");
    return;
  }
  for (auto _ : state) {
    KeepLogShort();
    const auto t0 = Clock::now();
    try {
      button->Click();  // its handler, with the button as sender
    } catch (const std::exception&) {
      ++g_errors;
    }
    const auto t1 = Clock::now();
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    application->ProcessPendingEvents();  // what the window has to do afterwards, untimed here
  }
}

void SendMouse(QPushButton* button, QEvent::Type type) {
  const QPointF local(button->width() / 2.0, button->height() / 2.0);
  QMouseEvent event(type, local, button->mapToGlobal(local), Qt::LeftButton,
                    type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(button, &event);
}

void FillLog(int lines);

void BM_Click(benchmark::State& state, const char* name) {
  QPushButton* button = Native<QPushButton>(name);
  if (!button) {
    state.SkipWithError("no such button");
    return;
  }
  const int lines = static_cast<int>(state.range(0));
  FillLog(lines);
  for (auto _ : state) {
    // A hundred clicks add some 2 600 lines: then the log is made anew,
    // outside the timed region.
    if (DemoForm->Memo->Lines->Count() > lines + 2600) FillLog(lines);
    const auto t0 = Clock::now();
    SendMouse(button, QEvent::MouseButtonPress);
    SendMouse(button, QEvent::MouseButtonRelease);  // the click: the command runs here
    application->ProcessPendingEvents();            // the log laid out and painted
    const auto t1 = Clock::now();
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
  state.counters["lines"] = lines;
  MemoEdit()->clear();
  application->ProcessPendingEvents();
}

// A line as the commands write them.
const std::string kLine = "v1[2]: -3.141\tv2[2]: 2.718\tres[2]: -5.859";

void FillLog(int lines) {
  QString text;
  const QString line = QString::fromStdString(kLine) + QLatin1Char('\n');
  text.reserve(line.size() * lines);
  for (int i = 0; i < lines; ++i) text += line;
  MemoEdit()->setPlainText(text);
  application->ProcessPendingEvents();
}

// Takes the last line off again, so that every append finds the same count.
void RemoveLastLine() {
  QTextDocument* doc = MemoEdit()->document();
  QTextCursor cursor(doc);
  cursor.movePosition(QTextCursor::End);
  cursor.movePosition(QTextCursor::PreviousBlock, QTextCursor::KeepAnchor);
  const bool undo = doc->isUndoRedoEnabled();
  doc->setUndoRedoEnabled(false);
  cursor.removeSelectedText();
  doc->setUndoRedoEnabled(undo);
}

void BM_LogAppend(benchmark::State& state) {
  const int lines = static_cast<int>(state.range(0));
  FillLog(lines);
  if (DemoForm->Memo->Lines->Count() != lines) {
    state.SkipWithError("the log does not hold the asked number of lines");
    return;
  }
  for (auto _ : state) {
    const auto t0 = Clock::now();
    DemoForm->Memo->Lines->Add(kLine);
    forms::TMemo::FlushAllLines();  // the line reaches the control (a click does this at its end)
    const auto t1 = Clock::now();
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    RemoveLastLine();
  }
  if (DemoForm->Memo->Lines->Count() != lines) state.SkipWithError("the log changed its length");
  state.counters["lines"] = lines;
  MemoEdit()->clear();
  application->ProcessPendingEvents();
}

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  // As the program starts: the floating-point setting, processor faults as
  // exceptions, then the application and its window.
  StartProgramCode();
  application->Initialize();
  application->on_exception = [](forms::EventSource*, const std::exception&) { ++g_errors; };
  application->CreateForm(DemoForm);
  DemoForm->Show();
  application->ProcessPendingEvents();
  rtl::random_state = 20240601;  // the same draws in every run

  for (const scenarios::CommandEntry& command : scenarios::kCommands) {
    const std::string name(command.button);
    const char* c_name = command.button.data();  // a literal of the table: ends in a null
    benchmark::RegisterBenchmark(("scenario/" + name).c_str(), BM_Scenario, c_name)
        ->UseManualTime()
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("click/" + name).c_str(), BM_Click, c_name)
        ->Arg(1000)
        ->Arg(100000)
        ->UseManualTime()
        ->Unit(benchmark::kMicrosecond);
  }
  benchmark::RegisterBenchmark("log", BM_LogAppend)
      ->Arg(1000)
      ->Arg(100000)
      ->Arg(1000000)
      ->UseManualTime()
      ->Unit(benchmark::kMicrosecond);

  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::AddCustomContext("command_errors_are_counted_not_shown", "yes");
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (g_errors) std::fprintf(stderr, "commands that raised an error: %d\n", g_errors);
  delete DemoForm;
  return 0;
}
