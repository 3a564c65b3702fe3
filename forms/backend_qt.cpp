// The Qt 6 Widgets backend of the window toolkit stand-in.
//
// Qt's code, and the X libraries' under it, runs with every floating-point
// exception masked: each member below that the program's side calls enters
// ForeignCodeScope before it calls Qt (the event loop included), and each
// function that Qt calls (slots, event handlers, timers) does its own part
// on Qt's side and reaches the program only through CallProgram, which puts
// the program's setting in force for it and reports every exception: Qt does
// not let exceptions pass through its event loop.
#include <errno.h>  // program_invocation_name

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QFontMetricsF>
#include <QIcon>
#include <QKeyEvent>
#include <QMessageBox>
#include <QMenu>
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

namespace forms {

// Overridden by the program's own definition.
[[gnu::weak]] const char* program_version = "";

struct ControlHandle {
  QPointer<QWidget> widget;
};

struct ApplicationHandle {
  int argc = 1;
  char* argv[2] = {program_invocation_name, nullptr};
  std::unique_ptr<QApplication> app;
};

namespace {

QString ToQString(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

QColor ToQColor(ColorValue c, const QPalette& scheme) {
  if ((c & 0xFF000000u) == 0xFF000000u) {
    switch (c) {
      case kColorWindow: return scheme.color(QPalette::Base);
      case kColorWindowText: return scheme.color(QPalette::WindowText);
      case kColorButtonText: return scheme.color(QPalette::ButtonText);
      case kColorButtonFace:
      default: return scheme.color(QPalette::Window);
    }
  }
  return QColor(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF));
}

// Font heights are pixels at 96 dpi, which are Qt's device-independent pixels.
// A missing family (Tahoma on most Linux systems) falls back to the nearest
// sans-serif face.
QFont ToQFont(const FontSpec& f) {
  QFont q;
  q.setFamilies({ToQString(f.name)});
  q.setStyleHint(QFont::SansSerif);
  int height = std::abs(f.height);
  if (height == 0) return q;
  q.setPixelSize(height);
  if (f.height > 0) {  // cell height: scale the character height to fit
    double cell = QFontMetricsF(q).height();
    if (cell > 0) q.setPixelSize(std::max(1, int(std::lround(height * height / cell))));
  }
  return q;
}

QWidget* WidgetOf(ControlHandle* h) { return h ? h->widget.data() : nullptr; }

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
class PushButton final : public QPushButton {
 public:
  explicit PushButton(const QString& caption, QWidget* parent) : QPushButton(caption, parent) {
    setAutoRepeat(false);
    pending_.setSingleShot(true);
    pending_.setInterval(kRepeatGap);
    QObject::connect(&pending_, &QTimer::timeout, this, [this] { SpaceClick(); });
  }
  static constexpr int kRepeatGap = 30;

 protected:
  void keyPressEvent(QKeyEvent* e) override {
    const int key = e->key();
    if (e->modifiers() != Qt::NoModifier || !(key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space)) {
      QPushButton::keyPressEvent(e);
      return;
    }
    e->accept();
    if (e->isAutoRepeat()) return;  // held: its press was handled
    const bool repeat = key == released_ && e->timestamp() != 0 && released_at_ != 0 &&
                        e->timestamp() - released_at_ < ulong(kRepeatGap);
    if (repeat) {
      if (key == Qt::Key_Space) {
        if (pending_.isActive()) pending_.stop();  // the release was a repeat's: still held
        else swallow_release_ = true;              // its click came already: not another at the end
        setDown(true);
      }
      return;
    }
    if (pending_.isActive()) {  // a new press after a real release: that one's click first
      pending_.stop();
      SpaceClick();
    }
    swallow_release_ = false;
    if (key == Qt::Key_Space) QPushButton::keyPressEvent(e);
    else click();
  }

  void keyReleaseEvent(QKeyEvent* e) override {
    const int key = e->key();
    if (!(key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space)) {
      QPushButton::keyReleaseEvent(e);
      return;
    }
    e->accept();
    if (e->isAutoRepeat()) return;
    released_ = key;
    released_at_ = e->timestamp();
    if (key != Qt::Key_Space || !isDown()) return;
    if (swallow_release_) {
      swallow_release_ = false;
      setDown(false);
      return;
    }
    if (e->timestamp() == 0) SpaceClick();
    else pending_.start();
  }

  void focusOutEvent(QFocusEvent* e) override {
    if (pending_.isActive()) {
      pending_.stop();
      SpaceClick();
    }
    QPushButton::focusOutEvent(e);
  }

 private:
  void SpaceClick() {
    setDown(false);
    click();
  }

  QTimer pending_;
  int released_ = 0;
  ulong released_at_ = 0;
  bool swallow_release_ = false;
};

class FormWindow final : public QWidget {
 public:
  explicit FormWindow(TForm* form) : form_(form) {}

