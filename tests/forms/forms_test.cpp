// The window toolkit stand-in over its backend, with a small form of its own:
// reading a description into controls, the memo's lines, anchors, tab order,
// keys, clicks, and the default exception handler.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>
#include <xmmintrin.h>

#include "forms/forms.h"
#include "rtl/runtime.h"
#include "tests/support/window.h"

namespace {

using namespace forms;
using testing::HasSubstr;
using window_test::Rect;

// Registration happens while this constant is initialised, so the environment is in place before
// GoogleTest starts the first test. GoogleTest takes ownership of the object and deletes it;
// nothing here may.
const auto* const kEnvironment = testing::AddGlobalTestEnvironment(new window_test::Environment);

const char* const kDescription = R"({
  "name": "TestForm", "type": "SampleForm",
  "caption": "Layer test",
  "client_width": 300, "client_height": 200,
  "on_create": "FormCreate",
  "controls": [
    {"name": "Log", "type": "TMemo",
     "left": 10, "top": 10, "width": 280, "height": 130,
     "anchors": ["left", "top", "right", "bottom"],
     "lines": ["first", "second"],
     "scroll_bars": "vertical",
     "tab_order": 1},
    {"name": "Ok", "type": "TButton",
     "left": 10, "top": 150, "width": 80, "height": 30,
     "anchors": ["left", "bottom"],
     "caption": "Ok",
     "tab_order": 2,
     "on_click": "OkClick"},
    {"name": "Fail", "type": "TButton",
     "left": 210, "top": 150, "width": 80, "height": 30,
     "anchors": ["right", "bottom"],
     "caption": "Fail",
     "tab_order": 0,
     "on_click": "FailClick"},
    {"name": "Stretch", "type": "TButton",
     "left": 100, "top": 150, "width": 100, "height": 30,
     "anchors": ["left", "right"],
     "caption": "Stretch",
     "tab_order": 3}
  ]
}
)";

class SampleForm;
// CreateForm fills this reference, and it does so before on_create runs. Handlers and lambdas in
// the tests reach the form through it, and TearDown deletes whatever it still points to, so a test
// whose form is destroyed some other way must null it.
SampleForm* test_form = nullptr;

// A form whose description and actions a test can change. The handlers record what they were given
// instead of asserting, because an exception or failure inside them would travel through the
// toolkit's own reporting; the test body checks the records afterwards.
class SampleForm : public TForm {
 public:
  using TForm::TForm;

  // Static because CreateForm reads the description while it makes the form, when a test has no
  // object yet to set it on. A test edits the text before calling Create, and SetUp puts the full
  // text back.
  static inline std::string text = kDescription;
  static inline std::function<void()> create_action;

  TMemo* log = nullptr;
  TButton* ok = nullptr;
  TButton* fail = nullptr;

  int created = 0;
  EventSource* create_sender = nullptr;
  // Taken inside the handler: once CreateForm has returned, test_form is set in either case and
  // the order could no longer be seen.
  bool reference_set_before_create = false;
  std::vector<EventSource*> ok_senders;
  // MXCSR as the handler found it; it stays 0 until Ok is clicked.
  std::uint32_t ok_mxcsr = 0;
  std::function<void()> fail_action = [] { throw std::runtime_error("broken"); };

  // The records are written before create_action runs, so they hold even when the action throws.
  void FormCreate(EventSource* sender) {
    ++created;
    create_sender = sender;
    reference_set_before_create = test_form == this;
    if (create_action) create_action();
  }
  void OkClick(EventSource* sender) {
    // Read first, before anything else in the handler could raise a flag of its own.
    ok_mxcsr = rtl::GetMXCSR();
    ok_senders.push_back(sender);
  }
  // The exception is let out on purpose of the tests: after a real click it ends in the
  // application's report, after a direct Click() it reaches the caller.
  void FailClick(EventSource*) { fail_action(); }

 protected:
  // The first part is the label that opens each error message expected further down; the JSON
  // itself comes from memory.
  FormDescription Description() const override { return {"test_form.json", text}; }
  // The names must match the description exactly. A type name that differs, a bound field without
  // a control, a field of another class or an unknown handler makes CreateForm throw, as the table
  // of bad descriptions shows. The reverse is allowed: Stretch has no field here and is still
  // created.
  void BindFields(FormBindings& b) override {
    b.SetTypeName("SampleForm");
    b.Field("Log", log);
    b.Field("Ok", ok);
    b.Field("Fail", fail);
    b.Handler("FormCreate", this, &SampleForm::FormCreate);
    b.Handler("OkClick", this, &SampleForm::OkClick);
    b.Handler("FailClick", this, &SampleForm::FailClick);
  }
};

