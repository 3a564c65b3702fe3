// A floating-point underflow inside Qt's own code, the way a quick user
// causes one: pointer events as the window system delivers them, through
// Qt's event processing, whose velocity smoothing (at every event with a new
// time stamp, new velocity = 0.7 * movement / time + 0.3 * old velocity)
// decays toward zero while the pointer rests on a button and is clicked, and
// becomes subnormal after some eighty events. The program's setting leaves
// underflow unmasked; Qt's code must run with it masked, the program's click
// handlers under the program's setting.
//
// The events are handed to Qt from inside its event loop (a zero timer run
// by Application->ProcessMessages(), the program's way into the loop), so
// that Qt processes them as it processes the X server's: on Qt's side of
// the boundary, not from the test's own code.
#include <gtest/gtest.h>

#include <QApplication>
#include <QEvent>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "app/DemoForm.h"
#include "rtl/errors.h"
#include "rtl/sysutils.h"
#include "scenarios/observer.h"
#include "tests/support/run_output.h"
#include "tests/support/log.h"
#include "tests/support/startup.h"
#include "tests/support/window.h"

namespace reliability {

using test_support::MixedRunProblem;
namespace {

constexpr std::uint32_t kUnderflowFlag = 1u << 4;

// The smallest speed (pixels per second, either axis) of the pointer that Qt
// reports with the button events of a window.
class VelocityWatch final : public QObject {
 public:
  float Smallest = INFINITY;
  int Events = 0;

 protected:
  bool eventFilter(QObject*, QEvent* E) override {
    if (E->type() == QEvent::MouseButtonPress || E->type() == QEvent::MouseButtonRelease) {
      const QVector2D V = static_cast<QMouseEvent*>(E)->points().first().velocity();
      for (float Axis : {std::fabs(V.x()), std::fabs(V.y())})
        if (Axis != 0.0f && Axis < Smallest) Smallest = Axis;
      ++Events;
    }
    return false;
  }
};

// Forces a zero divisor into section 2 of the mixed command's run while it
// lives.
class ZeroDivisor final : public scenarios::Observer {
 public:
  ZeroDivisor() { scenarios::observer = this; }
  ~ZeroDivisor() { scenarios::observer = nullptr; }
  void At(scenarios::Point P, std::uintptr_t Value, void* Data) override {
    if (P == scenarios::Point::Block && Value == 2) A = static_cast<float*>(Data);
    if (P == scenarios::Point::OperandsFilled && Value == 2) {
      static_cast<float*>(Data)[3] = 0.0f;
      A[3] = 1.0f;  // 1 / 0: a division by zero, not a 0 / 0
    }
  }

 private:
  float* A = nullptr;
};

TEST(ToolkitTraps, AnUnderflowInQtsPointerSmoothingStaysInQt) {
  QWidget* Top = nullptr;
  for (QWidget* W : QApplication::topLevelWidgets())
    if (W->objectName() == "DemoForm") Top = W;
  ASSERT_NE(Top, nullptr);
  QWindow* Window = Top->windowHandle();
  ASSERT_NE(Window, nullptr);
  auto* Button = Top->findChild<QPushButton*>("btAlloca1");
  ASSERT_NE(Button, nullptr);
  VelocityWatch Watch;
  Window->installEventFilter(&Watch);

  std::vector<std::string> Reported;
  platform::Application->OnException = [&](platform::TObject*, const std::exception& E) {
    Reported.push_back(E.what());
  };
  const std::size_t First = static_cast<std::size_t>(DemoForm->Memo->Lines->Count());

  // The pointer comes quickly from the log onto the button and rests there;
  // the button is clicked 120 times, 30 ms apart, press and release 8 ms
  // apart (240 events with new time stamps). Every 40th click, a zero
  // divisor is forced into the command.
  constexpr int kClicks = 120;
  const QPointF Centre = QPointF(Button->mapTo(Top, Button->rect().center()));
  std::uint32_t ToolkitFlags = 0;
  bool Delivered = false;
  QTimer::singleShot(0, [&] {
    int T = 100000;
    auto Send = [&](QPointF At, Qt::MouseButtons State, Qt::MouseButton B, QEvent::Type Type, int Step) {
      T += Step;
      qt_handleMouseEvent(Window, At, Window->mapToGlobal(At), State, B, Type, Qt::NoModifier, T);
    };
    for (int I = 0; I < 4; ++I)
      Send(Centre + QPointF(200 - 50 * I, -150 + 40 * I), Qt::NoButton, Qt::NoButton, QEvent::MouseMove, 5);
    Send(Centre, Qt::NoButton, Qt::NoButton, QEvent::MouseMove, 5);
    for (int I = 0; I < kClicks; ++I) {
      ZeroDivisor* Fault = I % 40 == 39 ? new ZeroDivisor : nullptr;
      Send(Centre, Qt::LeftButton, Qt::LeftButton, QEvent::MouseButtonPress, 22);
      Send(Centre, Qt::NoButton, Qt::LeftButton, QEvent::MouseButtonRelease, 8);
      delete Fault;
    }
    // What Qt's code raised: its side keeps its own flags.
    ToolkitFlags = platform::GetMXCSR() & test_support::kMXCSRFlags;
    Delivered = true;
  });

  platform::RestoreDefaultMXCSR();
  platform::Application->ProcessMessages();
  const std::uint32_t After = platform::GetMXCSR();
  Window->removeEventFilter(&Watch);
  platform::Application->OnException = nullptr;

  ASSERT_TRUE(Delivered);
  // Qt's smoothing went down into the subnormal range: an underflow in its
  // code, quiet there.
  EXPECT_EQ(Watch.Events, 2 * kClicks);
  EXPECT_LT(Watch.Smallest, FLT_MIN);
  EXPECT_NE(ToolkitFlags & kUnderflowFlag, 0u);
  // The program lives on under its setting, with nothing of Qt's left in it.
  EXPECT_EQ(After, window_test::StartupMXCSR);
  EXPECT_TRUE((window_test::Visible(DemoForm) && DemoForm->Visible()));
  // Every click ran its command: the forced zero divisors were reported,
  // each after the three lines of section 1; the other runs are whole.
  EXPECT_EQ(Reported, std::vector<std::string>(3, platform::EZeroDivide().what()));
  const std::vector<std::string> Lines = test_support::LinesSince(*DemoForm->Memo->Lines, First);
  std::size_t At = 0;
  for (int I = 0; I < kClicks && At <= Lines.size(); ++I) {
    const std::size_t Length = I % 40 == 39 ? 3 : 26;
    const std::vector<std::string> Run(Lines.begin() + static_cast<std::ptrdiff_t>(At),
                                       Lines.begin() + static_cast<std::ptrdiff_t>(std::min(At + Length, Lines.size())));
    ASSERT_EQ(MixedRunProblem(Run), "") << "click " << I + 1;
    At += Length;
  }
  EXPECT_EQ(At, Lines.size());
}

}  // namespace
}  // namespace reliability
