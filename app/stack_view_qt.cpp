// The stack view drawn with Qt: a top-level widget that paints the picture
// of the model (LayOutStackView) with QPainter. Qt runs on its side of the
// floating-point boundary (rtl/runtime.h), as in the forms backend.
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPointer>
#include <QWidget>

#include <algorithm>
#include <cmath>

#include "app/stack_view.h"
#include "rtl/runtime.h"

namespace {

QColor ToQColor(platform::ColorValue c) { return QColor(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF)); }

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
        if (s.band >= 0) {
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

}  // namespace

struct StackView::NativeParts {
  QPointer<ViewWidget> widget;
};

int StackView::TextWidth(const std::string& text) {
  platform::ForeignCodeScope foreign;
  return static_cast<int>(std::ceil(QFontMetricsF(ViewFont()).horizontalAdvance(QString::fromStdString(text))));
}

// The window is never smaller than the model's least size, and grows to it.
void StackView::Update() {
  model_ = BuildStackModel(scenarios::last_run, scenarios::StackBoundsAt(scenarios::record::StackPointerNow()));
  if (native_ && native_->widget) {
    const StackViewSize least = LeastStackViewSize(model_, TextWidth);
    platform::ForeignCodeScope foreign;
    ViewWidget& widget = *native_->widget;
    widget.setMinimumSize(least.width, least.height);
    if (widget.width() < least.width || widget.height() < least.height)
      widget.resize(std::max(widget.width(), least.width), std::max(widget.height(), least.height));
    widget.update();
  }
}

void StackView::Show() {
  if (!native_) native_ = new NativeParts;
  const bool opened = native_->widget;
  if (!opened) {
    platform::ForeignCodeScope foreign;
    native_->widget = new ViewWidget(&model_);
    native_->widget->setObjectName("StackView");
    native_->widget->setWindowTitle("64-bit _alloca: the stack");
    native_->widget->setAttribute(Qt::WA_DeleteOnClose);
    native_->widget->resize(kWidth, kHeight);
  }
  Update();
  platform::ForeignCodeScope foreign;
  native_->widget->show();
  native_->widget->raise();
}

bool StackView::Visible() const {
  platform::ForeignCodeScope foreign;
  return native_ && native_->widget && native_->widget->isVisible();
}

StackViewSize StackView::ClientSize() const {
  if (native_ && native_->widget) {
    platform::ForeignCodeScope foreign;
    return {native_->widget->width(), native_->widget->height()};
  }
  return OpeningSize();
}

bool StackView::SaveToPNG(const std::string& path) const {
  const StackViewSize size = ClientSize();
  const std::vector<StackShape> shapes = Picture();
  platform::ForeignCodeScope foreign;
  QImage image(size.width, size.height, QImage::Format_RGB32);
  {
    QPainter p(&image);
    Paint(p, shapes);
  }
  return image.save(QString::fromStdString(path), "PNG");
}