 protected:
  void resizeEvent(QResizeEvent* e) override {
    QWidget::resizeEvent(e);
    const int client_width = width(), client_height = height();
    CallProgram(form_, [&] { form_->ClientResized(client_width, client_height); });
  }

  void closeEvent(QCloseEvent* e) override {
    QWidget::closeEvent(e);
    if (application && application->MainForm() == form_) QCoreApplication::quit();
  }

 private:
  TForm* form_;
};

// Qt cannot start without a display: its platform plugin reports why in a
// warning and then ends the process with a fatal message (an abort, with
// advice to reinstall). While the application object is made, its messages
// are held back; a fatal one is replaced by one line that says there is no
// display, and the process ends with exit code 1. The messages held back
// from a start that succeeds are written afterwards, as Qt writes them.
struct StartMessages {
  static inline std::vector<std::pair<QtMsgType, QString>>* held = nullptr;

  static void Handler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type != QtFatalMsg) {
      if (held) held->emplace_back(type, qFormatLogMessage(type, context, message));
      return;
    }
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if ((display && *display) || (wayland && *wayland))
      std::fprintf(stderr, "%s: no display: cannot open a window on \"%s\"\n", program_invocation_short_name,
                   display && *display ? display : wayland);
    else
      std::fprintf(stderr, "%s: no display: DISPLAY is not set, and the window needs one\n",
                   program_invocation_short_name);
    std::fflush(stderr);
    std::_Exit(1);
  }
};

}  // namespace

// ---------------------------------------------------------------------------
// UiControl

void UiControl::DestroyHandle() {
  if (!handle_) return;
  rtl::ForeignCodeScope foreign;
  delete handle_->widget.data();
  delete handle_;
  handle_ = nullptr;
}

void UiControl::UpdateHandleBounds() {
  QWidget* w = WidgetOf(handle_);
  if (!w) return;
  rtl::ForeignCodeScope foreign;
  if (w->isWindow()) {
    auto* form = static_cast<TForm*>(this);
    w->resize(form->ClientWidth(), form->ClientHeight());
  } else {
    w->setGeometry(left_, top_, width_, height_);
  }
}

bool UiControl::Focused() const {
  rtl::ForeignCodeScope foreign;
  QWidget* w = WidgetOf(handle_);
  return w && w->hasFocus();
}

void UiControl::SetFocus() {
  rtl::ForeignCodeScope foreign;
  if (QWidget* w = WidgetOf(handle_)) w->setFocus(Qt::OtherFocusReason);
}

// ---------------------------------------------------------------------------
// TMemo and its lines

// The memo's native control is a QPlainTextEdit; its document holds one
// block per line, and an empty last block for the place after the final line
// break (memo_lines.cpp).

namespace {

QPlainTextEdit* EditOf(const TMemo& memo) {
  return static_cast<QPlainTextEdit*>(WidgetOf(MemoControl::HandleOf(memo)));
}

}  // namespace

bool MemoControl::Exists(const TMemo& memo) { return EditOf(memo) != nullptr; }

int MemoControl::LineCount(const TMemo& memo) {
  const QTextDocument* doc = EditOf(memo)->document();
  return doc->blockCount() - (doc->lastBlock().length() <= 1 ? 1 : 0);
}

std::string MemoControl::Line(const TMemo& memo, int index) {
  return EditOf(memo)->document()->findBlockByNumber(index).text().toStdString();
}

