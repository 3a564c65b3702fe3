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
#include "rtl/sysutils.h"
#include "tests/support/window.h"

namespace {

using namespace platform;
using testing::HasSubstr;
using window_test::Rect;

const auto* const kEnvironment = testing::AddGlobalTestEnvironment(new window_test::Environment);

const char* const kDescription = R"(object TestForm: TTestForm
  Caption = 'Layer test'
  ClientWidth = 300
  ClientHeight = 200
  OnCreate = FormCreate
  object Log: TMemo
    Left = 10
    Top = 10
    Width = 280
    Height = 130
    Anchors = [akLeft, akTop, akRight, akBottom]
    Lines.Strings = (
      'first'
      'second')
    ScrollBars = ssVertical
    TabOrder = 1
  end
  object Ok: TButton
    Left = 10
    Top = 150
    Width = 80
    Height = 30
    Anchors = [akLeft, akBottom]
    Caption = 'Ok'
    TabOrder = 2
    OnClick = OkClick
  end
  object Fail: TButton
    Left = 210
    Top = 150
    Width = 80
    Height = 30
    Anchors = [akRight, akBottom]
    Caption = 'Fail'
    TabOrder = 0
    OnClick = FailClick
  end
  object Stretch: TButton
    Left = 100
    Top = 150
    Width = 100
    Height = 30
    Anchors = [akLeft, akRight]
    Caption = 'Stretch'
    TabOrder = 3
  end
end
)";

class TTestForm;
TTestForm* TestForm = nullptr;

class TTestForm : public TForm {
 public:
  using TForm::TForm;

  static inline std::string Text = kDescription;
  static inline std::function<void()> CreateAction;

  TMemo* Log = nullptr;
  TButton* Ok = nullptr;
  TButton* Fail = nullptr;

  int Created = 0;
  TObject* CreateSender = nullptr;
  bool ReferenceSetBeforeCreate = false;
  std::vector<TObject*> OkSenders;
  std::uint32_t OkMXCSR = 0;
  std::function<void()> FailAction = [] { throw std::runtime_error("broken"); };

  void FormCreate(TObject* Sender) {
    ++Created;
    CreateSender = Sender;
    ReferenceSetBeforeCreate = TestForm == this;
    if (CreateAction) CreateAction();
  }
  void OkClick(TObject* Sender) {
    OkMXCSR = platform::GetMXCSR();
    OkSenders.push_back(Sender);
  }
  void FailClick(TObject*) { FailAction(); }

 protected:
  std::string_view Description() const override { return Text; }
  void Publish(TFormBindings& B) override {
    B.SetClassName("TTestForm");
    B.Field("Log", Log);
    B.Field("Ok", Ok);
    B.Field("Fail", Fail);
    B.Handler("FormCreate", this, &TTestForm::FormCreate);
    B.Handler("OkClick", this, &TTestForm::OkClick);
    B.Handler("FailClick", this, &TTestForm::FailClick);
  }
};

// Every message box shown during a test is recorded and closed.
class FormTest : public testing::Test {
 protected:
  void SetUp() override {
    TTestForm::Text = kDescription;
    TTestForm::CreateAction = nullptr;
    Application->MessageBoxProbe = [this](const TShownMessageBox& Box) {
      Boxes.push_back(Box);
      NativeBoxTexts.push_back(window_test::OpenMessageBoxText().value_or("(no modal message box)"));
    };
  }

  void TearDown() override {
    delete TestForm;
    TestForm = nullptr;
    Application->OnException = nullptr;
    Application->MessageBoxProbe = nullptr;
    _mm_setcsr(window_test::StartupMXCSR);
  }

  void Create() {
    Application->CreateForm(TestForm);
    ASSERT_NE(TestForm, nullptr);
  }

  // Created and on screen, as after Run().
  void CreateAndShow() {
    ASSERT_NO_FATAL_FAILURE(Create());
    TestForm->Show();
    ASSERT_TRUE(window_test::WaitUntilShown(TestForm));
  }

