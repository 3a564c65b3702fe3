// The stack view drawn with Qt: a top-level widget that paints the picture
// of the model (LayOutStackView) with QPainter. Qt runs on its side of the
// floating-point boundary (rtl/runtime.h), as in the forms backend.
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QDir>
#include <QFileDialog>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImage>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QSettings>
#include <QWidget>

#include <algorithm>
#include <cmath>

#include "app/stack_view.h"
#include "rtl/runtime.h"

namespace {

QColor ToQColor(forms::ColorValue c) { return QColor(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF)); }

// The application's face, 11 pixels high: the one font the view measures
// and draws its texts with.
QFont ViewFont() {
  QFont font = QGuiApplication::font();
  font.setPixelSize(11);
  return font;
}

void Paint(QPainter& p, const std::vector<StackShape>& shapes) {
  p.setFont(ViewFont());
  for (const StackShape& s : shapes) {
    switch (s.kind) {
      case StackShape::Category::kBox:
        p.fillRect(s.x, s.y, s.width, s.height, ToQColor(s.color));
        if (s.band >= 0 && !s.whole) {
          p.setPen(QColor(0x40, 0x40, 0x40));
          p.drawRect(s.x, s.y, s.width - 1, s.height - 1);
        }
        break;
      case StackShape::Category::kLine:
        p.setPen(ToQColor(s.color));
        p.drawLine(s.x, s.y, s.x + s.width, s.y + s.height);
        break;
      case StackShape::Category::kText:
        p.setPen(ToQColor(s.color));
        p.drawText(QRect(s.x, s.y, s.width, s.height), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextDontClip,
                   QString::fromStdString(s.text));
        break;
    }
  }
}

QImage PictureImage(StackViewSize size, const std::vector<StackShape>& shapes) {
  QImage image(size.width, size.height, QImage::Format_RGB32);
  {
    QPainter p(&image);
    Paint(p, shapes);
  }
  return image;
}

// The picture, laid out at its own size: the viewport's, or the model's
// least size where that is larger (its minimum size), and then scrolled.
class ViewWidget final : public QWidget {
 public:
  explicit ViewWidget(const StackModel* model) : model_(model) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    Paint(p, LayOutStackView(*model_, width(), height(), StackView::TextWidth));
  }

 private:
  const StackModel* model_;
};

QWidget* MainWindow();

// The window: a scroll area with a plain frame of its own around the
// picture (so that it shows where it ends also where no window manager
// draws one). Escape closes it and gives the main window the focus back
// (without a window manager nobody else would: the keyboard would go to the
// root window); Ctrl+C copies the picture, Ctrl+S saves it, both also in
// its context menu.
class ViewWindow final : public QScrollArea {
 public:
  explicit ViewWindow(const StackModel* model) : picture(new ViewWidget(model)) {
    setFrameStyle(QFrame::Box | QFrame::Plain);
    setLineWidth(kFrame);
    setWidgetResizable(true);
    setWidget(picture);
    setFocusPolicy(Qt::StrongFocus);
  }
  ViewWidget* const picture;
  static constexpr int kFrame = 2;

 protected:
  void keyPressEvent(QKeyEvent* e) override {
    if (e->key() == Qt::Key_Escape && e->modifiers() == Qt::NoModifier) {
      close();
      return;
    }
    if (e->matches(QKeySequence::Copy)) {
      Copy();
      return;
    }
    if (e->matches(QKeySequence::Save)) {
      Save();
      return;
    }
    QScrollArea::keyPressEvent(e);
  }
  void contextMenuEvent(QContextMenuEvent* e) override {
    QMenu menu(this);
    menu.addAction("&Copy", QKeySequence::Copy, this, &ViewWindow::Copy);
    menu.addAction("&Save As...", QKeySequence::Save, this, &ViewWindow::Save);
    menu.exec(e->globalPos());
  }
  void closeEvent(QCloseEvent* e) override {
    const QRect frame = frameGeometry();
    const QSize decoration = frame.size() - size();
    const StackViewRect at{frame.x(), frame.y(), frame.width(), frame.height()};
    forms::CallProgram(nullptr,
                       [&] { StackView::Instance().Closing(at, std::max(decoration.width(), decoration.height())); });
    QScrollArea::closeEvent(e);
    if (QWidget* main = MainWindow(); main && main->isVisible()) main->activateWindow();
  }

