// The stack view drawn with Qt: a top-level widget that paints the picture
// of the model (LayOutStackView) with QPainter. Qt runs on its side of the
// floating-point boundary (rtl/sysutils.h), as in the forms backend.
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPointer>
#include <QWidget>

#include <algorithm>
#include <cmath>

#include "app/StackView.h"
#include "rtl/sysutils.h"

namespace {

QColor ToQColor(platform::TColor C) { return QColor(int(C & 0xFF), int((C >> 8) & 0xFF), int((C >> 16) & 0xFF)); }

// The application's face, 11 pixels high: the one font the view measures
// and draws its texts with.
QFont ViewFont() {
  QFont Font = QGuiApplication::font();
  Font.setPixelSize(11);
  return Font;
}

void Paint(QPainter& P, const std::vector<TStackShape>& Shapes) {
  P.setFont(ViewFont());
  for (const TStackShape& S : Shapes) {
    switch (S.Kind) {
      case TStackShape::TKind::Box:
        P.fillRect(S.X, S.Y, S.Width, S.Height, ToQColor(S.Color));
        if (S.Band >= 0) {
          P.setPen(QColor(0x40, 0x40, 0x40));
          P.drawRect(S.X, S.Y, S.Width - 1, S.Height - 1);
        }
        break;
      case TStackShape::TKind::Line:
        P.setPen(ToQColor(S.Color));
        P.drawLine(S.X, S.Y, S.X + S.Width, S.Y + S.Height);
        break;
      case TStackShape::TKind::Text:
        P.setPen(ToQColor(S.Color));
        P.drawText(QRect(S.X, S.Y, S.Width, S.Height), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextDontClip,
                   QString::fromStdString(S.Text));
        break;
    }
  }
}

class TViewWidget final : public QWidget {
 public:
  explicit TViewWidget(const TStackModel* Model) : FModel(Model) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter P(this);
    Paint(P, LayOutStackView(*FModel, width(), height(), TStackView::TextWidth));
  }

 private:
  const TStackModel* FModel;
};

}  // namespace

struct TStackView::TNative {
  QPointer<TViewWidget> Widget;
};

int TStackView::TextWidth(const std::string& Text) {
  platform::TForeignCode Foreign;
  return static_cast<int>(std::ceil(QFontMetricsF(ViewFont()).horizontalAdvance(QString::fromStdString(Text))));
}

// The window is never smaller than the model's least size, and grows to it.
void TStackView::Update() {
  FModel = BuildStackModel(scenarios::LastRun, scenarios::StackBoundsAt(scenarios::record::StackPointerNow()));
  if (FNative && FNative->Widget) {
    const TStackViewSize Least = LeastStackViewSize(FModel, TextWidth);
    platform::TForeignCode Foreign;
    TViewWidget& Widget = *FNative->Widget;
    Widget.setMinimumSize(Least.Width, Least.Height);
    if (Widget.width() < Least.Width || Widget.height() < Least.Height)
      Widget.resize(std::max(Widget.width(), Least.Width), std::max(Widget.height(), Least.Height));
    Widget.update();
  }
}

void TStackView::Show() {
  if (!FNative) FNative = new TNative;
  const bool Opened = FNative->Widget;
  if (!Opened) {
    platform::TForeignCode Foreign;
    FNative->Widget = new TViewWidget(&FModel);
    FNative->Widget->setObjectName("StackView");
    FNative->Widget->setWindowTitle("64-bit _alloca: the stack");
    FNative->Widget->setAttribute(Qt::WA_DeleteOnClose);
    FNative->Widget->resize(kWidth, kHeight);
  }
  Update();
  platform::TForeignCode Foreign;
  FNative->Widget->show();
  FNative->Widget->raise();
}

bool TStackView::Visible() const {
  platform::TForeignCode Foreign;
  return FNative && FNative->Widget && FNative->Widget->isVisible();
}

TStackViewSize TStackView::ClientSize() const {
  if (FNative && FNative->Widget) {
    platform::TForeignCode Foreign;
    return {FNative->Widget->width(), FNative->Widget->height()};
  }
  return OpeningSize();
}

bool TStackView::SaveToPNG(const std::string& Path) const {
  const TStackViewSize Size = ClientSize();
  const std::vector<TStackShape> Shapes = Picture();
  platform::TForeignCode Foreign;
  QImage Image(Size.Width, Size.Height, QImage::Format_RGB32);
  {
    QPainter P(&Image);
    Paint(P, Shapes);
  }
  return Image.save(QString::fromStdString(Path), "PNG");
}