void MemoControl::Append(TMemo& memo, const std::string& text) {
  QPlainTextEdit* edit = EditOf(memo);
  QTextDocument* doc = edit->document();
  QTextCursor cursor(doc);
  cursor.movePosition(QTextCursor::End);
  // Lines added by the program are not the user's edits: keep them out of
  // the undo history (which would otherwise grow with every line).
  bool undo = doc->isUndoRedoEnabled();
  doc->setUndoRedoEnabled(false);
  cursor.beginEditBlock();
  if (cursor.block().length() > 1) cursor.insertBlock();  // typed text after the last break
  cursor.insertText(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
  cursor.endEditBlock();
  doc->setUndoRedoEnabled(undo);
  // The caret follows the new lines into view, as in a native edit control.
  edit->setTextCursor(cursor);
}

void MemoControl::ScheduleFlush(TMemo& memo) {
  // The timer goes with the edit control, which the memo destroys right
  // after its lines.
  TMemo* target = &memo;
  QTimer::singleShot(0, EditOf(memo), [target] { CallProgram(target, [target] { FlushQueuedLines(*target); }); });
}

void TMemo::CreateHandle() {
  rtl::ForeignCodeScope foreign;
  auto* edit = new QPlainTextEdit(WidgetOf(HandleOf(parent_)));
  handle_ = new ControlHandle{edit};
  edit->setObjectName(ToQString(Name()));
  edit->setGeometry(left_, top_, width_, height_);
  edit->setReadOnly(read_only_);
  edit->setLineWrapMode(word_wrap_ && scroll_bars_ != ScrollBarChoice::kHorizontal &&
                                scroll_bars_ != ScrollBarChoice::kBoth
                            ? QPlainTextEdit::WidgetWidth
                            : QPlainTextEdit::NoWrap);
  bool h = scroll_bars_ == ScrollBarChoice::kHorizontal || scroll_bars_ == ScrollBarChoice::kBoth;
  bool v = scroll_bars_ == ScrollBarChoice::kVertical || scroll_bars_ == ScrollBarChoice::kBoth;
  edit->setHorizontalScrollBarPolicy(h ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
  edit->setVerticalScrollBarPolicy(v ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
  edit->setTabChangesFocus(true);  // Tab moves to the next control, as in a dialog

  QPalette scheme = edit->palette();
  scheme.setColor(QPalette::Base, ToQColor(color_, scheme));
  if (!inherits_font_) scheme.setColor(QPalette::Text, ToQColor(font_.color, scheme));
  edit->setPalette(scheme);
  if (!inherits_font_) edit->setFont(ToQFont(font_));
  // Tab stops every eight average characters, like a native edit control,
  // until the program sets its own.
  edit->setTabStopDistance(8 * QFontMetricsF(edit->font()).averageCharWidth());
  ApplyTabStops();

  QString text;
  for (const std::string& line : pending_lines_) {
    text += ToQString(line);
    text += QLatin1Char('\n');
  }
  pending_lines_.clear();
  edit->setPlainText(text);
}

// Qt's explicit tab stops (QTextOption::setTabs) are positions on the line;
// past the last one, stops one last column apart.
void TMemo::ApplyTabStops() {
  QPlainTextEdit* edit = EditOf(*this);
  if (!edit || tab_columns_.empty()) return;
  rtl::ForeignCodeScope foreign;
  const QFontMetricsF metrics(edit->font());
  QList<QTextOption::Tab> tabs;
  qreal at = 0, column = 0;
  for (std::size_t k = 0; k < std::size_t{kTabStops}; ++k) {
    if (k < tab_columns_.size()) {
      qreal widest = 0;
      for (const std::string& field : tab_columns_[k])
        widest = std::max(widest, metrics.horizontalAdvance(ToQString(field)));
      column = std::ceil(widest) + tab_gap_;
    }
    at += column;
    tabs.append(QTextOption::Tab(at, QTextOption::LeftTab));
  }
  QTextOption option = edit->document()->defaultTextOption();
  option.setTabs(tabs);
  option.setTabStopDistance(column);
  edit->document()->setDefaultTextOption(option);
}

std::vector<int> TMemo::TabStops() const {
  QPlainTextEdit* edit = EditOf(*this);
  if (!edit) return {};
  rtl::ForeignCodeScope foreign;
  std::vector<int> stops;
  for (const QTextOption::Tab& tab : edit->document()->defaultTextOption().tabs())
    stops.push_back(static_cast<int>(std::lround(tab.position)));
  return stops;
}

// ---------------------------------------------------------------------------
// TButton

void TButton::CreateHandle() {
  rtl::ForeignCodeScope foreign;
  auto* button = new PushButton(ToQString(caption_), WidgetOf(HandleOf(parent_)));
  handle_ = new ControlHandle{button};
  button->setObjectName(ToQString(Name()));
  button->setGeometry(left_, top_, width_, height_);
  button->setAutoDefault(false);
  if (!inherits_font_) button->setFont(ToQFont(font_));
  QObject::connect(button, &QPushButton::clicked, button, [this] { CallProgram(this, [this] { UserClick(); }); });
}

// ---------------------------------------------------------------------------
// TForm

void TForm::CreateHandle() {
  rtl::ForeignCodeScope foreign;
  auto* window = new FormWindow(this);
  handle_ = new ControlHandle{window};
  window->setObjectName(ToQString(Name()));
  window->setWindowTitle(ToQString(caption_));
  QPalette scheme = window->palette();
  scheme.setColor(QPalette::Window, ToQColor(color_, scheme));
  scheme.setColor(QPalette::WindowText, ToQColor(font_.color, scheme));
  window->setPalette(scheme);
  window->setFont(ToQFont(font_));
  window->setMinimumSize(min_client_width_, min_client_height_);
  window->resize(client_width_, client_height_);
  for (UiControl* c : controls_) c->CreateHandle();
  ApplyTabOrder();
}

void TForm::ApplyTabOrder() {
  rtl::ForeignCodeScope foreign;
  const std::vector<UiControl*> order = InTabOrder(controls_);
  for (std::size_t i = 1; i < order.size(); ++i)
    QWidget::setTabOrder(WidgetOf(order[i - 1]->handle_), WidgetOf(order[i]->handle_));
}

void TForm::Show() {
  rtl::ForeignCodeScope foreign;
  if (QWidget* w = WidgetOf(handle_)) w->show();
}

void TForm::Close() {
  rtl::ForeignCodeScope foreign;
  if (QWidget* w = WidgetOf(handle_)) w->close();
}

void TForm::AddWindowCommand(const std::string& caption, int key, EventHandler action) {
  QWidget* w = WidgetOf(handle_);
  if (!w) return;
  rtl::ForeignCodeScope foreign;
  auto run = [this, action] { CallProgram(this, [this, &action] { action(this); }); };
  if (key >= 0x70 && key <= 0x7B) {  // F1 to F12
    auto* shortcut = new QShortcut(QKeySequence(Qt::Key_F1 + (key - 0x70)), w);
    shortcut->setContext(Qt::WindowShortcut);
    QObject::connect(shortcut, &QShortcut::activated, w, run);
  }
  // An X window's menu is the window manager's: the command is an item of
  // the log's context menu, below its standard entries.
  auto* item = new QAction(ToQString(caption), w);
  item->setProperty("forms.windowCommand", true);
  QObject::connect(item, &QAction::triggered, w, run);
  w->addAction(item);
  for (QPlainTextEdit* edit : w->findChildren<QPlainTextEdit*>()) {
    if (edit->contextMenuPolicy() == Qt::CustomContextMenu) continue;
    edit->setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::connect(edit, &QWidget::customContextMenuRequested, edit, [edit, w](const QPoint& at) {
      const std::unique_ptr<QMenu> menu(edit->createStandardContextMenu(at));
      menu->addSeparator();
      for (QAction* a : w->actions())
        if (a->property("forms.windowCommand").toBool()) menu->addAction(a);
      menu->exec(edit->viewport()->mapToGlobal(at));
    });
  }
}

bool TForm::Visible() const {
  rtl::ForeignCodeScope foreign;
  QWidget* w = WidgetOf(handle_);
  return w && w->isVisible();
}

// ---------------------------------------------------------------------------
// TApplication

void TApplication::Initialize() {
  if (handle_) return;
  rtl::ForeignCodeScope foreign;
  handle_ = new ApplicationHandle;
  if (!QApplication::instance()) {
    std::vector<std::pair<QtMsgType, QString>> held;
    StartMessages::held = &held;
    const QtMessageHandler previous = qInstallMessageHandler(StartMessages::Handler);
    handle_->app = std::make_unique<QApplication>(handle_->argc, handle_->argv);
    qInstallMessageHandler(previous);
    StartMessages::held = nullptr;
    for (const auto& [Type, Text] : held) std::fprintf(stderr, "%s\n", qPrintable(Text));
  }
  QCoreApplication::setApplicationVersion(QString::fromUtf8(program_version));
  // The desktop entry and the icon are installed under the program's name.
  QGuiApplication::setDesktopFileName(QCoreApplication::applicationName());
  QApplication::setWindowIcon(QIcon::fromTheme(QCoreApplication::applicationName()));
  // The main form's closing ends the event loop, not the last window's.
  QGuiApplication::setQuitOnLastWindowClosed(false);
}

void TApplication::DestroyHandle() {
  rtl::ForeignCodeScope foreign;
  delete handle_;
  handle_ = nullptr;
}

void TApplication::RunEventLoop() {
  // Qt's event loop, which calls the program back through CallProgram.
  rtl::ForeignCodeScope foreign;
  QApplication::exec();
}

void TApplication::ProcessPendingEvents() {
  if (!handle_) return;
  rtl::ForeignCodeScope foreign;
  QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void TApplication::ShowMessageBox(const std::string& text, bool error) {
  if (!QApplication::instance()) {
    std::fprintf(stderr, "%s\n", text.c_str());
    return;
  }
  rtl::ForeignCodeScope foreign;
  QWidget* parent = QApplication::activeWindow();
  if (!parent && main_form_) parent = WidgetOf(main_form_->handle_);
  QString caption = title.empty() ? QCoreApplication::applicationName() : ToQString(title);
  QMessageBox box(error ? QMessageBox::Critical : QMessageBox::Information, caption, ToQString(text), QMessageBox::Ok,
                  parent);
  if (message_box_probe) {
    QTimer::singleShot(0, &box, [this, &box] {
      ShownMessageBox shown{box.windowTitle().toStdString(), box.text().toStdString(), box.isVisible(), box.isModal()};
      {
        // A probe's failure is its test's to report: reported here, it
        // would open another box with the same probe.
        rtl::ProgramCodeScope program;
        try {
          message_box_probe(shown);
        } catch (...) {
        }
      }
      box.done(QMessageBox::Ok);
    });
  }
  box.exec();
}

}  // namespace forms