 private:
  static void Copy() {
    forms::CallProgram(nullptr, [] { StackView::Instance().CopyToClipboard(); });
  }
  static void Save() {
    forms::CallProgram(nullptr, [] { StackView::Instance().SaveAs(); });
  }
};

QWidget* MainWindow() {
  if (!forms::application || !forms::application->MainForm()) return nullptr;
  const QString name = QString::fromStdString(forms::application->MainForm()->Name());
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->objectName() == name) return w;
  return nullptr;
}

StackViewRect ToRect(const QRect& r) { return {r.x(), r.y(), r.width(), r.height()}; }

// The screen's available area where the main window is, and what a window
// manager adds around a client area there (as it does around the main
// window's).
QRect AvailableArea(QSize* decoration) {
  QWidget* main = MainWindow();
  const QScreen* screen = main ? main->screen() : QGuiApplication::primaryScreen();
  if (decoration) *decoration = main && main->isVisible() ? main->frameGeometry().size() - main->size() : QSize(0, 0);
  return screen ? screen->availableGeometry() : QRect(0, 0, 1 << 20, 1 << 20);
}

// The main window's frame and its buttons on the screen, and the area.
StackViewPlaces Places() {
  StackViewPlaces where;
  where.area = ToRect(AvailableArea(nullptr));
  if (QWidget* main = MainWindow()) {
    where.main = ToRect(main->frameGeometry());
    QRect buttons;
    for (const QPushButton* b : main->findChildren<QPushButton*>())
      if (b->isVisible()) buttons |= QRect(b->mapToGlobal(QPoint(0, 0)), b->size());
    where.buttons = ToRect(buttons);
  }
  return where;
}

}  // namespace

struct StackView::NativeParts {
  QPointer<ViewWindow> window;
};

int StackView::TextWidth(const std::string& text) {
  rtl::ForeignCodeScope foreign;
  return static_cast<int>(std::ceil(QFontMetricsF(ViewFont()).horizontalAdvance(QString::fromStdString(text))));
}

// The picture is never laid out smaller than the model's least size; the
// window grows towards it as far as the screen's available area allows,
// clear of the main window's buttons, and stays inside that area. A window
// the user has sized keeps its size: the picture scrolls.
void StackView::Redraw() {
  if (native_ && native_->window) {
    const StackViewSize least = LeastStackViewSize(model_, TextWidth);
    StackViewPlaces where;
    QSize decoration, chrome, now;
    StackViewRect frame;
    {
      rtl::ForeignCodeScope foreign;
      ViewWindow& window = *native_->window;
      window.picture->setMinimumSize(least.width, least.height);
      window.picture->update();
      AvailableArea(&decoration);
      where = Places();
      chrome = window.size() - window.viewport()->size();
      now = window.size();
      frame = ToRect(window.frameGeometry());
    }
    if (kept_ || !native_->window->isVisible()) return;
    const int wanted_width = least.width + chrome.width() + decoration.width();
    const int wanted_height = least.height + chrome.height() + decoration.height();
    if (wanted_width <= frame.width && wanted_height <= frame.height) return;
    const StackViewRect at = GrowStackView(frame, where, {wanted_width, wanted_height});
    placed_ = at;
    rtl::ForeignCodeScope foreign;
    ViewWindow& window = *native_->window;
    window.resize(at.width - decoration.width(), at.height - decoration.height());
    window.move(at.left, at.top);
  }
}

