// The stack view drawn with Qt: a top-level widget that paints the picture
// of the model (LayOutStackView) with QPainter. Qt runs on its side of the
// floating-point boundary (rtl/runtime.h), as in the forms backend.
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QApplication>
#include <QImage>
#include <QKeyEvent>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QScrollArea>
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

// The window: a scroll area with a plain frame of its own around the
// picture (so that it shows where it ends also where no window manager
// draws one), closed with Escape.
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
    QScrollArea::keyPressEvent(e);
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

}  // namespace

struct StackView::NativeParts {
  QPointer<ViewWindow> window;
};

int StackView::TextWidth(const std::string& text) {
  rtl::ForeignCodeScope foreign;
  return static_cast<int>(std::ceil(QFontMetricsF(ViewFont()).horizontalAdvance(QString::fromStdString(text))));
}

// The picture is never laid out smaller than the model's least size; the
// window grows towards it as far as the screen's available area allows, and
// stays inside that area.
void StackView::Redraw() {
  if (native_ && native_->window) {
    const StackViewSize least = LeastStackViewSize(model_, TextWidth);
    rtl::ForeignCodeScope foreign;
    ViewWindow& window = *native_->window;
    window.picture->setMinimumSize(least.width, least.height);
    QSize decoration;
    const QRect area = AvailableArea(&decoration);
    const QSize chrome = window.size() - window.viewport()->size();
    const QSize wanted = QSize(least.width, least.height) + chrome;
    const QSize most = area.size() - decoration;
    const QSize size = window.size().expandedTo(wanted.boundedTo(most)).boundedTo(most.expandedTo(window.size()));
    if (size != window.size()) {
      window.resize(size);
      const QRect frame = window.frameGeometry();
      const QPoint at(std::clamp(frame.x(), area.left(), std::max(area.left(), area.left() + area.width() - frame.width())),
                      std::clamp(frame.y(), area.top(), std::max(area.top(), area.top() + area.height() - frame.height())));
      if (at != frame.topLeft()) window.move(at);
    }
    window.picture->update();
  }
}

// Opened beside the main window, no larger than the screen's available
// area; shown again, not minimised, in front and with the focus, when it is
// open.
void StackView::Show() {
  if (!native_) native_ = new NativeParts;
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
    QRect area;
    StackViewRect main;
    {
      rtl::ForeignCodeScope foreign;
      area = AvailableArea(&decoration);
      if (const QWidget* w = MainWindow()) main = ToRect(w->frameGeometry());
    }
    const int chrome = 2 * ViewWindow::kFrame;
    const StackViewSize client =
        OpeningSize({area.width() - decoration.width() - chrome, area.height() - decoration.height() - chrome});
    const StackViewRect at = PlaceStackView(
        main, {client.width + chrome + decoration.width(), client.height + chrome + decoration.height()}, ToRect(area));
    rtl::ForeignCodeScope foreign;
    native_->window->resize(client.width + chrome, client.height + chrome);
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
  QImage image(size.width, size.height, QImage::Format_RGB32);
  {
    QPainter p(&image);
    Paint(p, shapes);
  }
  return image.save(QString::fromStdString(path), "PNG");
}
