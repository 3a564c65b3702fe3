/*
 * Brings the program up for a gtest run, then clicks its buttons and reads its log and memory
 * figures. Widgets are looked up by Qt object name at each call, so no widget pointer is kept
 * between calls. The log functions go through DemoForm or its native widget, so SetUp has to run
 * first; until then g_startup_mxcsr is zero.
 */
#include "tests/reliability/window_support.h"

#include <malloc.h>
#include <unistd.h>

#include <QApplication>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <cstdio>
#include <fstream>

#include "faults/faults.h"
#include "rtl/sysutils.h"
#include "simd/kernels.h"
#include "stack/alloca.h"

namespace reliability {

namespace {

std::uint32_t g_startup_mxcsr = 0;

QWidget* TopLevel(const std::string& Name) {
  for (QWidget* W : QApplication::topLevelWidgets())
    if (W->objectName() == QString::fromStdString(Name)) return W;
  return nullptr;
}

template <class W>
W* Native(const std::string& FormName, const std::string& Name) {
  QWidget* Top = TopLevel(FormName);
  // Null when the form is missing or has no descendant of type W with that name.
  return Top ? Top->findChild<W*>(QString::fromStdString(Name)) : nullptr;
}

QPlainTextEdit* LogEdit() { return Native<QPlainTextEdit>("DemoForm", "Memo"); }

}  // namespace

void WindowEnvironment::SetUp() {
  platform::SetMXCSRExceptionMask(platform::kMXCSR_IM | platform::kMXCSR_DM | platform::kMXCSR_PM);
  // Read back before Initialize, so later changes to MXCSR do not enter the reference value.
  g_startup_mxcsr = platform::GetMXCSR();
  platform::InstallFaultHandlers();
  platform::RegisterAlignedVectorCode(simd::KernelCodeBegin, simd::KernelCodeEnd);
  platform::Application->Initialize();
  platform::Application->MainFormOnTaskBar = true;
  platform::Application->CreateForm(DemoForm);
  ASSERT_NE(DemoForm, nullptr);
  DemoForm->Show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(TopLevel("DemoForm")));
  platform::FormatSettings.DecimalSeparator = '.';
}

std::uint32_t StartupMXCSR() { return g_startup_mxcsr; }

void UserClick(platform::TButton* Button, const std::string& FormName) {
  // Qualified because the local variable already hides the template of the same name here.
  auto* Native = reliability::Native<QPushButton>(FormName, Button->Name());
  // A failed assertion returns from this function only: ClickMeasuringStack still takes its second
  // reading.
  ASSERT_NE(Native, nullptr) << Button->Name();
  platform::TForeignCode Foreign;  // input comes from the window system's side
  QTest::mouseClick(Native, Qt::LeftButton);
}

ALLOCA_OWNER AroundClick ClickMeasuringStack(platform::TButton* Button, const std::string& FormName) {
  ALLOCA_FRAME();
  AroundClick Around{};
  Around.Before = reinterpret_cast<std::uintptr_t>(stack::_alloca(0, 16, nullptr));
  UserClick(Button, FormName);
  Around.After = reinterpret_cast<std::uintptr_t>(stack::_alloca(0, 16, nullptr));
  return Around;
}

ALLOCA_OWNER std::uintptr_t StackPointerHere() {
  ALLOCA_FRAME();
  return reinterpret_cast<std::uintptr_t>(stack::_alloca(0, 16, nullptr));
}

std::size_t LogCount() { return static_cast<std::size_t>(DemoForm->Memo->Lines->Count()); }

std::vector<std::string> LinesSince(std::size_t First) {
  std::vector<std::string> Lines;
  const int Count = DemoForm->Memo->Lines->Count();
  for (int I = static_cast<int>(First); I < Count; ++I) Lines.push_back(DemoForm->Memo->Lines->Strings(I));
  return Lines;
}

// Indices taken from LogCount() before this call no longer apply.
void ClearLog() { LogEdit()->clear(); }

int LogUndoSteps() { return LogEdit()->document()->availableUndoSteps(); }

std::size_t ResidentBytes() {
  std::ifstream Statm("/proc/self/statm");
  std::size_t Size = 0, Resident = 0;
  Statm >> Size >> Resident;
  // statm counts pages: 2560 pages of 4096 bytes give 10485760. An unreadable file gives 0.
  return Resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

std::size_t HeapBytesInUse() {
  const struct mallinfo2 Info = ::mallinfo2();
  // uordblks leaves out blocks that malloc mapped separately, hence the sum.
  return Info.uordblks + Info.hblkhd;
}

bool WindowShown() {
  QWidget* W = TopLevel("DemoForm");
  return W && W->isVisible() && DemoForm && DemoForm->Visible();
}

}  // namespace reliability