// Every message box shown during a test is recorded and closed.
class FormTest : public testing::Test {
 protected:
  void SetUp() override {
    // Both statics outlive the form and the test, so an edit made by one test would otherwise
    // reach the next.
    SampleForm::text = kDescription;
    SampleForm::create_action = nullptr;
    // The probe runs while the box is open, which is why the native text can be read here. Both
    // vectors grow together, so boxes_[0] and native_box_texts_[0] describe the same box. If no
    // native box is found, the substitute text makes the comparison fail with a readable reason.
    application->message_box_probe = [this](const ShownMessageBox& box) {
      boxes_.push_back(box);
      native_box_texts_.push_back(window_test::OpenMessageBoxText().value_or("(no modal message box)"));
    };
  }

  void TearDown() override {
    // Null is fine here: creation may have failed, or the test may have seen the form destroyed
    // already.
    delete test_form;
    test_form = nullptr;
    // The hooks hold references to the fixture or to locals of the test body, so neither may last
    // into the next test.
    application->on_exception = nullptr;
    application->message_box_probe = nullptr;
    // Some tests write the register themselves; one that stops halfway must not pass its setting
    // on.
    _mm_setcsr(window_test::startup_mxcsr);
  }

  // A fatal assertion returns from this function alone, not from the test that called it. Callers
  // therefore wrap the call in ASSERT_NO_FATAL_FAILURE, or they would go on with a null form.
  void Create() {
    application->CreateForm(test_form);
    ASSERT_NE(test_form, nullptr);
  }

  // Created and on screen, as after Run().
  void CreateAndShow() {
    ASSERT_NO_FATAL_FAILURE(Create());
    test_form->Show();
    ASSERT_TRUE(window_test::WaitUntilShown(test_form));
  }

  // Gives null when the child found is not a UiControl, as well as when there is none.
  static UiControl* Control(const char* name) { return dynamic_cast<UiControl*>(test_form->FindChild(name)); }
  static Rect Geometry(const char* name) { return window_test::Geometry(Control(name)); }

  // Clicks through the test support's input path and not through TButton::Click. The difference
  // shows when the handler throws: here the exception is reported to the user, there it returns to
  // the caller. The form has to be on screen first.
  static void RealClick(const char* name) {
    auto* button = dynamic_cast<TButton*>(Control(name));
    ASSERT_NE(button, nullptr) << name;
    window_test::Click(button);
  }

  std::vector<ShownMessageBox> boxes_;
  std::vector<std::string> native_box_texts_;
};

TEST_F(FormTest, BuildsTheWindowFromItsDescriptionAndRunsOnCreateOnce) {
  ASSERT_NO_FATAL_FAILURE(Create());
  EXPECT_EQ(application->MainForm(), test_form);
  EXPECT_EQ(test_form->created, 1);
  EXPECT_EQ(test_form->create_sender, test_form);
  EXPECT_TRUE(test_form->reference_set_before_create);
  EXPECT_EQ(test_form->Name(), "TestForm");
  EXPECT_EQ(test_form->Caption(), "Layer test");

  // These facts are read from the native window, so they show that the properties reached it and
  // were not merely stored in the form.
  const window_test::WindowFacts window = window_test::Window(test_form);
  ASSERT_TRUE(window.exists);
  EXPECT_EQ(window.title, "Layer test");
  EXPECT_EQ(window.client_width, 300);
  EXPECT_EQ(window.client_height, 200);

  // Fields are bound to the controls of their names; the unbound one exists.
  ASSERT_NE(test_form->log, nullptr);
  EXPECT_EQ(test_form->log->Name(), "Log");
  EXPECT_EQ(test_form->ok->Caption(), "Ok");
  EXPECT_EQ(test_form->fail->Caption(), "Fail");
  EXPECT_NE(dynamic_cast<TButton*>(test_form->FindChild("Stretch")), nullptr);
  // Log, Ok, Fail and the unbound Stretch.
  EXPECT_EQ(test_form->ControlCount(), 4);

  EXPECT_EQ(Geometry("Log"), (Rect{10, 10, 280, 130}));
  EXPECT_EQ(Geometry("Ok"), (Rect{10, 150, 80, 30}));
  EXPECT_EQ(Geometry("Fail"), (Rect{210, 150, 80, 30}));
  EXPECT_EQ(window_test::Text(test_form->fail), "Fail");
  const window_test::MemoFacts memo = window_test::Memo(test_form->log);
  EXPECT_TRUE(memo.vertical_scroll_bar);
  EXPECT_FALSE(memo.horizontal_scroll_bar);
  // The description mentions neither wrapping nor read-only; these two checks pin the defaults.
  EXPECT_TRUE(memo.word_wrap);
  EXPECT_FALSE(memo.read_only);
}