  static TControl* Control(const char* Name) { return dynamic_cast<TControl*>(TestForm->FindComponent(Name)); }
  static Rect Geometry(const char* Name) { return window_test::Geometry(Control(Name)); }

  static void RealClick(const char* Name) {
    auto* Button = dynamic_cast<TButton*>(Control(Name));
    ASSERT_NE(Button, nullptr) << Name;
    window_test::Click(Button);
  }

  std::vector<TShownMessageBox> Boxes;
  std::vector<std::string> NativeBoxTexts;
};

TEST_F(FormTest, BuildsTheWindowFromItsDescriptionAndRunsOnCreateOnce) {
  ASSERT_NO_FATAL_FAILURE(Create());
  EXPECT_EQ(Application->MainForm(), TestForm);
  EXPECT_EQ(TestForm->Created, 1);
  EXPECT_EQ(TestForm->CreateSender, TestForm);
  EXPECT_TRUE(TestForm->ReferenceSetBeforeCreate);
  EXPECT_EQ(TestForm->Name(), "TestForm");
  EXPECT_EQ(TestForm->Caption(), "Layer test");

  const window_test::WindowFacts Window = window_test::Window(TestForm);
  ASSERT_TRUE(Window.Exists);
  EXPECT_EQ(Window.Title, "Layer test");
  EXPECT_EQ(Window.ClientWidth, 300);
  EXPECT_EQ(Window.ClientHeight, 200);

  // Fields are bound to the controls of their names; the unbound one exists.
  ASSERT_NE(TestForm->Log, nullptr);
  EXPECT_EQ(TestForm->Log->Name(), "Log");
  EXPECT_EQ(TestForm->Ok->Caption(), "Ok");
  EXPECT_EQ(TestForm->Fail->Caption(), "Fail");
  EXPECT_NE(dynamic_cast<TButton*>(TestForm->FindComponent("Stretch")), nullptr);
  EXPECT_EQ(TestForm->ControlCount(), 4);

  EXPECT_EQ(Geometry("Log"), (Rect{10, 10, 280, 130}));
  EXPECT_EQ(Geometry("Ok"), (Rect{10, 150, 80, 30}));
  EXPECT_EQ(Geometry("Fail"), (Rect{210, 150, 80, 30}));
  EXPECT_EQ(window_test::Text(TestForm->Fail), "Fail");
  const window_test::MemoFacts Memo = window_test::Memo(TestForm->Log);
  EXPECT_TRUE(Memo.VerticalScrollBar);
  EXPECT_FALSE(Memo.HorizontalScrollBar);
  EXPECT_TRUE(Memo.WordWrap);
  EXPECT_FALSE(Memo.ReadOnly);
}

TEST_F(FormTest, MemoLinesEndWithALineBreakAndAddAppendsOneLine) {
  ASSERT_NO_FATAL_FAILURE(Create());
  TStrings* Lines = TestForm->Log->Lines;
  EXPECT_EQ(Lines->Count(), 2);
  EXPECT_EQ(window_test::Text(TestForm->Log), "first\nsecond\n");

  Lines->Add("third");
  Lines->Add("");
  Lines->Add("d\xC3\xA9j\xC3\xA0 vu\tx");
  // The same lines before and after they reach the native control.
  for (bool Delivered : {false, true}) {
    if (Delivered) Application->ProcessMessages();
    EXPECT_EQ(Lines->Count(), 5);
    EXPECT_EQ(Lines->Strings(0), "first");
    EXPECT_EQ(Lines->Strings(2), "third");
    EXPECT_EQ(Lines->Strings(3), "");
    EXPECT_EQ(Lines->Strings(4), "d\xC3\xA9j\xC3\xA0 vu\tx");
    EXPECT_THROW(Lines->Strings(-1), EStringListError);
    EXPECT_THROW(Lines->Strings(5), EStringListError);
  }
  EXPECT_EQ(window_test::Text(TestForm->Log), "first\nsecond\nthird\n\nd\xC3\xA9j\xC3\xA0 vu\tx\n");
  // The program's lines are not edits the user could undo.
  EXPECT_FALSE(window_test::Memo(TestForm->Log).CanUndo);
}

