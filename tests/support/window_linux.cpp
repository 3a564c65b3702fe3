// The window tests' view of the Qt backend: the widgets behind the layer's
// controls (a form's window and its controls carry their names as object
// names) and input through QTest. Input comes from the window system: the
// helpers that give it run Qt on its side of the floating-point boundary
// (ForeignCodeScope), as the event loop does.
#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QClipboard>
#include <QFontInfo>
#include <QImage>
#include <QMenu>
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

using forms::UiControl;

// Climbs the Parent chain to the control that has no parent. A form is therefore its own result,
// and null gives null.
const UiControl* FormOf(const UiControl* c) {
  while (c && c->Parent()) c = c->Parent();
  return c;
}

// Looks through the application's top-level widgets by object name and takes the first match, so
// form names must be unique among the windows open at one time.
QWidget* TopLevel(const std::string& name) {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->objectName() == QString::fromStdString(name)) return w;
  return nullptr;
}

// Finds a widget in two steps: the form's window by name, then the descendant with the control's
// name and the type W. The result is null for a null control, for a form without a window and for
// a widget that is not a W. Text relies on that last case to tell a button from a memo.
template <class W = QWidget>
W* Native(const UiControl* c) {
  if (!c) return nullptr;
  QWidget* top = TopLevel(FormOf(c)->Name());
  if (!top) return nullptr;
  // findChild looks only at descendants, so the form itself has to be answered from the window
  // already found.
  if (c == FormOf(c)) return qobject_cast<W*>(top);
  return top->findChild<W*>(QString::fromStdString(c->Name()));
}

// Packs the colour with red in the lowest byte: red 255, green 128, blue 0 gives 255 + 128 * 256 =
// 33023, which is 0x0080FF.
forms::ColorValue ToTColor(const QColor& c) {
  return static_cast<forms::ColorValue>(c.red() | (c.green() << 8) | (c.blue() << 16));
}

}  // namespace

WindowFacts Window(const forms::TForm* form) {
  WindowFacts f;
  QWidget* w = Native(form);
  // Without a window the facts keep their defaults; exists is set only after this check.
  if (!w) return f;
  f.exists = true;
  f.top_level = w->isWindow();
  f.title = w->windowTitle().toStdString();
  // A QWidget's width and height leave out the window frame, so they are the client size.
  f.client_width = w->width();
  f.client_height = w->height();
  f.normal = w->windowState() == Qt::WindowNoState;
  // A fixed size in Qt is a minimum equal to the maximum; a difference in either direction leaves
  // room to resize.
  f.sizable = w->minimumSize() != w->maximumSize();
  const Qt::WindowFlags flags = w->windowFlags();
  f.minimize_button = flags.testFlag(Qt::WindowMinimizeButtonHint);
  f.maximize_button = flags.testFlag(Qt::WindowMaximizeButtonHint);
  return f;
}

Rect WorkArea() {
  const QRect r = QGuiApplication::primaryScreen()->availableGeometry();
  return {r.x(), r.y(), r.width(), r.height()};
}

// Visibility is not looked at, so a hidden form still counts. Widgets without an object name and
// message boxes do not.
bool AnyFormWindow() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (!w->objectName().isEmpty() && !qobject_cast<QMessageBox*>(w)) return true;
  return false;
}

Rect Geometry(const UiControl* control) {
  QWidget* w = Native(control);
  if (!w) return {};
  // The position is relative to the parent widget, or to the screen for a form's window.
  const QRect g = w->geometry();
  return {g.x(), g.y(), g.width(), g.height()};
}

bool Visible(const UiControl* control) {
  QWidget* w = Native(control);
  // isVisible also depends on the ancestors: a control on a hidden form reports false.
  return w && w->isVisible();
}

std::string Text(const UiControl* control) {
  // Native gives null when the widget has another type, so each attempt doubles as a type test.
  // Other controls yield an empty string.
  if (auto* button = Native<QPushButton>(control)) return button->text().toStdString();
  if (auto* edit = Native<QPlainTextEdit>(control)) return edit->toPlainText().toStdString();
  return {};
}

MemoFacts Memo(const forms::TMemo* memo) {
  MemoFacts f;
  auto* edit = Native<QPlainTextEdit>(memo);
  if (!edit) return f;
  f.read_only = edit->isReadOnly();
  // Only the always-on policy counts; a bar that Qt shows as needed is reported as absent.
  f.horizontal_scroll_bar = edit->horizontalScrollBarPolicy() == Qt::ScrollBarAlwaysOn;
  f.vertical_scroll_bar = edit->verticalScrollBarPolicy() == Qt::ScrollBarAlwaysOn;
  f.word_wrap = edit->lineWrapMode() != QPlainTextEdit::NoWrap;
  f.can_undo = edit->document()->isUndoAvailable();
  return f;
}