TEST_F(FormTest, MemoLinesEndWithALineBreakAndAddAppendsOneLine) {
  ASSERT_NO_FATAL_FAILURE(Create());
  rtl::LineList* lines = test_form->log->Lines;
  // The break at the end closes the last line and does not open a third: "first\nsecond\n" counts
  // two.
  EXPECT_EQ(lines->Count(), 2);
  EXPECT_EQ(window_test::Text(test_form->log), "first\nsecond\n");

  lines->Add("third");
  // An empty string still adds a line, so the three calls take the count from 2 to 5.
  lines->Add("");
  lines->Add("d\xC3\xA9j\xC3\xA0 vu\tx");
  // The same lines before and after they reach the native control.
  for (bool delivered : {false, true}) {
    // The first pass reads the lines while they may still be waiting for the control, the second
    // after the events have run; a caller must not be able to tell the difference.
    if (delivered) application->ProcessPendingEvents();
    EXPECT_EQ(lines->Count(), 5);
    EXPECT_EQ(lines->LineAt(0), "first");
    EXPECT_EQ(lines->LineAt(2), "third");
    EXPECT_EQ(lines->LineAt(3), "");
    EXPECT_EQ(lines->LineAt(4), "d\xC3\xA9j\xC3\xA0 vu\tx");
    // Valid indexes run from 0 to Count() - 1, here 0 to 4; both neighbours of that range must
    // throw.
    EXPECT_THROW(lines->LineAt(-1), rtl::LineIndexError);
    EXPECT_THROW(lines->LineAt(5), rtl::LineIndexError);
  }
  EXPECT_EQ(window_test::Text(test_form->log), "first\nsecond\nthird\n\nd\xC3\xA9j\xC3\xA0 vu\tx\n");
  // The program's lines are not edits the user could undo.
  EXPECT_FALSE(window_test::Memo(test_form->log).can_undo);
}

TEST_F(FormTest, LinesAddedByAClickAreInTheMemoWhenTheClickReturnsEvenIfItFails) {
  ASSERT_NO_FATAL_FAILURE(CreateAndShow());
  test_form->fail_action = [] {
    test_form->log->Lines->Add("before the failure");
    throw std::runtime_error("broken");
  };
  std::string shown;
  // The text is read at the moment the exception is reported, not after the click. The line added
  // before the throw must therefore have reached the control on the failing path as well.
  application->on_exception = [&](EventSource*, const std::exception&) { shown = window_test::Text(test_form->log); };
  ASSERT_NO_FATAL_FAILURE(RealClick("Fail"));
  EXPECT_EQ(shown, "first\nsecond\nbefore the failure\n");
}

TEST_F(FormTest, TextTypedAfterTheLastLineIsALineOfItsOwn) {
  ASSERT_NO_FATAL_FAILURE(CreateAndShow());
  ASSERT_NO_FATAL_FAILURE(window_test::TypeAtEnd(test_form->log, "typed"));
  rtl::LineList* lines = test_form->log->Lines;
  // The text is now "first\nsecond\ntyped" with no break at its end, and the unfinished rest
  // counts as a line.
  EXPECT_EQ(lines->Count(), 3);
  EXPECT_EQ(lines->LineAt(2), "typed");
  // Add has to close the typed line first. Without that break the memo would read "typedafter" and
  // the count would stay at 3.
  lines->Add("after");
  application->ProcessPendingEvents();
  EXPECT_EQ(lines->Count(), 4);
  EXPECT_EQ(lines->LineAt(2), "typed");
  EXPECT_EQ(lines->LineAt(3), "after");
  EXPECT_EQ(window_test::Text(test_form->log), "first\nsecond\ntyped\nafter\n");
}

TEST_F(FormTest, AMemoWithoutLinesStartsEmpty) {
  auto& text = SampleForm::text;
  // The fragment takes its comma and line break along, so the JSON stays valid. If the description
  // no longer contained it, find would return npos and erase would throw, so the test cannot pass
  // on an unedited text.
  const std::string given = "\"lines\": [\"first\", \"second\"],\n";
  text.erase(text.find(given), given.size());
  ASSERT_NO_FATAL_FAILURE(Create());
  rtl::LineList* lines = test_form->log->Lines;
  EXPECT_EQ(lines->Count(), 0);
  EXPECT_THROW(lines->LineAt(0), rtl::LineIndexError);
  lines->Add("");
  EXPECT_EQ(lines->Count(), 1);
  EXPECT_EQ(lines->LineAt(0), "");
}

// The client size to give the window, in the same units as the description.
struct Resize {
  int width, height;
};
// GoogleTest finds this function by argument-dependent lookup and prints the parameter with it;
// otherwise it would print the raw bytes of the struct.
void PrintTo(const Resize& r, std::ostream* os) { *os << r.width << "x" << r.height; }

class FormResizeTest : public FormTest, public testing::WithParamInterface<Resize> {};

