// main() of the window reliability tests: the program's start-up steps in a
// test environment, its main window created and shown on Qt's offscreen
// platform, and --clicks=N for the load test.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "app/DemoForm.h"
#include "forms/forms.h"
#include "rtl/runtime.h"
#include "tests/reliability/load.h"
#include "tests/support/window.h"

namespace {

class WindowEnvironment : public window_test::Environment {
 public:
  WindowEnvironment() : window_test::Environment(/*FaultHandlers=*/true) {}
  void SetUp() override {
    window_test::Environment::SetUp();
    forms::application->MainFormOnTaskBar = true;
    forms::application->CreateForm(DemoForm);
    ASSERT_NE(DemoForm, nullptr);
    DemoForm->Show();
    ASSERT_TRUE(window_test::WaitUntilShown(DemoForm));
    rtl::number_format.decimal_separator = '.';
  }
};

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], "--clicks=", 9) == 0) reliability::g_clicks = std::atoi(argv[i] + 9);
  testing::AddGlobalTestEnvironment(new WindowEnvironment);
  return RUN_ALL_TESTS();
}
