// main() of the window reliability tests: the program's start-up steps in a
// test environment, its main window created and shown on Qt's offscreen
// platform, and --clicks=N for the load test.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "app/DemoForm.h"
#include "forms/forms.h"
#include "rtl/sysutils.h"
#include "tests/reliability/load.h"
#include "tests/support/window.h"

namespace {

class WindowEnvironment : public window_test::Environment {
 public:
  WindowEnvironment() : window_test::Environment(/*FaultHandlers=*/true) {}
  void SetUp() override {
    window_test::Environment::SetUp();
    platform::Application->MainFormOnTaskBar = true;
    platform::Application->CreateForm(DemoForm);
    ASSERT_NE(DemoForm, nullptr);
    DemoForm->Show();
    ASSERT_TRUE(window_test::WaitUntilShown(DemoForm));
    platform::FormatSettings.DecimalSeparator = '.';
  }
};

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  for (int I = 1; I < argc; ++I)
    if (std::strncmp(argv[I], "--clicks=", 9) == 0) reliability::g_clicks = std::atoi(argv[I] + 9);
  testing::AddGlobalTestEnvironment(new WindowEnvironment);
  return RUN_ALL_TESTS();
}
