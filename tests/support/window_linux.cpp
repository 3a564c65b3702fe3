// The window tests' view of the Qt backend: the widgets behind the layer's
// controls (a form's window and its controls carry their names as object
// names) and input through QTest. Input comes from the window system: the
// helpers that give it run Qt on its side of the floating-point boundary
// (TForeignCode), as the event loop does.
#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QClipboard>
#include <QFontInfo>
#include <QImage>
#include <QMessageBox>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QTimer>
#include <QWidget>
#include <cmath>

#include "tests/support/window.h"

namespace window_test {
namespace {

using platform::TControl;

const TControl* FormOf(const TControl* C) {
  while (C && C->Parent()) C = C->Parent();
  return C;
}

QWidget* TopLevel(const std::string& Name) {
  for (QWidget* W : QApplication::topLevelWidgets())
    if (W->objectName() == QString::fromStdString(Name)) return W;
  return nullptr;
}

template <class W = QWidget>
W* Native(const TControl* C) {
  if (!C) return nullptr;
  QWidget* Top = TopLevel(FormOf(C)->Name());
  if (!Top) return nullptr;
  if (C == FormOf(C)) return qobject_cast<W*>(Top);
  return Top->findChild<W*>(QString::fromStdString(C->Name()));
}

platform::TColor ToTColor(const QColor& C) {
  return static_cast<platform::TColor>(C.red() | (C.green() << 8) | (C.blue() << 16));
}

}  // namespace

WindowFacts Window(const platform::TForm* Form) {
  WindowFacts F;
  QWidget* W = Native(Form);
  if (!W) return F;
  F.Exists = true;
  F.TopLevel = W->isWindow();
  F.Title = W->windowTitle().toStdString();
  F.ClientWidth = W->width();
  F.ClientHeight = W->height();
  F.Normal = W->windowState() == Qt::WindowNoState;
  F.Sizable = W->minimumSize() != W->maximumSize();
  const Qt::WindowFlags Flags = W->windowFlags();
  F.MinimizeButton = Flags.testFlag(Qt::WindowMinimizeButtonHint);
  F.MaximizeButton = Flags.testFlag(Qt::WindowMaximizeButtonHint);
  return F;
}

Rect WorkArea() {
  const QRect R = QGuiApplication::primaryScreen()->availableGeometry();
  return {R.x(), R.y(), R.width(), R.height()};
}

bool AnyFormWindow() {
  for (QWidget* W : QApplication::topLevelWidgets())
    if (!W->objectName().isEmpty() && !qobject_cast<QMessageBox*>(W)) return true;
  return false;
}

Rect Geometry(const TControl* Control) {
  QWidget* W = Native(Control);
  if (!W) return {};
  const QRect G = W->geometry();
  return {G.x(), G.y(), G.width(), G.height()};
}

bool Visible(const TControl* Control) {
  QWidget* W = Native(Control);
  return W && W->isVisible();
}

std::string Text(const TControl* Control) {
  if (auto* Button = Native<QPushButton>(Control)) return Button->text().toStdString();
  if (auto* Edit = Native<QPlainTextEdit>(Control)) return Edit->toPlainText().toStdString();
  return {};
}

MemoFacts Memo(const platform::TMemo* Memo) {
  MemoFacts F;
  auto* Edit = Native<QPlainTextEdit>(Memo);
  if (!Edit) return F;
  F.ReadOnly = Edit->isReadOnly();
  F.HorizontalScrollBar = Edit->horizontalScrollBarPolicy() == Qt::ScrollBarAlwaysOn;
  F.VerticalScrollBar = Edit->verticalScrollBarPolicy() == Qt::ScrollBarAlwaysOn;
  F.WordWrap = Edit->lineWrapMode() != QPlainTextEdit::NoWrap;
  F.CanUndo = Edit->document()->isUndoAvailable();
  return F;
}

Colors MemoColors(const platform::TMemo* Memo) {
  auto* Edit = Native<QPlainTextEdit>(Memo);
  if (!Edit) return {};
  return {ToTColor(Edit->palette().color(QPalette::Base)), ToTColor(Edit->palette().color(QPalette::Text))};
}

FontFacts Font(const TControl* Control) {
  QWidget* W = Native(Control);
  if (!W) return {};
  const QFontInfo Info(W->font());
  return {Info.family().toStdString(), Info.pixelSize(), Info.fixedPitch()};
}

std::vector<std::uint32_t> Picture(const TControl* Control) {
  QWidget* W = Native(Control);
  if (!W) return {};
  platform::TForeignCode Foreign;
  const QImage Image = W->grab().toImage().convertToFormat(QImage::Format_RGB32);
  std::vector<std::uint32_t> Pixels;
  Pixels.reserve(static_cast<std::size_t>(Image.width()) * static_cast<std::size_t>(Image.height()));
  for (int Y = 0; Y < Image.height(); ++Y)
    for (int X = 0; X < Image.width(); ++X) Pixels.push_back(Image.pixel(X, Y) & 0xFFFFFFu);
  return Pixels;
}

std::vector<Span> FieldSpans(const platform::TMemo* Memo, int Index) {
  auto* Edit = Native<QPlainTextEdit>(Memo);
  if (!Edit) return {};
  platform::TForeignCode Foreign;
  const QTextBlock Block = Edit->document()->findBlockByNumber(Index);
  if (!Block.isValid()) return {};
  Edit->document()->documentLayout()->blockBoundingRect(Block);  // lays the line out
  const QTextLayout* Layout = Block.layout();
  if (!Layout || Layout->lineCount() == 0) return {};
  const QTextLine Line = Layout->lineAt(0);
  const QString Text = Block.text();
  std::vector<Span> Spans;
  for (int From = 0; From <= Text.size();) {
    int Tab = Text.indexOf(QLatin1Char('\t'), From);
    if (Tab < 0) Tab = static_cast<int>(Text.size());
    Spans.push_back({static_cast<int>(std::floor(Line.cursorToX(From))), static_cast<int>(std::ceil(Line.cursorToX(Tab)))});
    From = Tab + 1;
  }
  return Spans;
}

TControl* FocusedControl(const platform::TForm* Form) {
  QWidget* Focus = QApplication::focusWidget();
  if (!Focus || !Form) return nullptr;
  for (int I = 0; I < Form->ControlCount(); ++I)
    if (Native(Form->Controls(I)) == Focus) return Form->Controls(I);
  return nullptr;
}

std::optional<std::string> OpenMessageBoxText() {
  if (auto* Box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) return Box->text().toStdString();
  return std::nullopt;
}

std::string DefaultMessageBoxCaption() { return QCoreApplication::applicationName().toStdString(); }

std::string ShownProgramVersion() { return QCoreApplication::applicationVersion().toStdString(); }

bool NativeApplicationExists() { return QApplication::instance() != nullptr; }

bool WaitUntilShown(const platform::TForm* Form) {
  platform::TForeignCode Foreign;
  QWidget* W = Native(Form);
  return W && QTest::qWaitForWindowExposed(W);
}

bool Activate(const platform::TForm* Form) {
  platform::TForeignCode Foreign;
  QWidget* W = Native(Form);
  if (!W) return false;
  W->activateWindow();
  return QTest::qWaitForWindowActive(W);
}

void Click(const platform::TButton* Button) {
  auto* Native = window_test::Native<QPushButton>(Button);
  ASSERT_NE(Native, nullptr) << (Button ? Button->Name() : "(null)");
  platform::TForeignCode Foreign;
  QTest::mouseClick(Native, Qt::LeftButton);
}

void Press(Key K) {
  QWidget* Focus = QApplication::focusWidget();
  ASSERT_NE(Focus, nullptr) << "no control has the focus";
  platform::TForeignCode Foreign;
  switch (K) {
    case Key::Tab: QTest::keyClick(Focus, Qt::Key_Tab); break;
    case Key::Escape: QTest::keyClick(Focus, Qt::Key_Escape); break;
    case Key::SelectAll: QTest::keyClick(Focus, Qt::Key_A, Qt::ControlModifier); break;
    case Key::Copy: QTest::keyClick(Focus, Qt::Key_C, Qt::ControlModifier); break;
    case Key::Enter: QTest::keyClick(Focus, Qt::Key_Return); break;
    case Key::Space: QTest::keyClick(Focus, Qt::Key_Space); break;
    case Key::F2: QTest::keyClick(Focus, Qt::Key_F2); break;
  }
  QApplication::processEvents();
}

void TypeAtEnd(const platform::TMemo* Memo, const std::string& Text) {
  auto* Edit = Native<QPlainTextEdit>(Memo);
  ASSERT_NE(Edit, nullptr);
  platform::TForeignCode Foreign;
  Edit->moveCursor(QTextCursor::End);
  QTest::keyClicks(Edit, QString::fromStdString(Text));
}

std::string ClipboardText() { return QGuiApplication::clipboard()->text().toStdString(); }

void ResizeByWindowSystem(const platform::TForm* Form, int ClientWidth, int ClientHeight) {
  QWidget* W = Native(Form);
  ASSERT_NE(W, nullptr);
  platform::TForeignCode Foreign;
  W->resize(ClientWidth, ClientHeight);
  QApplication::processEvents();
}

void ClearNative(const platform::TMemo* Memo) {
  auto* Edit = Native<QPlainTextEdit>(Memo);
  ASSERT_NE(Edit, nullptr);
  Edit->clear();
}

int UndoSteps(const platform::TMemo* Memo) {
  auto* Edit = Native<QPlainTextEdit>(Memo);
  return Edit ? Edit->document()->availableUndoSteps() : 0;
}

void PostToEventLoop(std::function<void()> Action) { QTimer::singleShot(0, std::move(Action)); }

}  // namespace window_test