// The window system resizes the window; every control follows its anchors.
TEST_P(FormResizeTest, ControlsFollowTheirAnchors) {
  ASSERT_NO_FATAL_FAILURE(CreateAndShow());
  const auto [w, h] = GetParam();
  // The size changes from outside, so the form has to learn of it and lay out its controls without
  // any call of its own. ClientWidth() and ClientHeight() below check that it did.
  ASSERT_NO_FATAL_FAILURE(window_test::ResizeByWindowSystem(test_form, w, h));
  window_test::WindowFacts window = window_test::Window(test_form);
  ASSERT_EQ(window.client_width, w);
  ASSERT_EQ(window.client_height, h);
  EXPECT_EQ(test_form->ClientWidth(), w);
  EXPECT_EQ(test_form->ClientHeight(), h);

  // The constants are what the described layout leaves over: 300 - 280 = 20 across and 200 - 130 =
  // 70 down. At 500 x 420 the memo becomes 480 x 350.
  EXPECT_EQ(Geometry("Log"), (Rect{10, 10, w - 20, h - 70}));          // all four: grows
  EXPECT_EQ(Geometry("Ok"), (Rect{10, h - 50, 80, 30}));               // left, bottom
  EXPECT_EQ(Geometry("Fail"), (Rect{w - 90, h - 50, 80, 30}));         // right, bottom
  // With neither top nor bottom anchored, the control's centre keeps its share of the height. The
  // centre is at 150 + 15 = 165 of 200, and 330 is twice that, so the halving comes last. At a
  // height of 420: 330 * 420 / 200 = 693, and (693 - 30) / 2 gives 331. The width is w less the
  // margins of 100 on both sides.
  EXPECT_EQ(Geometry("Stretch"), (Rect{100, (330 * h / 200 - 30) / 2,  // left, right; centred vertically
                                       w - 200, 30}));
  UiControl* ok = test_form->ok;
  // The toolkit's own idea of the position must agree with the native control's after a move it
  // did not start.
  EXPECT_EQ((Rect{ok->Left(), ok->Top(), ok->Width(), ok->Height()}), Geometry("Ok"));

  // And back: nothing drifts.
  test_form->SetClientSize(300, 200);
  application->ProcessPendingEvents();
  window = window_test::Window(test_form);
  EXPECT_EQ(window.client_width, 300);
  EXPECT_EQ(window.client_height, 200);
  EXPECT_EQ(Geometry("Log"), (Rect{10, 10, 280, 130}));
  EXPECT_EQ(Geometry("Fail"), (Rect{210, 150, 80, 30}));
  // Layout has to start from the described geometry, not from the last rounded one. Scaling back
  // from a top of 331 at height 420 would give 692 * 200 / 420 = 329, and (329 - 30) / 2 = 149
  // instead of 150.
  EXPECT_EQ(Geometry("Stretch"), (Rect{100, 150, 100, 30}));
}

// Both sides grow, both shrink, the height alone changes, the width alone changes.
INSTANTIATE_TEST_SUITE_P(Sizes, FormResizeTest,
                         testing::Values(Resize{500, 420}, Resize{220, 120}, Resize{300, 260}, Resize{640, 200}));

TEST_F(FormTest, TabOrderFollowsTheDescriptionNotTheCreationOrder) {
  ASSERT_NO_FATAL_FAILURE(CreateAndShow());
  ASSERT_TRUE(window_test::Activate(test_form));
  // Fail has the lowest tab order, so starting there walks 1, 2, 3 and then wraps to 0. In
  // creation order the first Tab would lead to Stretch.
  test_form->fail->SetFocus();
  ASSERT_TRUE(test_form->fail->Focused());
  const char* expected[] = {"Log", "Ok", "Stretch", "Fail"};
  for (const char* name : expected) {
    ASSERT_NO_FATAL_FAILURE(window_test::Press(window_test::Key::kTab));
    UiControl* focused = window_test::FocusedControl(test_form);
    ASSERT_NE(focused, nullptr);
    EXPECT_EQ(focused->Name(), name);
    EXPECT_TRUE(focused->Focused());
  }
  // Tab left the memo's text alone.
  EXPECT_EQ(test_form->log->Lines->Count(), 2);
  EXPECT_EQ(test_form->log->Lines->LineAt(1), "second");
}