TEST_F(FormTest, LinesAddedByAClickAreInTheMemoWhenTheClickReturnsEvenIfItFails) {
  ASSERT_NO_FATAL_FAILURE(CreateAndShow());
  TestForm->FailAction = [] {
    TestForm->Log->Lines->Add("before the failure");
    throw std::runtime_error("broken");
  };
  std::string Shown;
  Application->OnException = [&](TObject*, const std::exception&) { Shown = window_test::Text(TestForm->Log); };
  ASSERT_NO_FATAL_FAILURE(RealClick("Fail"));
  EXPECT_EQ(Shown, "first\nsecond\nbefore the failure\n");
}

TEST_F(FormTest, TextTypedAfterTheLastLineIsALineOfItsOwn) {
  ASSERT_NO_FATAL_FAILURE(CreateAndShow());
  ASSERT_NO_FATAL_FAILURE(window_test::TypeAtEnd(TestForm->Log, "typed"));
  TStrings* Lines = TestForm->Log->Lines;
  EXPECT_EQ(Lines->Count(), 3);
  EXPECT_EQ(Lines->Strings(2), "typed");
  Lines->Add("after");
  Application->ProcessMessages();
  EXPECT_EQ(Lines->Count(), 4);
  EXPECT_EQ(Lines->Strings(2), "typed");
  EXPECT_EQ(Lines->Strings(3), "after");
  EXPECT_EQ(window_test::Text(TestForm->Log), "first\nsecond\ntyped\nafter\n");
}

TEST_F(FormTest, AMemoWithoutLinesStartsEmpty) {
  auto& Text = TTestForm::Text;
  Text.erase(Text.find("    Lines.Strings"), std::string("    Lines.Strings = (\n      'first'\n      'second')\n").size());
  ASSERT_NO_FATAL_FAILURE(Create());
  TStrings* Lines = TestForm->Log->Lines;
  EXPECT_EQ(Lines->Count(), 0);
  EXPECT_THROW(Lines->Strings(0), EStringListError);
  Lines->Add("");
  EXPECT_EQ(Lines->Count(), 1);
  EXPECT_EQ(Lines->Strings(0), "");
}

struct Resize {
  int Width, Height;
};

class FormResizeTest : public FormTest, public testing::WithParamInterface<Resize> {};

// The window system resizes the window; every control follows its anchors.
TEST_P(FormResizeTest, ControlsFollowTheirAnchors) {
  ASSERT_NO_FATAL_FAILURE(CreateAndShow());
  const auto [W, H] = GetParam();
  ASSERT_NO_FATAL_FAILURE(window_test::ResizeByWindowSystem(TestForm, W, H));
  window_test::WindowFacts Window = window_test::Window(TestForm);
  ASSERT_EQ(Window.ClientWidth, W);
  ASSERT_EQ(Window.ClientHeight, H);
  EXPECT_EQ(TestForm->ClientWidth(), W);
  EXPECT_EQ(TestForm->ClientHeight(), H);

  EXPECT_EQ(Geometry("Log"), (Rect{10, 10, W - 20, H - 70}));          // all four: grows
  EXPECT_EQ(Geometry("Ok"), (Rect{10, H - 50, 80, 30}));               // left, bottom
  EXPECT_EQ(Geometry("Fail"), (Rect{W - 90, H - 50, 80, 30}));         // right, bottom
  EXPECT_EQ(Geometry("Stretch"), (Rect{100, (330 * H / 200 - 30) / 2,  // left, right; centred vertically
                                       W - 200, 30}));
  TControl* Ok = TestForm->Ok;
  EXPECT_EQ((Rect{Ok->Left(), Ok->Top(), Ok->Width(), Ok->Height()}), Geometry("Ok"));

  // And back: nothing drifts.
  TestForm->SetClientSize(300, 200);
  Application->ProcessMessages();
  Window = window_test::Window(TestForm);
  EXPECT_EQ(Window.ClientWidth, 300);
  EXPECT_EQ(Window.ClientHeight, 200);
  EXPECT_EQ(Geometry("Log"), (Rect{10, 10, 280, 130}));
  EXPECT_EQ(Geometry("Fail"), (Rect{210, 150, 80, 30}));
  EXPECT_EQ(Geometry("Stretch"), (Rect{100, 150, 100, 30}));
}

