// The stack view drawn with Qt: a top-level widget that paints the picture
// of the model (LayOutStackView) with QPainter. Qt runs on its side of the
// floating-point boundary (rtl/sysutils.h), as in the forms backend.
#include <QImage>
#include <QPainter>
#include <QPointer>
#include <QWidget>

#include "app/StackView.h"
#include "rtl/sysutils.h"

namespace {

QColor ToQColor(platform::TColor C) { return QColor(int(C & 0xFF), int((C >> 8) & 0xFF), int((C >> 16) & 0xFF)); }

void Paint(QPainter& P, const std::vector<TStackShape>& Shapes) {
  QFont Font = P.font();
  Font.setPixelSize(11);
  P.setFont(Font);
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
        P.drawLine(S.X, S.Y, S.X + S.Width, S.Y);
        break;
      case TStackShape::TKind::Text:
        P.setPen(ToQColor(S.Color));
        P.drawText(QRect(S.X, S.Y, S.Width, S.Height), Qt::AlignLeft | Qt::AlignVCenter, QString::fromStdString(S.Text));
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
    Paint(P, LayOutStackView(*FModel, width(), height()));
  }

 private:
  const TStackModel* FModel;
};

}  // namespace

struct TStackView::TNative {
  QPointer<TViewWidget> Widget;
};

void TStackView::Update() {
  FModel = BuildStackModel(scenarios::LastRun, scenarios::StackBoundsAt(scenarios::record::StackPointerNow()));
  if (FNative && FNative->Widget) {
    platform::TForeignCode Foreign;
    FNative->Widget->update();
  }
}

void TStackView::Show() {
  if (!FNative) FNative = new TNative;
  Update();
  platform::TForeignCode Foreign;
  if (!FNative->Widget) {
    FNative->Widget = new TViewWidget(&FModel);
    FNative->Widget->setObjectName("StackView");
    FNative->Widget->setWindowTitle("64-bit _alloca: the stack");
    FNative->Widget->setAttribute(Qt::WA_DeleteOnClose);
    FNative->Widget->resize(kWidth, kHeight);
  }
  FNative->Widget->show();
  FNative->Widget->raise();
}

bool TStackView::Visible() const {
  platform::TForeignCode Foreign;
  return FNative && FNative->Widget && FNative->Widget->isVisible();
}

bool TStackView::SaveToPNG(const std::string& Path) const {
  platform::TForeignCode Foreign;
  const int W = FNative && FNative->Widget ? FNative->Widget->width() : kWidth;
  const int H = FNative && FNative->Widget ? FNative->Widget->height() : kHeight;
  QImage Image(W, H, QImage::Format_RGB32);
  {
    QPainter P(&Image);
    Paint(P, LayOutStackView(FModel, W, H));
  }
  return Image.save(QString::fromStdString(Path), "PNG");
}
