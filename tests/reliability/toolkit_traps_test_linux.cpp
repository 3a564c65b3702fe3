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
// by application->ProcessPendingEvents(), the program's way into the loop), so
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
#include "rtl/runtime.h"
#include "scenarios/observer.h"
#include "tests/support/log.h"
#include "tests/support/observer.h"
#include "tests/support/run_output.h"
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
  float smallest = INFINITY;
  int events = 0;

 protected:
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::MouseButtonPress || e->type() == QEvent::MouseButtonRelease) {
      const QVector2D v = static_cast<QMouseEvent*>(e)->points().first().velocity();
      for (float axis : {std::fabs(v.x()), std::fabs(v.y())})
        if (axis != 0.0f && axis < smallest) smallest = axis;
      ++events;
    }
    return false;
  }
};

// Forces a zero divisor into section 2 of the mixed command's run while it
// lives.
class ZeroDivisor final : public scenarios::Observer {
 public:
  void At(scenarios::Point p, std::uintptr_t value, void* data) override { division_.At(p, value, data); }

 private:
  test_support::SectionTwoDivision division_{3, 0.0f, 1.0f};  // 1 / 0: a division by zero, not a 0 / 0
  test_support::ObserverScope scope_{this};
};

TEST(ToolkitTraps, AnUnderflowInQtsPointerSmoothingStaysInQt) {
  QWidget* top = nullptr;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->objectName() == "DemoForm") top = w;
  ASSERT_NE(top, nullptr);
  QWindow* window = top->windowHandle();
  ASSERT_NE(window, nullptr);
  auto* button = top->findChild<QPushButton*>("btAlloca1");
  ASSERT_NE(button, nullptr);
  VelocityWatch watch;
  window->installEventFilter(&watch);

  std::vector<std::string> reported;
  forms::application->on_exception = [&](forms::EventSource*, const std::exception& e) { reported.push_back(e.what()); };
  const std::size_t first = static_cast<std::size_t>(DemoForm->Memo->Lines->Count());

  // The pointer comes quickly from the log onto the button and rests there;
  // the button is clicked 120 times, 30 ms apart, press and release 8 ms
  // apart (240 events with new time stamps). Every 40th click, a zero
  // divisor is forced into the command.
  constexpr int kClicks = 120;
  const QPointF centre = QPointF(button->mapTo(top, button->rect().center()));
  std::uint32_t toolkit_flags = 0;
  bool delivered = false;
  QTimer::singleShot(0, [&] {
    int t = 100000;
    auto send = [&](QPointF at, Qt::MouseButtons state, Qt::MouseButton b, QEvent::Type type, int step) {
      t += step;
      qt_handleMouseEvent(window, at, window->mapToGlobal(at), state, b, type, Qt::NoModifier, t);
    };
    for (int i = 0; i < 4; ++i)
      send(centre + QPointF(200 - 50 * i, -150 + 40 * i), Qt::NoButton, Qt::NoButton, QEvent::MouseMove, 5);
    send(centre, Qt::NoButton, Qt::NoButton, QEvent::MouseMove, 5);
    for (int i = 0; i < kClicks; ++i) {
      ZeroDivisor* fault = i % 40 == 39 ? new ZeroDivisor : nullptr;
      send(centre, Qt::LeftButton, Qt::LeftButton, QEvent::MouseButtonPress, 22);
      send(centre, Qt::NoButton, Qt::LeftButton, QEvent::MouseButtonRelease, 8);
      delete fault;
    }
    // What Qt's code raised: its side keeps its own flags.
    toolkit_flags = rtl::GetMXCSR() & test_support::kMXCSRFlags;
    delivered = true;
  });

  rtl::RestoreDefaultMXCSR();
  forms::application->ProcessPendingEvents();
  const std::uint32_t after = rtl::GetMXCSR();
  window->removeEventFilter(&watch);
  forms::application->on_exception = nullptr;

  ASSERT_TRUE(delivered);
  // Qt's smoothing went down into the subnormal range: an underflow in its
  // code, quiet there.
  EXPECT_EQ(watch.events, 2 * kClicks);
  EXPECT_LT(watch.smallest, FLT_MIN);
  EXPECT_NE(toolkit_flags & kUnderflowFlag, 0u);
  // The program lives on under its setting, with nothing of Qt's left in it.
  EXPECT_EQ(after, window_test::startup_mxcsr);
  EXPECT_TRUE((window_test::Visible(DemoForm) && DemoForm->Visible()));
  // Every click ran its command: the forced zero divisors were reported,
  // each after the three lines of section 1; the other runs are whole.
  EXPECT_EQ(reported, std::vector<std::string>(3, rtl::DivisionByZero().what()));
  const std::vector<std::string> lines = test_support::LinesSince(*DemoForm->Memo->Lines, first);
  std::size_t at = 0;
  for (int i = 0; i < kClicks && at <= lines.size(); ++i) {
    const std::size_t length = i % 40 == 39 ? 3 : 26;
    const std::vector<std::string> run(lines.begin() + static_cast<std::ptrdiff_t>(at),
                                       lines.begin() + static_cast<std::ptrdiff_t>(std::min(at + length, lines.size())));
    ASSERT_EQ(MixedRunProblem(run), "") << "click " << i + 1;
    at += length;
  }
  EXPECT_EQ(at, lines.size());
}

}  // namespace
}  // namespace reliability