INSTANTIATE_TEST_SUITE_P(Sizes, FormResizeTest,
                         testing::Values(Resize{500, 420}, Resize{220, 120}, Resize{300, 260},
                                         Resize{640, 200}));

TEST_F(FormTest, TabOrderFollowsTheDescriptionNotTheCreationOrder) {
  ASSERT_NO_FATAL_FAILURE(CreateAndShow());
  ASSERT_TRUE(window_test::Activate(TestForm));
  TestForm->Fail->SetFocus();
  ASSERT_TRUE(TestForm->Fail->Focused());
  const char* Expected[] = {"Log", "Ok", "Stretch", "Fail"};
  for (const char* Name : Expected) {
    ASSERT_NO_FATAL_FAILURE(window_test::Press(window_test::Key::Tab));
    TControl* Focused = window_test::FocusedControl(TestForm);
    ASSERT_NE(Focused, nullptr);
    EXPECT_EQ(Focused->Name(), Name);
    EXPECT_TRUE(Focused->Focused());
  }
  // Tab left the memo's text alone.
  EXPECT_EQ(TestForm->Log->Lines->Count(), 2);
  EXPECT_EQ(TestForm->Log->Lines->Strings(1), "second");
}

// The ordinary keys of a text control: Ctrl+A selects the whole log, Ctrl+C
// copies it; Escape in the log leaves the window open.
TEST_F(FormTest, KeysInTheMemoSelectAllCopyAndLeaveTheWindowOpen) {
  ASSERT_NO_FATAL_FAILURE(CreateAndShow());
  TestForm->Log->Lines->Add("third\tline");
  Application->ProcessMessages();
  ASSERT_TRUE(window_test::Activate(TestForm));
  TestForm->Log->SetFocus();
  ASSERT_TRUE(TestForm->Log->Focused());
  ASSERT_NO_FATAL_FAILURE(window_test::Press(window_test::Key::SelectAll));
  ASSERT_NO_FATAL_FAILURE(window_test::Press(window_test::Key::Copy));
  EXPECT_EQ(window_test::ClipboardText(), "first\nsecond\nthird\tline\n");
  ASSERT_NO_FATAL_FAILURE(window_test::Press(window_test::Key::Escape));
  EXPECT_TRUE(TestForm->Visible());
  EXPECT_EQ(window_test::Text(TestForm->Log), "first\nsecond\nthird\tline\n");
}

TEST_F(FormTest, AClickCallsTheBoundHandlerWithTheButtonAsSender) {
  ASSERT_NO_FATAL_FAILURE(CreateAndShow());
  ASSERT_NO_FATAL_FAILURE(RealClick("Ok"));
  ASSERT_NO_FATAL_FAILURE(RealClick("Ok"));
  EXPECT_EQ(TestForm->OkSenders, (std::vector<TObject*>{TestForm->Ok, TestForm->Ok}));
  ASSERT_NO_FATAL_FAILURE(RealClick("Stretch"));  // no handler: nothing happens
  TestForm->Ok->Click();
  EXPECT_EQ(TestForm->OkSenders.size(), 3u);
  EXPECT_TRUE(Boxes.empty());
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
  std::uint32_t InToolkit = 0, ToolkitAfterClicks = 0, InProbe = 0;
  bool Ran = false;
  TestForm->FailAction = [] { throw std::runtime_error("broken"); };
  Application->MessageBoxProbe = [&](const TShownMessageBox&) { InProbe = platform::GetMXCSR(); };
  window_test::PostToEventLoop([&] {
    InToolkit = platform::GetMXCSR();
    volatile float Tiny = 1e-30f;
    Tiny = Tiny * 1e-20f;  // an underflow: masked here, it only raises its flag
    RealClick("Ok");
    RealClick("Fail");
    ToolkitAfterClicks = platform::GetMXCSR();
    Ran = true;
  });
  _mm_setcsr(window_test::StartupMXCSR | kPrecisionFlag);  // a flag of the program's own
  const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!Ran && std::chrono::steady_clock::now() < Deadline) {
    Application->ProcessMessages();
    if (!Ran) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  const std::uint32_t After = platform::GetMXCSR();
  ASSERT_TRUE(Ran);
  _mm_setcsr(window_test::StartupMXCSR);

  EXPECT_EQ(InToolkit, window_test::StartupMXCSR | test_support::kMXCSRMaskBits);
  EXPECT_EQ(InToolkit, platform::ForeignMXCSR());
  ASSERT_EQ(TestForm->OkSenders.size(), 1u);
  EXPECT_EQ(TestForm->OkMXCSR, window_test::StartupMXCSR);
  EXPECT_EQ(InProbe, window_test::StartupMXCSR);  // so the failing click's box was shown
  EXPECT_EQ(ToolkitAfterClicks & test_support::kMXCSRMaskBits, test_support::kMXCSRMaskBits);
  EXPECT_NE(ToolkitAfterClicks & kUnderflowFlag, 0u) << "the toolkit's own flag is kept on its side";
  EXPECT_EQ(After, window_test::StartupMXCSR | kPrecisionFlag);
}