Colors MemoColors(const forms::TMemo* memo) {
  auto* edit = Native<QPlainTextEdit>(memo);
  if (!edit) return {};
  return {ToTColor(edit->palette().color(QPalette::Base)), ToTColor(edit->palette().color(QPalette::Text))};
}

FontFacts Font(const UiControl* control) {
  QWidget* w = Native(control);
  if (!w) return {};
  // QFontInfo describes the font Qt really found, while font() holds only what was asked for.
  const QFontInfo info(w->font());
  return {info.family().toStdString(), info.pixelSize(), info.fixedPitch()};
}

std::vector<std::uint32_t> Picture(const UiControl* control) {
  QWidget* w = Native(control);
  if (!w) return {};
  rtl::ForeignCodeScope foreign;
  // grab() makes the widget paint itself into a pixmap, so windows lying over it do not show in
  // the picture.
  const QImage image = w->grab().toImage().convertToFormat(QImage::Format_RGB32);
  std::vector<std::uint32_t> pixels;
  pixels.reserve(static_cast<std::size_t>(image.width()) * static_cast<std::size_t>(image.height()));
  // Rows go top first. The mask drops the alpha byte, which Format_RGB32 keeps at 0xFF: white
  // 0xFFFFFFFF becomes 0xFFFFFF.
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) pixels.push_back(image.pixel(x, y) & 0xFFFFFFu);
  return pixels;
}

// Measures where each tab-separated field of a line starts and ends, in pixels of the line's text
// layout.
std::vector<Span> FieldSpans(const forms::TMemo* memo, int index) {
  auto* edit = Native<QPlainTextEdit>(memo);
  if (!edit) return {};
  rtl::ForeignCodeScope foreign;
  const QTextBlock block = edit->document()->findBlockByNumber(index);
  if (!block.isValid()) return {};
  edit->document()->documentLayout()->blockBoundingRect(block);  // lays the line out
  const QTextLayout* layout = block.layout();
  if (!layout || layout->lineCount() == 0) return {};
  // Only the first visual line is measured, so the result covers the whole text only if the line
  // is not wrapped.
  const QTextLine line = layout->lineAt(0);
  const QString text = block.text();
  std::vector<Span> spans;
  // The <= gives an empty last field its own span. For "ab", tab, "c" (size 4) the fields are 0 to
  // 2 and 3 to 4; then from is 5 and the loop ends. An empty line gives one span of no width.
  for (int from = 0; from <= text.size();) {
    int tab = text.indexOf(QLatin1Char('\t'), from);
    if (tab < 0) tab = static_cast<int>(text.size());
    // Rounds outwards to whole pixels, so a field from 10.4 to 20.2 becomes 10 to 21.
    spans.push_back(
        {static_cast<int>(std::floor(line.cursorToX(from))), static_cast<int>(std::ceil(line.cursorToX(tab)))});
    from = tab + 1;
  }
  return spans;
}

// Compares the focused widget with the form's own controls; focus in another window gives null.
UiControl* FocusedControl(const forms::TForm* form) {
  QWidget* focus = QApplication::focusWidget();
  if (!focus || !form) return nullptr;
  for (int i = 0; i < form->ControlCount(); ++i)
    if (Native(form->Controls(i)) == focus) return form->Controls(i);
  return nullptr;
}

std::optional<std::string> OpenMessageBoxText() {
  if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) return box->text().toStdString();
  return std::nullopt;
}

std::string DefaultMessageBoxCaption() { return QCoreApplication::applicationName().toStdString(); }

std::string ShownProgramVersion() { return QCoreApplication::applicationVersion().toStdString(); }

bool NativeApplicationExists() { return QApplication::instance() != nullptr; }

bool WaitUntilShown(const forms::TForm* form) {
  rtl::ForeignCodeScope foreign;
  QWidget* w = Native(form);
  // Runs the event loop until the window is exposed or QTest's timeout passes; the latter gives
  // false.
  return w && QTest::qWaitForWindowExposed(w);
}

bool Activate(const forms::TForm* form) {
  rtl::ForeignCodeScope foreign;
  QWidget* w = Native(form);
  if (!w) return false;
  // This only asks the window system for activation, which arrives later as an event; hence the
  // wait.
  w->activateWindow();
  return QTest::qWaitForWindowActive(w);
}