// Opened where the user last left it (pushed inside the screen's available
// area), else beside the main window, clear of its buttons and no larger
// than the area; shown again, not minimised, in front and with the focus,
// when it is open.
void StackView::Show() {
  if (!native_) native_ = new NativeParts;
  if (use_settings_ && !loaded_) {
    loaded_ = true;
    if (!kept_) kept_ = LoadPlace();
  }
  const bool opened = native_->window;
  if (!opened) {
    rtl::ForeignCodeScope foreign;
    native_->window = new ViewWindow(&model_);
    native_->window->setObjectName("StackView");
    native_->window->setWindowTitle("64-bit _alloca: the stack");
    native_->window->setAttribute(Qt::WA_DeleteOnClose);
  }
  Update();
  if (!opened) {
    QSize decoration;
    StackViewPlaces where;
    {
      rtl::ForeignCodeScope foreign;
      AvailableArea(&decoration);
      where = Places();
    }
    const int chrome = 2 * ViewWindow::kFrame;
    StackViewRect at;
    if (kept_) {
      at = KeepInside(*kept_, where.area);
    } else {
      const StackViewSize client = OpeningSize(
          {where.area.width - decoration.width() - chrome, where.area.height - decoration.height() - chrome});
      at = PlaceStackView(where,
                          {client.width + chrome + decoration.width(), client.height + chrome + decoration.height()});
    }
    placed_ = at;
    rtl::ForeignCodeScope foreign;
    native_->window->resize(std::max(1, at.width - decoration.width()), std::max(1, at.height - decoration.height()));
    native_->window->move(at.left, at.top);
  }
  rtl::ForeignCodeScope foreign;
  ViewWindow& window = *native_->window;
  if (window.isMinimized()) window.setWindowState(window.windowState() & ~Qt::WindowMinimized);
  window.show();
  window.raise();
  window.activateWindow();
  window.setFocus(Qt::ActiveWindowFocusReason);
}

bool StackView::Visible() const {
  rtl::ForeignCodeScope foreign;
  return native_ && native_->window && native_->window->isVisible();
}

StackViewSize StackView::ClientSize() const {
  if (native_ && native_->window) {
    rtl::ForeignCodeScope foreign;
    const QSize size = native_->window->viewport()->size();
    return {size.width(), size.height()};
  }
  return OpeningSize();
}

StackViewRect StackView::FrameRect() const {
  if (!native_ || !native_->window) return {};
  rtl::ForeignCodeScope foreign;
  return ToRect(native_->window->frameGeometry());
}

bool StackView::SaveToPNG(const std::string& path) const {
  const StackViewSize size = PictureSize();
  const std::vector<StackShape> shapes = Picture();
  rtl::ForeignCodeScope foreign;
  return PictureImage(size, shapes).save(QString::fromStdString(path), "PNG");
}

void StackView::CopyToClipboard() const {
  const StackViewSize size = PictureSize();
  const std::vector<StackShape> shapes = Picture();
  const std::string text = PictureText();
  rtl::ForeignCodeScope foreign;
  auto* data = new QMimeData;
  data->setImageData(PictureImage(size, shapes));
  data->setText(QString::fromStdString(text));
  QGuiApplication::clipboard()->setMimeData(data);
}

bool StackView::SaveAs() const {
  QString path;
  {
    rtl::ForeignCodeScope foreign;
    QWidget* parent = native_ && native_->window ? native_->window.data() : nullptr;
    path = QFileDialog::getSaveFileName(parent, "Save the stack view", QDir::home().filePath("stack.png"),
                                        "PNG image (*.png)");
    // Without a window manager nobody else gives the view the keyboard back.
    if (parent) parent->activateWindow();
  }
  return !path.isEmpty() && SaveToPNG(path.toStdString());
}

// The kept place in the program's settings (QSettings: on Linux
// $XDG_CONFIG_HOME/alloca64/alloca64.conf), as the frame on the screen.
std::optional<StackViewRect> StackView::LoadPlace() {
  rtl::ForeignCodeScope foreign;
  const QSettings settings(QCoreApplication::applicationName(), QCoreApplication::applicationName());
  const QRect frame = settings.value("StackView/frame").toRect();
  if (!frame.isValid()) return std::nullopt;
  return ToRect(frame);
}

void StackView::StorePlace(const StackViewRect& frame) {
  rtl::ForeignCodeScope foreign;
  QSettings settings(QCoreApplication::applicationName(), QCoreApplication::applicationName());
  settings.setValue("StackView/frame", QRect(frame.left, frame.top, frame.width, frame.height));
}