TEST_F(FormTest, ClickCalledFromCodePassesTheExceptionToTheCaller) {
  ASSERT_NO_FATAL_FAILURE(Create());
  EXPECT_THROW(TestForm->Fail->Click(), std::runtime_error);
  EXPECT_TRUE(Boxes.empty());
}

// How a failing click handler fails, and what the report must say.
struct Failure {
  const char* Name;
  std::function<void()> Throw;
  const char* Message;
};

// Each failure reaches the default handler through a real click, with the
// floating-point control disturbed as a fault would leave it.
class FailingClickTest : public FormTest,
                         public testing::WithParamInterface<std::tuple<Failure, bool>> {};

TEST_P(FailingClickTest, IsReportedAndTheWindowCarriesOn) {
  const Failure& How = std::get<0>(GetParam());
  const bool UseOnException = std::get<1>(GetParam());
  ASSERT_NO_FATAL_FAILURE(CreateAndShow());
  TestForm->FailAction = [&How] {
    _mm_setcsr(0x1F80 | test_support::kMXCSRFlags);  // every exception masked, every flag set
    How.Throw();
  };
  std::vector<std::pair<TObject*, std::string>> Reported;
  if (UseOnException)
    Application->OnException = [&](TObject* Sender, const std::exception& E) {
      Reported.emplace_back(Sender, E.what());
    };

  ASSERT_NO_FATAL_FAILURE(RealClick("Fail"));

  if (UseOnException) {
    ASSERT_EQ(Reported.size(), 1u);
    EXPECT_EQ(Reported[0].first, TestForm->Fail);
    EXPECT_EQ(Reported[0].second, How.Message);
    EXPECT_TRUE(Boxes.empty());
  } else {
    ASSERT_EQ(Boxes.size(), 1u);
    EXPECT_EQ(Boxes[0].Text, How.Message);
    EXPECT_TRUE(Boxes[0].Visible);
    EXPECT_TRUE(Boxes[0].Modal);
    EXPECT_EQ(Boxes[0].Caption, window_test::DefaultMessageBoxCaption());
    EXPECT_EQ(NativeBoxTexts[0], How.Message);
    EXPECT_EQ(window_test::OpenMessageBoxText(), std::nullopt);  // closed again
  }
  // The window stays and the next click works, under the start-up masks.
  EXPECT_TRUE(TestForm->Visible());
  ASSERT_NO_FATAL_FAILURE(RealClick("Ok"));
  EXPECT_EQ(TestForm->OkSenders.size(), 1u);
  EXPECT_EQ(TestForm->OkMXCSR & ~test_support::kMXCSRFlags, window_test::StartupMXCSR & ~test_support::kMXCSRFlags);
  TestForm->Log->Lines->Add("still here");
  EXPECT_EQ(TestForm->Log->Lines->Strings(2), "still here");
}