void Click(const forms::TButton* button) {
  auto* native = window_test::Native<QPushButton>(button);
  // A failed ASSERT leaves this helper only, and the calling test runs on unless it checks for the
  // failure.
  ASSERT_NE(native, nullptr) << (button ? button->Name() : "(null)");
  rtl::ForeignCodeScope foreign;
  QTest::mouseClick(native, Qt::LeftButton);
}

void Press(Key k) {
  QWidget* focus = QApplication::focusWidget();
  ASSERT_NE(focus, nullptr) << "no control has the focus";
  rtl::ForeignCodeScope foreign;
  switch (k) {
    case Key::kTab: QTest::keyClick(focus, Qt::Key_Tab); break;
    case Key::kEscape: QTest::keyClick(focus, Qt::Key_Escape); break;
    case Key::kSelectAll: QTest::keyClick(focus, Qt::Key_A, Qt::ControlModifier); break;
    case Key::kCopy: QTest::keyClick(focus, Qt::Key_C, Qt::ControlModifier); break;
    case Key::kEnter: QTest::keyClick(focus, Qt::Key_Return); break;
    case Key::kSpace: QTest::keyClick(focus, Qt::Key_Space); break;
    case Key::kF2: QTest::keyClick(focus, Qt::Key_F2); break;
  }
  // Handles what the key press queued, so the caller sees its effects on return.
  QApplication::processEvents();
}

void TypeAtEnd(const forms::TMemo* memo, const std::string& text) {
  auto* edit = Native<QPlainTextEdit>(memo);
  ASSERT_NE(edit, nullptr);
  rtl::ForeignCodeScope foreign;
  // Typed keys go in at the cursor. Moving it to the end also drops a selection, which the first
  // key would otherwise replace.
  edit->moveCursor(QTextCursor::End);
  QTest::keyClicks(edit, QString::fromStdString(text));
}

std::string ClipboardText() { return QGuiApplication::clipboard()->text().toStdString(); }

std::vector<std::uint32_t> ClipboardImage(int* width) {
  rtl::ForeignCodeScope foreign;
  // A clipboard without an image gives a null image: the width becomes 0 and no pixels are
  // returned.
  const QImage image = QGuiApplication::clipboard()->image().convertToFormat(QImage::Format_RGB32);
  std::vector<std::uint32_t> pixels;
  *width = image.width();
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) pixels.push_back(image.pixel(x, y) & 0xFFFFFFu);
  return pixels;
}

void ResizeByWindowSystem(const forms::TForm* form, int client_width, int client_height) {
  QWidget* w = Native(form);
  ASSERT_NE(w, nullptr);
  rtl::ForeignCodeScope foreign;
  w->resize(client_width, client_height);
  QApplication::processEvents();
}

void ClearNative(const forms::TMemo* memo) {
  auto* edit = Native<QPlainTextEdit>(memo);
  ASSERT_NE(edit, nullptr);
  // Acts on the widget directly, not through the memo. QPlainTextEdit::clear also discards the
  // undo history.
  edit->clear();
}

int UndoSteps(const forms::TMemo* memo) {
  auto* edit = Native<QPlainTextEdit>(memo);
  return edit ? edit->document()->availableUndoSteps() : 0;
}

// A zero timer fires once control is back in the event loop, so the action does not run inside
// this call.
void PostToEventLoop(std::function<void()> action) { QTimer::singleShot(0, std::move(action)); }

// Returns the texts of the memo's context menu and triggers the one equal to choose; an empty
// choose only reads. The timer must be set before the event is sent, because the menu's loop runs
// inside sendEvent. The lambda uses this function's locals by reference, so it has to run before
// the function returns.
std::vector<std::string> MemoContextMenu(const forms::TMemo* memo, const std::string& choose) {
  std::vector<std::string> items;
  auto* edit = Native<QPlainTextEdit>(memo);
  if (!edit) return items;
  rtl::ForeignCodeScope foreign;
  QAction* chosen = nullptr;
  // Read from inside the menu's own event loop, once it is on screen.
  QTimer::singleShot(50, [&] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (!menu) return;
    for (QAction* a : menu->actions()) {
      if (a->isSeparator()) continue;
      items.push_back(a->text().toStdString());
      // The whole text has to match, with any mnemonic ampersand or shortcut text it contains.
      if (!choose.empty() && a->text().toStdString() == choose) chosen = a;
    }
    menu->close();
  });
  QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(10, 10), edit->viewport()->mapToGlobal(QPoint(10, 10)));
  QApplication::sendEvent(edit->viewport(), &event);
  // Triggered after the menu's loop has ended, so the action does not run inside it.
  if (chosen) chosen->trigger();
  return items;
}

}  // namespace window_test