// The ordinary keys of a text control: Ctrl+A selects the whole log, Ctrl+C
// copies it; Escape in the log leaves the window open.
TEST_F(FormTest, KeysInTheMemoSelectAllCopyAndLeaveTheWindowOpen) {
  ASSERT_NO_FATAL_FAILURE(CreateAndShow());
  test_form->log->Lines->Add("third\tline");
  // Lets the new line reach the native control before the keys select and copy its text.
  application->ProcessPendingEvents();
  ASSERT_TRUE(window_test::Activate(test_form));
  test_form->log->SetFocus();
  ASSERT_TRUE(test_form->log->Focused());
  ASSERT_NO_FATAL_FAILURE(window_test::Press(window_test::Key::kSelectAll));
  ASSERT_NO_FATAL_FAILURE(window_test::Press(window_test::Key::kCopy));
  EXPECT_EQ(window_test::ClipboardText(), "first\nsecond\nthird\tline\n");
  ASSERT_NO_FATAL_FAILURE(window_test::Press(window_test::Key::kEscape));
  EXPECT_TRUE(test_form->Visible());
  EXPECT_EQ(window_test::Text(test_form->log), "first\nsecond\nthird\tline\n");
}

TEST_F(FormTest, AClickCallsTheBoundHandlerWithTheButtonAsSender) {
  ASSERT_NO_FATAL_FAILURE(CreateAndShow());
  ASSERT_NO_FATAL_FAILURE(RealClick("Ok"));
  ASSERT_NO_FATAL_FAILURE(RealClick("Ok"));
  EXPECT_EQ(test_form->ok_senders, (std::vector<EventSource*>{test_form->ok, test_form->ok}));
  ASSERT_NO_FATAL_FAILURE(RealClick("Stretch"));  // no handler: nothing happens
  // A click made from code reaches the same handler, which is why three senders are recorded and
  // not two.
  test_form->ok->Click();
  EXPECT_EQ(test_form->ok_senders.size(), 3u);
  EXPECT_TRUE(boxes_.empty());
}

// The floating-point boundary. Code that the window system runs from its
// event loop (here a test's action, as any of the toolkit's own code) sees
// every exception masked and none of the program's flags; a click handler it
// leads to, and a message box's probe, see the start-up setting with every
// flag clear, none of the toolkit's; back on the program's side, the
// program finds its own setting and flags as it left them.
TEST_F(FormTest, TheToolkitRunsMaskedAndTheProgramUnderItsOwnSetting) {
  constexpr std::uint32_t kUnderflowFlag = 1u << 4, kPrecisionFlag = 1u << 5;
  ASSERT_NO_FATAL_FAILURE(CreateAndShow());
  std::uint32_t in_toolkit = 0, toolkit_after_clicks = 0, in_probe = 0;
  bool ran = false;
  test_form->fail_action = [] { throw std::runtime_error("broken"); };
  // This replaces the fixture's probe, so boxes_ stays empty in this test. in_probe starts at 0;
  // finding the start-up value in it later proves that the box appeared.
  application->message_box_probe = [&](const ShownMessageBox&) { in_probe = rtl::GetMXCSR(); };
  window_test::PostToEventLoop([&] {
    in_toolkit = rtl::GetMXCSR();
    // Volatile keeps the compiler from working out the product itself. 1e-50 is below the smallest
    // value a float can hold, so the multiplication raises the underflow flag in the register.
    volatile float tiny = 1e-30f;
    tiny = tiny * 1e-20f;  // an underflow: masked here, it only raises its flag
    RealClick("Ok");
    RealClick("Fail");
    toolkit_after_clicks = rtl::GetMXCSR();
    // Set last, so the waiting loop below cannot end before the other values have been taken.
    ran = true;
  });
  _mm_setcsr(window_test::startup_mxcsr | kPrecisionFlag);  // a flag of the program's own
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // The action runs when events are processed, at a moment this code does not control. The
  // deadline turns an action that never runs into a failed assertion instead of a hang.
  while (!ran && std::chrono::steady_clock::now() < deadline) {
    application->ProcessPendingEvents();
    if (!ran) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // Read before the assertions, whose own code could change the flags.
  const std::uint32_t after = rtl::GetMXCSR();
  ASSERT_TRUE(ran);
  _mm_setcsr(window_test::startup_mxcsr);

  // Exact equality: the program's precision flag must not show on the toolkit's side.
  EXPECT_EQ(in_toolkit, window_test::startup_mxcsr | test_support::kMXCSRMaskBits);
  EXPECT_EQ(in_toolkit, rtl::ForeignMXCSR());
  ASSERT_EQ(test_form->ok_senders.size(), 1u);
  // Exact again, so the underflow raised just before the click must be hidden from the handler.
  EXPECT_EQ(test_form->ok_mxcsr, window_test::startup_mxcsr);
  EXPECT_EQ(in_probe, window_test::startup_mxcsr);  // so the failing click's box was shown
  EXPECT_EQ(toolkit_after_clicks & test_support::kMXCSRMaskBits, test_support::kMXCSRMaskBits);
  EXPECT_NE(toolkit_after_clicks & kUnderflowFlag, 0u) << "the toolkit's own flag is kept on its side";
  // The program's flag is back, and the toolkit's underflow has not been added to it.
  EXPECT_EQ(after, window_test::startup_mxcsr | kPrecisionFlag);
}

TEST_F(FormTest, ClickCalledFromCodePassesTheExceptionToTheCaller) {
  ASSERT_NO_FATAL_FAILURE(Create());
  // No event loop stands between this call and the handler, so the exception is the caller's to
  // deal with and no box appears.
  EXPECT_THROW(test_form->fail->Click(), std::runtime_error);
  EXPECT_TRUE(boxes_.empty());
}

// How a failing click handler fails, and what the report must say.
struct Failure {
  // Becomes part of the test's name, so it must be unique and made of letters, digits or
  // underscores.
  const char* name;
  std::function<void()> raise;
  const char* message;
};
void PrintTo(const Failure& f, std::ostream* os) { *os << f.name; }

// Each failure reaches the default handler through a real click, with the
// floating-point control disturbed as a fault would leave it.
class FailingClickTest : public FormTest, public testing::WithParamInterface<std::tuple<Failure, bool>> {};

TEST_P(FailingClickTest, IsReportedAndTheWindowCarriesOn) {
  const Failure& how = std::get<0>(GetParam());
  const bool use_on_exception = std::get<1>(GetParam());
  ASSERT_NO_FATAL_FAILURE(CreateAndShow());
  test_form->fail_action = [&how] {
    // The setting is changed right before the throw, so the report and the next click have to
    // recover from it.
    _mm_setcsr(0x1F80 | test_support::kMXCSRFlags);  // every exception masked, every flag set
    how.raise();
  };
  std::vector<std::pair<EventSource*, std::string>> reported;
  // With on_exception set, the report goes there and no box is shown; without it, the box is the
  // report. The checks below hold for exactly one of the two paths.
  if (use_on_exception)
    application->on_exception = [&](EventSource* sender, const std::exception& e) {
      reported.emplace_back(sender, e.what());
    };

  // The exception must not come out of this call; it has to end in the report.
  ASSERT_NO_FATAL_FAILURE(RealClick("Fail"));

  if (use_on_exception) {
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported[0].first, test_form->fail);
    // A thrown int has no what(), yet on_exception takes a std::exception, so the handler must be
    // given one with a general text.
    EXPECT_EQ(reported[0].second, how.message);
    EXPECT_TRUE(boxes_.empty());
  } else {
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].text, how.message);
    EXPECT_TRUE(boxes_[0].visible);
    EXPECT_TRUE(boxes_[0].modal);
    EXPECT_EQ(boxes_[0].caption, window_test::DefaultMessageBoxCaption());
    EXPECT_EQ(native_box_texts_[0], how.message);
    EXPECT_EQ(window_test::OpenMessageBoxText(), std::nullopt);  // closed again
  }
  // The window stays and the next click works, under the start-up masks.
  EXPECT_TRUE(test_form->Visible());
  ASSERT_NO_FATAL_FAILURE(RealClick("Ok"));
  EXPECT_EQ(test_form->ok_senders.size(), 1u);
  // The status flags are masked out on both sides: this comparison is about the exception masks
  // and the other control bits.
  EXPECT_EQ(test_form->ok_mxcsr & ~test_support::kMXCSRFlags, window_test::startup_mxcsr & ~test_support::kMXCSRFlags);
  test_form->log->Lines->Add("still here");
  EXPECT_EQ(test_form->log->Lines->LineAt(2), "still here");
}