INSTANTIATE_TEST_SUITE_P(
    Failures, FailingClickTest,
    testing::Combine(
        testing::Values(
            Failure{"StdException", [] { throw std::runtime_error("broken"); }, "broken"},
            Failure{"PlatformException", [] { throw EStackOverflow("Stack overflow"); }, "Stack overflow"},
            Failure{"UnknownType", [] { throw 42; }, "an exception of unknown type"}),
        testing::Bool()),
    [](const auto& Info) {
      return std::string(std::get<0>(Info.param).Name) +
             (std::get<1>(Info.param) ? "_OnException" : "_MessageBox");
    });

TEST_F(FormTest, AnOnExceptionHandlerThatFailsHasItsOwnExceptionShown) {
  ASSERT_NO_FATAL_FAILURE(CreateAndShow());
  Application->OnException = [](TObject*, const std::exception&) {
    throw std::logic_error("handler failed");
  };
  ASSERT_NO_FATAL_FAILURE(RealClick("Fail"));
  ASSERT_EQ(Boxes.size(), 1u);
  EXPECT_EQ(Boxes[0].Text, "handler failed");
}

// Called directly (no event processing after it), the handler leaves MXCSR
// exactly at the start-up value: masks back, every flag cleared.
class HandleExceptionTest : public FormTest, public testing::WithParamInterface<bool> {};

