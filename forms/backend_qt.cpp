// The Qt 6 Widgets backend of the window toolkit stand-in.
//
// Qt's code, and the X libraries' under it, runs with every floating-point
// exception masked: each member below that the program's side calls enters
// TForeignCode before it calls Qt (the event loop included), and each
// function that Qt calls (slots, event handlers, timers) does its own part
// on Qt's side and reaches the program only through CallProgram, which puts
// the program's setting in force for it and reports every exception: Qt does
// not let exceptions pass through its event loop.
#include <errno.h>  // program_invocation_name

#include <QApplication>
#include <QCloseEvent>
#include <QFontMetricsF>
#include <QIcon>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QResizeEvent>
#include <QShortcut>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>
#include <vector>

#include "forms/backend.h"
#include "forms/forms.h"

namespace platform {

// Overridden by the program's own definition.
[[gnu::weak]] const char* ProgramVersion = "";

struct TControlHandle {
  QPointer<QWidget> Widget;
};

struct TApplicationHandle {
  int Argc = 1;
  char* Argv[2] = {program_invocation_name, nullptr};
  std::unique_ptr<QApplication> App;
};

namespace {

QString ToQString(const std::string& S) {
  return QString::fromUtf8(S.data(), static_cast<qsizetype>(S.size()));
}

QColor ToQColor(TColor C, const QPalette& Scheme) {
  if ((C & 0xFF000000u) == 0xFF000000u) {
    switch (C) {
      case clWindow: return Scheme.color(QPalette::Base);
      case clWindowText: return Scheme.color(QPalette::WindowText);
      case clBtnText: return Scheme.color(QPalette::ButtonText);
      case clBtnFace:
      default: return Scheme.color(QPalette::Window);
    }
  }
  return QColor(int(C & 0xFF), int((C >> 8) & 0xFF), int((C >> 16) & 0xFF));
}

// Font heights are pixels at 96 dpi, which are Qt's device-independent pixels.
// A missing family (Tahoma on most Linux systems) falls back to the nearest
// sans-serif face.
QFont ToQFont(const TFont& F) {
  QFont Q;
  Q.setFamilies({ToQString(F.Name)});
  Q.setStyleHint(QFont::SansSerif);
  int Height = std::abs(F.Height);
  if (Height == 0) return Q;
  Q.setPixelSize(Height);
  if (F.Height > 0) {  // cell height: scale the character height to fit
    double Cell = QFontMetricsF(Q).height();
    if (Cell > 0) Q.setPixelSize(std::max(1, int(std::lround(Height * Height / Cell))));
  }
  return Q;
}

QWidget* WidgetOf(TControlHandle* H) { return H ? H->Widget.data() : nullptr; }

// A push button that Enter clicks as well as Space, as a focused button on
// Windows does: QPushButton takes Enter only as a dialog's default button.
// Enter clicks on its press, as the Windows dialog manager gives it; Space
// on its release, as QPushButton (and a Windows button) does.
//
// Holding either key runs the command once. Qt marks the X server's
// repeats as such (isAutoRepeat) only where it sees both halves of one
// repeat together; where it does not, a repeat arrives as a release and a
// press with (nearly) the same server time. So a press that comes less than
// kRepeatGap ms after the release of the same key continues the hold, and
// Space's click waits that long after a release (of an event with a server
// time; a synthesized event has none, and clicks at once) for such a press.
class TPushButton final : public QPushButton {
 public:
  explicit TPushButton(const QString& Caption, QWidget* Parent) : QPushButton(Caption, Parent) {
    setAutoRepeat(false);
    FPending.setSingleShot(true);
    FPending.setInterval(kRepeatGap);
    QObject::connect(&FPending, &QTimer::timeout, this, [this] { SpaceClick(); });
  }
  static constexpr int kRepeatGap = 30;