INSTANTIATE_TEST_SUITE_P(
    Failures, FailingClickTest,
    testing::Combine(testing::Values(Failure{"StdException", [] { throw std::runtime_error("broken"); }, "broken"},
                                     Failure{"ProgramError", [] { throw rtl::StackOverflow("Stack overflow"); },
                                             "Stack overflow"},
                                     Failure{"UnknownType", [] { throw 42; }, "an exception of unknown type"}),
                     testing::Bool()),
    [](const auto& param_info) {
      // Gives names such as StdException_MessageBox; three failures with both paths make six
      // tests.
      return std::string(std::get<0>(param_info.param).name) +
             (std::get<1>(param_info.param) ? "_OnException" : "_MessageBox");
    });

TEST_F(FormTest, AnOnExceptionHandlerThatFailsHasItsOwnExceptionShown) {
  ASSERT_NO_FATAL_FAILURE(CreateAndShow());
  // The second exception replaces the first: one box appears, with "handler failed" and not
  // "broken", and on_exception is not asked again.
  application->on_exception = [](EventSource*, const std::exception&) { throw std::logic_error("handler failed"); };
  ASSERT_NO_FATAL_FAILURE(RealClick("Fail"));
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].text, "handler failed");
}

// Called directly (no event processing after it), the handler leaves MXCSR
// exactly at the start-up value: masks back, every flag cleared.
class ReportErrorTest : public FormTest, public testing::WithParamInterface<bool> {};

