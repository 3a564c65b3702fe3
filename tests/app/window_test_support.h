// Shared by the window tests: the application set up as the program sets it
// up (the start-up floating-point setting, then Initialize), and lookups of
// the native widgets behind the layer's controls.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QWidget>
#include <cstdint>
#include <string>

#include "platform/forms.h"
#include "platform/sysutils.h"

namespace window_test {

inline constexpr std::uint32_t kStartupMask =
    platform::kMXCSR_IM | platform::kMXCSR_DM | platform::kMXCSR_PM;
inline constexpr std::uint32_t kMaskBits = 0x3Fu << 7;
inline constexpr std::uint32_t kFlagBits = 0x3Fu;

// MXCSR right after the start-up setting was made.
inline std::uint32_t StartupMXCSR = 0;

class Environment : public testing::Environment {
 public:
  void SetUp() override {
    platform::SetMXCSRExceptionMask(kStartupMask);
    StartupMXCSR = platform::GetMXCSR();
    platform::Application->Initialize();
  }
};

// The top-level window named Name (the form's name).
inline QWidget* Window(const std::string& Name) {
  for (QWidget* W : QApplication::topLevelWidgets())
    if (W->objectName() == QString::fromStdString(Name)) return W;
  return nullptr;
}

// The native control named Name on that window.
template <class W = QWidget>
W* Native(const std::string& FormName, const std::string& Name) {
  QWidget* Top = Window(FormName);
  return Top ? Top->findChild<W*>(QString::fromStdString(Name)) : nullptr;
}

}  // namespace window_test