 protected:
  void keyPressEvent(QKeyEvent* E) override {
    const int Key = E->key();
    if (E->modifiers() != Qt::NoModifier || !(Key == Qt::Key_Return || Key == Qt::Key_Enter || Key == Qt::Key_Space)) {
      QPushButton::keyPressEvent(E);
      return;
    }
    E->accept();
    if (E->isAutoRepeat()) return;  // held: its press was handled
    const bool Repeat =
        Key == FReleased && E->timestamp() != 0 && FReleasedAt != 0 && E->timestamp() - FReleasedAt < ulong(kRepeatGap);
    if (Repeat) {
      if (Key == Qt::Key_Space) {
        if (FPending.isActive()) FPending.stop();  // the release was a repeat's: still held
        else FSwallowRelease = true;                // its click came already: not another at the end
        setDown(true);
      }
      return;
    }
    if (FPending.isActive()) {  // a new press after a real release: that one's click first
      FPending.stop();
      SpaceClick();
    }
    FSwallowRelease = false;
    if (Key == Qt::Key_Space) QPushButton::keyPressEvent(E);
    else click();
  }

  void keyReleaseEvent(QKeyEvent* E) override {
    const int Key = E->key();
    if (!(Key == Qt::Key_Return || Key == Qt::Key_Enter || Key == Qt::Key_Space)) {
      QPushButton::keyReleaseEvent(E);
      return;
    }
    E->accept();
    if (E->isAutoRepeat()) return;
    FReleased = Key;
    FReleasedAt = E->timestamp();
    if (Key != Qt::Key_Space || !isDown()) return;
    if (FSwallowRelease) {
      FSwallowRelease = false;
      setDown(false);
      return;
    }
    if (E->timestamp() == 0) SpaceClick();
    else FPending.start();
  }

  void focusOutEvent(QFocusEvent* E) override {
    if (FPending.isActive()) {
      FPending.stop();
      SpaceClick();
    }
    QPushButton::focusOutEvent(E);
  }

 private:
  void SpaceClick() {
    setDown(false);
    click();
  }

  QTimer FPending;
  int FReleased = 0;
  ulong FReleasedAt = 0;
  bool FSwallowRelease = false;
};

class TFormWindow final : public QWidget {
 public:
  explicit TFormWindow(TForm* Form) : FForm(Form) {}

 protected:
  void resizeEvent(QResizeEvent* E) override {
    QWidget::resizeEvent(E);
    const int ClientWidth = width(), ClientHeight = height();
    CallProgram(FForm, [&] { FForm->ClientResized(ClientWidth, ClientHeight); });
  }

  void closeEvent(QCloseEvent* E) override {
    QWidget::closeEvent(E);
    if (Application && Application->MainForm() == FForm) QCoreApplication::quit();
  }

 private:
  TForm* FForm;
};

// Qt cannot start without a display: its platform plugin reports why in a
// warning and then ends the process with a fatal message (an abort, with
// advice to reinstall). While the application object is made, its messages
// are held back; a fatal one is replaced by one line that says there is no
// display, and the process ends with exit code 1. The messages held back
// from a start that succeeds are written afterwards, as Qt writes them.
struct TStartMessages {
  static inline std::vector<std::pair<QtMsgType, QString>>* Held = nullptr;