TEST_P(HandleExceptionTest, RestoresTheStartupFloatingPointSetting) {
  ASSERT_NO_FATAL_FAILURE(CreateAndShow());
  int Reports = 0;
  if (GetParam()) Application->OnException = [&](TObject*, const std::exception&) { ++Reports; };
  try {
    _mm_setcsr(0x1F80 | test_support::kMXCSRFlags);
    throw EStackOverflow("Stack overflow");
  } catch (...) {
    Application->HandleException(TestForm);
  }
  EXPECT_EQ(platform::GetMXCSR(), window_test::StartupMXCSR);
  EXPECT_EQ(platform::GetMXCSR() & test_support::kMXCSRFlags, 0u);
  EXPECT_EQ(Reports + Boxes.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Paths, HandleExceptionTest, testing::Bool(), [](const auto& Info) {
  return std::string(Info.param ? "OnException" : "MessageBox");
});

TEST_F(FormTest, AFailingOnCreateIsReportedAndTheFormStillExists) {
  TTestForm::CreateAction = [] { throw std::runtime_error("create failed"); };
  std::vector<std::string> Reported;
  Application->OnException = [&](TObject* Sender, const std::exception& E) {
    EXPECT_EQ(Sender, TestForm);
    Reported.push_back(E.what());
  };
  ASSERT_NO_FATAL_FAILURE(Create());
  EXPECT_THAT(Reported, testing::ElementsAre("create failed"));
  EXPECT_NE(TestForm->Ok, nullptr);
}

TEST_F(FormTest, HandleExceptionOutsideACatchBlockDoesNothing) {
  _mm_setcsr(0x1F80);
  Application->HandleException(nullptr);
  EXPECT_TRUE(Boxes.empty());
  EXPECT_EQ(platform::GetMXCSR(), window_test::StartupMXCSR);
}

TEST_F(FormTest, RunReturnsWhenTheMainFormClosesAndTakesTheFormsDown) {
  ASSERT_NO_FATAL_FAILURE(Create());
  bool ShownByRun = false;
  std::uint32_t InLoop = 0;
  window_test::PostToEventLoop([&] {
    InLoop = platform::GetMXCSR();  // the window system's event loop: every exception masked
    ShownByRun = TestForm->Visible();
    TestForm->Close();
  });
  Application->Run();  // the test's time limit catches a loop that does not end
  EXPECT_TRUE(ShownByRun);
  EXPECT_EQ(InLoop, platform::ForeignMXCSR());
  EXPECT_EQ(platform::GetMXCSR(), window_test::StartupMXCSR);
  EXPECT_EQ(Application->MainForm(), nullptr);
  EXPECT_EQ(Application->ComponentCount(), 0);
  EXPECT_FALSE(window_test::NativeApplicationExists());
  EXPECT_FALSE(window_test::AnyFormWindow());
  TestForm = nullptr;  // destroyed with the application's forms

  // The application can start again (for the tests that follow).
  Application->Initialize();
  EXPECT_TRUE(window_test::NativeApplicationExists());
}

// A description the form cannot be built from: CreateForm throws a clear
// error and leaves no form behind.
struct BadDescription {
  const char* Name;
  const char* From;  // replaced in the test description
  const char* To;
  const char* Message;
};

class BadDescriptionTest : public FormTest, public testing::WithParamInterface<BadDescription> {};

TEST_P(BadDescriptionTest, FailsCreateFormWithAClearMessage) {
  const BadDescription& Bad = GetParam();
  auto& Text = TTestForm::Text;
  const auto At = Text.find(Bad.From);
  ASSERT_NE(At, std::string::npos) << Bad.From;
  Text.replace(At, std::string(Bad.From).size(), Bad.To);
  try {
    Application->CreateForm(TestForm);
    FAIL() << "created";
  } catch (const EReadError& E) {
    EXPECT_THAT(E.what(), HasSubstr(Bad.Message));
  }
  EXPECT_EQ(TestForm, nullptr);
  EXPECT_EQ(Application->MainForm(), nullptr);
  EXPECT_FALSE(window_test::AnyFormWindow());
}

INSTANTIATE_TEST_SUITE_P(
    Table, BadDescriptionTest,
    testing::Values(
        BadDescription{"Syntax", "Left = 10\n    Top = 10", "Left = ,\n    Top = 10",
                       "line 7, column 12: expected a value, found ','"},
        BadDescription{"OtherClass", "TestForm: TTestForm", "TestForm: TOtherForm",
                       "line 1, column 1: the description is of class TOtherForm, the form of class TTestForm"},
        BadDescription{"UnknownHandler", "OnClick = OkClick", "OnClick = OkPressed",
                       "line 26, column 5: TestForm.Ok.OnClick: 'OkPressed' is not a handler of TTestForm"},
        BadDescription{"HandlerNotAName", "OnClick = OkClick", "OnClick = 'OkClick'",
                       "TestForm.Ok.OnClick: expected the name of a handler"},
        BadDescription{"FieldOfAnotherClass", "object Ok: TButton", "object Ok: TMemo",
                       "line 18, column 3: field Ok of TTestForm is a TButton, the description makes it a TMemo"},
        BadDescription{"FieldWithoutObject", "object Fail: TButton", "object Failed: TButton",
                       "line 1, column 1: field Fail of TTestForm has no object in the description"},
        BadDescription{"UnknownClass", "object Stretch: TButton", "object Stretch: TEdit",
                       "unknown class TEdit"},
        BadDescription{"TwoOfOneName", "object Stretch: TButton", "object Ok: TButton",
                       "line 38, column 3: a component named Ok already exists"},
        BadDescription{"UnknownProperty", "Caption = 'Ok'", "Colour = 'Ok'",
                       "TestForm.Ok.Colour: a TButton has no such property"},
        BadDescription{"FormProperty", "ClientHeight = 200", "Height = 200",
                       "TestForm.Height: a form has no such property"},
        BadDescription{"WrongKind", "Width = 80", "Width = '80'", "TestForm.Ok.Width: expected an integer"},
        BadDescription{"Negative", "Width = 80", "Width = -80", "TestForm.Ok.Width: -80 is outside 0 .. 1048576"},
        BadDescription{"BadAnchor", "[akLeft, akBottom]", "[akLeft, akMiddle]",
                       "'akMiddle' is not an anchor"},
        BadDescription{"BadScrollStyle", "ssVertical", "ssDiagonal",
                       "expected one of ssNone, ssHorizontal, ssVertical, ssBoth"},
        BadDescription{"NestedControl", "    TabOrder = 3\n  end", "    TabOrder = 3\n    object X: TButton\n    end\n  end",
                       "a TButton cannot hold other objects"}),
    [](const auto& Info) { return std::string(Info.param.Name); });

}  // namespace