TEST_P(ReportErrorTest, RestoresTheStartupFloatingPointSetting) {
  ASSERT_NO_FATAL_FAILURE(CreateAndShow());
  int reports = 0;
  if (GetParam()) application->on_exception = [&](EventSource*, const std::exception&) { ++reports; };
  // ReportError takes the exception that is being handled, so it has to be called from inside a
  // catch block.
  try {
    _mm_setcsr(0x1F80 | test_support::kMXCSRFlags);
    throw rtl::StackOverflow("Stack overflow");
  } catch (...) {
    application->ReportError(test_form);
  }
  EXPECT_EQ(rtl::GetMXCSR(), window_test::startup_mxcsr);
  EXPECT_EQ(rtl::GetMXCSR() & test_support::kMXCSRFlags, 0u);
  // One report in total, whichever path the parameter picks: 1 + 0 or 0 + 1.
  EXPECT_EQ(reports + boxes_.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Paths, ReportErrorTest, testing::Bool(), [](const auto& param_info) {
  return std::string(param_info.param ? "OnException" : "MessageBox");
});

TEST_F(FormTest, AFailingOnCreateIsReportedAndTheFormStillExists) {
  SampleForm::create_action = [] { throw std::runtime_error("create failed"); };
  std::vector<std::string> reported;
  application->on_exception = [&](EventSource* sender, const std::exception& e) {
    // The reference is already set when on_create fails, so the sender can be compared with it
    // here.
    EXPECT_EQ(sender, test_form);
    reported.push_back(e.what());
  };
  ASSERT_NO_FATAL_FAILURE(Create());
  EXPECT_THAT(reported, testing::ElementsAre("create failed"));
  EXPECT_NE(test_form->ok, nullptr);
}

TEST_F(FormTest, ReportErrorOutsideACatchBlockDoesNothing) {
  // With no exception in flight there is nothing to show, but the register is still brought back
  // to the start-up value, as the last check expects.
  _mm_setcsr(0x1F80);
  application->ReportError(nullptr);
  EXPECT_TRUE(boxes_.empty());
  EXPECT_EQ(rtl::GetMXCSR(), window_test::startup_mxcsr);
}

TEST_F(FormTest, RunReturnsWhenTheMainFormClosesAndTakesTheFormsDown) {
  ASSERT_NO_FATAL_FAILURE(Create());
  bool shown_by_run = false;
  std::uint32_t in_loop = 0;
  // Queued before Run and carried out by Run's loop. The form has not been shown so far, so
  // finding it visible means that Run showed it; closing the main form is what ends the loop.
  window_test::PostToEventLoop([&] {
    in_loop = rtl::GetMXCSR();  // the window system's event loop: every exception masked
    shown_by_run = test_form->Visible();
    test_form->Close();
  });
  application->Run();  // the test's time limit catches a loop that does not end
  EXPECT_TRUE(shown_by_run);
  EXPECT_EQ(in_loop, rtl::ForeignMXCSR());
  EXPECT_EQ(rtl::GetMXCSR(), window_test::startup_mxcsr);
  EXPECT_EQ(application->MainForm(), nullptr);
  EXPECT_EQ(application->ChildCount(), 0);
  EXPECT_FALSE(window_test::NativeApplicationExists());
  EXPECT_FALSE(window_test::AnyFormWindow());
  // TearDown would otherwise delete the form a second time.
  test_form = nullptr;  // destroyed with the application's forms

  // The application can start again (for the tests that follow).
  application->Initialize();
  EXPECT_TRUE(window_test::NativeApplicationExists());
}

// A description the form cannot be built from: CreateForm throws a clear
// error and leaves no form behind.
struct BadDescription {
  const char* name;
  // Must occur in the test description. The first occurrence is the one replaced: `"width": 80`
  // hits Ok, since Log has 280.
  const char* from;  // replaced in the test description
  const char* to;
  const char* message;
};
void PrintTo(const BadDescription& d, std::ostream* os) { *os << d.name; }

class BadDescriptionTest : public FormTest, public testing::WithParamInterface<BadDescription> {};

TEST_P(BadDescriptionTest, FailsCreateFormWithAClearMessage) {
  const BadDescription& bad = GetParam();
  auto& text = SampleForm::text;
  const auto at = text.find(bad.from);
  // Without this check, a changed description would leave the text unedited and the test would
  // fail for a misleading reason.
  ASSERT_NE(at, std::string::npos) << bad.from;
  text.replace(at, std::string(bad.from).size(), bad.to);
  try {
    application->CreateForm(test_form);
    // Reached when no exception came; an exception of another type passes the catch below and
    // fails the test too.
    FAIL() << "created";
  } catch (const FormDescriptionError& e) {
    EXPECT_THAT(e.what(), HasSubstr(bad.message));
  }
  // A good run sets the reference before on_create, so a failed one must leave it, the main form
  // and the native window as if nothing had been started.
  EXPECT_EQ(test_form, nullptr);
  EXPECT_EQ(application->MainForm(), nullptr);
  EXPECT_FALSE(window_test::AnyFormWindow());
}

// Each message names the file, the place (a JSON pointer; a line and column
// for text that is not JSON) and what is wrong.
INSTANTIATE_TEST_SUITE_P(
    Table, BadDescriptionTest,
    testing::Values(
        BadDescription{"Syntax", "\"left\": 10, \"top\": 150", "\"left\": , \"top\": 150",
                       "test_form.json: line 14, column 14: syntax error while parsing value - unexpected ','"},
        BadDescription{"OtherClass", "\"type\": \"SampleForm\"", "\"type\": \"OtherForm\"",
                       "test_form.json: /type: the description is of class OtherForm, the form of class SampleForm"},
        BadDescription{"UnboundHandler", "\"on_click\": \"OkClick\"", "\"on_click\": \"OkPressed\"",
                       "test_form.json: /controls/1/on_click: \"OkPressed\" is not a handler of SampleForm"},
        BadDescription{"HandlerNotAName", "\"on_click\": \"OkClick\"", "\"on_click\": 1",
                       "test_form.json: /controls/1/on_click: expected a string, found an integer"},
        BadDescription{
            "FieldOfAnotherClass", "\"name\": \"Ok\", \"type\": \"TButton\"", "\"name\": \"Ok\", \"type\": \"TMemo\"",
            "test_form.json: /controls/1/type: field Ok of SampleForm is a TButton, the description makes it a "
            "TMemo"},
        BadDescription{"FieldWithoutControl", "\"name\": \"Fail\"", "\"name\": \"Failed\"",
                       "test_form.json: /: field Fail of SampleForm has no control in the description"},
        BadDescription{"UnknownControlType", "\"name\": \"Stretch\", \"type\": \"TButton\"",
                       "\"name\": \"Stretch\", \"type\": \"TextBox\"",
                       "test_form.json: /controls/3/type: unknown control type TextBox (TMemo, TButton)"},
        BadDescription{"TwoOfOneName", "\"name\": \"Stretch\"", "\"name\": \"Ok\"",
                       "test_form.json: /controls/3/name: a control named Ok already exists"},
        BadDescription{"UnknownProperty", "\"caption\": \"Ok\"", "\"colour\": \"Ok\"",
                       "test_form.json: /controls/1/colour: a TButton has no property \"colour\""},
        BadDescription{"FormProperty", "\"client_height\": 200", "\"client_height\": 200, \"height\": 200",
                       "test_form.json: /height: a form has no property \"height\""},
        BadDescription{"MissingName", "\"name\": \"Stretch\", ", "", "test_form.json: /controls/3: missing \"name\""},
        BadDescription{"MissingPlace", "\"left\": 10, \"top\": 150, \"width\": 80", "\"left\": 10, \"top\": 150",
                       "test_form.json: /controls/1: missing \"width\""},
        BadDescription{"MissingClientSize", "\"client_width\": 300, ", "",
                       "test_form.json: /: missing \"client_width\""},
        BadDescription{"WrongKind", "\"width\": 80", "\"width\": \"80\"",
                       "test_form.json: /controls/1/width: expected an integer, found a string"},
        BadDescription{"Fraction", "\"width\": 80", "\"width\": 80.5",
                       "test_form.json: /controls/1/width: expected an integer, a boolean, a string or a list of "
                       "strings, found a number with a fraction"},
        BadDescription{"Negative", "\"width\": 80", "\"width\": -80",
                       "test_form.json: /controls/1/width: -80 is outside 0 .. 1048576"},
        BadDescription{"BadAnchor", "[\"left\", \"bottom\"]", "[\"left\", \"middle\"]",
                       "test_form.json: /controls/1/anchors: \"middle\" is not an edge (left, top, right, bottom)"},
        BadDescription{"AnchorNotAString", "[\"left\", \"bottom\"]", "[\"left\", 8]",
                       "test_form.json: /controls/1/anchors/1: expected a string, found an integer"},
        BadDescription{"BadScrollBars", "\"vertical\"", "\"diagonal\"",
                       "test_form.json: /controls/0/scroll_bars: \"diagonal\" is not a choice of scroll bars: (none, "
                       "horizontal, vertical, both)"},
        BadDescription{"BadColour", "\"caption\": \"Ok\"", "\"caption\": \"Ok\", \"color\": \"#12345\"",
                       "test_form.json: /controls/1/color: \"#12345\" is not a colour \"#RRGGBB\""},
        BadDescription{"NestedControl", "\"tab_order\": 3}", "\"tab_order\": 3, \"controls\": []}",
                       "test_form.json: /controls/3/controls: a control cannot hold other controls"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