  static void Handler(QtMsgType Type, const QMessageLogContext& Context, const QString& Message) {
    if (Type != QtFatalMsg) {
      if (Held) Held->emplace_back(Type, qFormatLogMessage(Type, Context, Message));
      return;
    }
    const char* Display = std::getenv("DISPLAY");
    const char* Wayland = std::getenv("WAYLAND_DISPLAY");
    if ((Display && *Display) || (Wayland && *Wayland))
      std::fprintf(stderr, "%s: no display: cannot open a window on \"%s\"\n", program_invocation_short_name,
                   Display && *Display ? Display : Wayland);
    else
      std::fprintf(stderr, "%s: no display: DISPLAY is not set, and the window needs one\n", program_invocation_short_name);
    std::fflush(stderr);
    std::_Exit(1);
  }
};

}  // namespace

// ---------------------------------------------------------------------------
// TControl

void TControl::DestroyHandle() {
  if (!FHandle) return;
  TForeignCode Foreign;
  delete FHandle->Widget.data();
  delete FHandle;
  FHandle = nullptr;
}

void TControl::UpdateHandleBounds() {
  QWidget* W = WidgetOf(FHandle);
  if (!W) return;
  TForeignCode Foreign;
  if (W->isWindow()) {
    auto* Form = static_cast<TForm*>(this);
    W->resize(Form->ClientWidth(), Form->ClientHeight());
  } else {
    W->setGeometry(FLeft, FTop, FWidth, FHeight);
  }
}

bool TControl::Focused() const {
  TForeignCode Foreign;
  QWidget* W = WidgetOf(FHandle);
  return W && W->hasFocus();
}

void TControl::SetFocus() {
  TForeignCode Foreign;
  if (QWidget* W = WidgetOf(FHandle)) W->setFocus(Qt::OtherFocusReason);
}

// ---------------------------------------------------------------------------
// TMemo and its lines

// The memo's native control is a QPlainTextEdit; its document holds one
// block per line, and an empty last block for the place after the final line
// break (memo_lines.cpp).

namespace {

QPlainTextEdit* EditOf(const TMemo& Memo) { return static_cast<QPlainTextEdit*>(WidgetOf(TMemoControl::HandleOf(Memo))); }

}  // namespace

bool TMemoControl::Exists(const TMemo& Memo) { return EditOf(Memo) != nullptr; }

int TMemoControl::LineCount(const TMemo& Memo) {
  const QTextDocument* Doc = EditOf(Memo)->document();
  return Doc->blockCount() - (Doc->lastBlock().length() <= 1 ? 1 : 0);
}

std::string TMemoControl::Line(const TMemo& Memo, int Index) {
  return EditOf(Memo)->document()->findBlockByNumber(Index).text().toStdString();
}

void TMemoControl::Append(TMemo& Memo, const std::string& Text) {
  QPlainTextEdit* Edit = EditOf(Memo);
  QTextDocument* Doc = Edit->document();
  QTextCursor Cursor(Doc);
  Cursor.movePosition(QTextCursor::End);
  // Lines added by the program are not the user's edits: keep them out of
  // the undo history (which would otherwise grow with every line).
  bool Undo = Doc->isUndoRedoEnabled();
  Doc->setUndoRedoEnabled(false);
  Cursor.beginEditBlock();
  if (Cursor.block().length() > 1) Cursor.insertBlock();  // typed text after the last break
  Cursor.insertText(QString::fromUtf8(Text.data(), static_cast<qsizetype>(Text.size())));
  Cursor.endEditBlock();
  Doc->setUndoRedoEnabled(Undo);
  // The caret follows the new lines into view, as in a native edit control.
  Edit->setTextCursor(Cursor);
}

void TMemoControl::ScheduleFlush(TMemo& Memo) {
  // The timer goes with the edit control, which the memo destroys right
  // after its lines.
  TMemo* Target = &Memo;
  QTimer::singleShot(0, EditOf(Memo), [Target] { CallProgram(Target, [Target] { FlushQueuedLines(*Target); }); });
}

void TMemo::CreateHandle() {
  TForeignCode Foreign;
  auto* Edit = new QPlainTextEdit(WidgetOf(HandleOf(FParent)));
  FHandle = new TControlHandle{Edit};
  Edit->setObjectName(ToQString(Name()));
  Edit->setGeometry(FLeft, FTop, FWidth, FHeight);
  Edit->setReadOnly(FReadOnly);
  Edit->setLineWrapMode(FWordWrap && FScrollBars != TScrollStyle::ssHorizontal &&
                                FScrollBars != TScrollStyle::ssBoth
                            ? QPlainTextEdit::WidgetWidth
                            : QPlainTextEdit::NoWrap);
  bool H = FScrollBars == TScrollStyle::ssHorizontal || FScrollBars == TScrollStyle::ssBoth;
  bool V = FScrollBars == TScrollStyle::ssVertical || FScrollBars == TScrollStyle::ssBoth;
  Edit->setHorizontalScrollBarPolicy(H ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
  Edit->setVerticalScrollBarPolicy(V ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
  Edit->setTabChangesFocus(true);  // Tab moves to the next control, as in a dialog

  QPalette Scheme = Edit->palette();
  Scheme.setColor(QPalette::Base, ToQColor(FColor, Scheme));
  if (!FParentFont) Scheme.setColor(QPalette::Text, ToQColor(FFont.Color, Scheme));
  Edit->setPalette(Scheme);
  if (!FParentFont) Edit->setFont(ToQFont(FFont));
  // Tab stops every eight average characters, like a native edit control,
  // until the program sets its own.
  Edit->setTabStopDistance(8 * QFontMetricsF(Edit->font()).averageCharWidth());
  ApplyTabStops();

  QString Text;
  for (const std::string& Line : FPendingLines) {
    Text += ToQString(Line);
    Text += QLatin1Char('\n');
  }
  FPendingLines.clear();
  Edit->setPlainText(Text);
}

// Qt's explicit tab stops (QTextOption::setTabs) are positions on the line;
// past the last one, stops one last column apart.
void TMemo::ApplyTabStops() {
  QPlainTextEdit* Edit = EditOf(*this);
  if (!Edit || FTabColumns.empty()) return;
  TForeignCode Foreign;
  const QFontMetricsF Metrics(Edit->font());
  QList<QTextOption::Tab> Tabs;
  qreal At = 0, Column = 0;
  for (std::size_t K = 0; K < std::size_t{kTabStops}; ++K) {
    if (K < FTabColumns.size()) {
      qreal Widest = 0;
      for (const std::string& Field : FTabColumns[K]) Widest = std::max(Widest, Metrics.horizontalAdvance(ToQString(Field)));
      Column = std::ceil(Widest) + FTabGap;
    }
    At += Column;
    Tabs.append(QTextOption::Tab(At, QTextOption::LeftTab));
  }
  QTextOption Option = Edit->document()->defaultTextOption();
  Option.setTabs(Tabs);
  Option.setTabStopDistance(Column);
  Edit->document()->setDefaultTextOption(Option);
}

std::vector<int> TMemo::TabStops() const {
  QPlainTextEdit* Edit = EditOf(*this);
  if (!Edit) return {};
  TForeignCode Foreign;
  std::vector<int> Stops;
  for (const QTextOption::Tab& Tab : Edit->document()->defaultTextOption().tabs())
    Stops.push_back(static_cast<int>(std::lround(Tab.position)));
  return Stops;
}

// ---------------------------------------------------------------------------
// TButton

void TButton::CreateHandle() {
  TForeignCode Foreign;
  auto* Button = new TPushButton(ToQString(FCaption), WidgetOf(HandleOf(FParent)));
  FHandle = new TControlHandle{Button};
  Button->setObjectName(ToQString(Name()));
  Button->setGeometry(FLeft, FTop, FWidth, FHeight);
  Button->setAutoDefault(false);
  if (!FParentFont) Button->setFont(ToQFont(FFont));
  QObject::connect(Button, &QPushButton::clicked, Button, [this] { CallProgram(this, [this] { UserClick(); }); });
}

// ---------------------------------------------------------------------------
// TForm

void TForm::CreateHandle() {
  TForeignCode Foreign;
  auto* Window = new TFormWindow(this);
  FHandle = new TControlHandle{Window};
  Window->setObjectName(ToQString(Name()));
  Window->setWindowTitle(ToQString(FCaption));
  QPalette Scheme = Window->palette();
  Scheme.setColor(QPalette::Window, ToQColor(FColor, Scheme));
  Scheme.setColor(QPalette::WindowText, ToQColor(FFont.Color, Scheme));
  Window->setPalette(Scheme);
  Window->setFont(ToQFont(FFont));
  Window->setMinimumSize(FMinClientWidth, FMinClientHeight);
  Window->resize(FClientWidth, FClientHeight);
  for (TControl* C : FControls) C->CreateHandle();
  ApplyTabOrder();
}

void TForm::ApplyTabOrder() {
  TForeignCode Foreign;
  const std::vector<TControl*> Order = InTabOrder(FControls);
  for (std::size_t I = 1; I < Order.size(); ++I)
    QWidget::setTabOrder(WidgetOf(Order[I - 1]->FHandle), WidgetOf(Order[I]->FHandle));
}

void TForm::Show() {
  TForeignCode Foreign;
  if (QWidget* W = WidgetOf(FHandle)) W->show();
}

void TForm::Close() {
  TForeignCode Foreign;
  if (QWidget* W = WidgetOf(FHandle)) W->close();
}

void TForm::AddWindowCommand(const std::string& /*Caption*/, int Key, TNotifyEvent Action) {
  // An X window's menu is the window manager's: only the key.
  QWidget* W = WidgetOf(FHandle);
  if (!W || Key < 0x70 || Key > 0x7B) return;  // F1 to F12
  TForeignCode Foreign;
  auto* Shortcut = new QShortcut(QKeySequence(Qt::Key_F1 + (Key - 0x70)), W);
  Shortcut->setContext(Qt::WindowShortcut);
  QObject::connect(Shortcut, &QShortcut::activated, W, [this, Action] { CallProgram(this, [this, &Action] { Action(this); }); });
}

bool TForm::Visible() const {
  TForeignCode Foreign;
  QWidget* W = WidgetOf(FHandle);
  return W && W->isVisible();
}

// ---------------------------------------------------------------------------
// TApplication

void TApplication::Initialize() {
  if (FHandle) return;
  TForeignCode Foreign;
  FHandle = new TApplicationHandle;
  if (!QApplication::instance()) {
    std::vector<std::pair<QtMsgType, QString>> Held;
    TStartMessages::Held = &Held;
    const QtMessageHandler Previous = qInstallMessageHandler(TStartMessages::Handler);
    FHandle->App = std::make_unique<QApplication>(FHandle->Argc, FHandle->Argv);
    qInstallMessageHandler(Previous);
    TStartMessages::Held = nullptr;
    for (const auto& [Type, Text] : Held) std::fprintf(stderr, "%s\n", qPrintable(Text));
  }
  QCoreApplication::setApplicationVersion(QString::fromUtf8(ProgramVersion));
  // The desktop entry and the icon are installed under the program's name.
  QGuiApplication::setDesktopFileName(QCoreApplication::applicationName());
  QApplication::setWindowIcon(QIcon::fromTheme(QCoreApplication::applicationName()));
  // The main form's closing ends the event loop, not the last window's.
  QGuiApplication::setQuitOnLastWindowClosed(false);
}

void TApplication::DestroyHandle() {
  TForeignCode Foreign;
  delete FHandle;
  FHandle = nullptr;
}

void TApplication::Run() {
  if (!FHandle) Initialize();
  if (!FMainForm) return;
  FMainForm->Show();
  {
    // Qt's event loop, which calls the program back through CallProgram.
    TForeignCode Foreign;
    QApplication::exec();
  }
  // The program ends: the forms first, then the native application.
  DestroyComponents();
  DestroyHandle();
}

void TApplication::ProcessMessages() {
  if (!FHandle) return;
  TForeignCode Foreign;
  QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void TApplication::ShowMessageBox(const std::string& Text) {
  if (!QApplication::instance()) {
    std::fprintf(stderr, "%s\n", Text.c_str());
    return;
  }
  TForeignCode Foreign;
  QWidget* Parent = QApplication::activeWindow();
  if (!Parent && FMainForm) Parent = WidgetOf(FMainForm->FHandle);
  QString Caption = Title.empty() ? QCoreApplication::applicationName() : ToQString(Title);
  QMessageBox Box(QMessageBox::Critical, Caption, ToQString(Text), QMessageBox::Ok, Parent);
  if (MessageBoxProbe) {
    QTimer::singleShot(0, &Box, [this, &Box] {
      TShownMessageBox Shown{Box.windowTitle().toStdString(), Box.text().toStdString(),
                             Box.isVisible(), Box.isModal()};
      {
        // A probe's failure is its test's to report: reported here, it
        // would open another box with the same probe.
        TProgramCode Program;
        try {
          MessageBoxProbe(Shown);
        } catch (...) {
        }
      }
      Box.done(QMessageBox::Ok);
    });
  }
  Box.exec();
}

}  // namespace platform
