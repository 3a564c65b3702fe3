// The stack view drawn with Qt: a top-level widget that paints the picture
// of the model (LayOutStackView) with QPainter. Qt runs on its side of the
// floating-point boundary (rtl/sysutils.h), as in the forms backend.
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
        if (S.Band >= 0 && !S.Whole) {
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

// The picture, laid out at its own size: the viewport's, or the model's
// least size where that is larger (its minimum size), and then scrolled.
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

// The window: a scroll area with a plain frame of its own around the
// picture (so that it shows where it ends also where no window manager
// draws one), closed with Escape.
class TViewWindow final : public QScrollArea {
 public:
  explicit TViewWindow(const TStackModel* Model) : Picture(new TViewWidget(Model)) {
    setFrameStyle(QFrame::Box | QFrame::Plain);
    setLineWidth(kFrame);
    setWidgetResizable(true);
    setWidget(Picture);
    setFocusPolicy(Qt::StrongFocus);
  }
  TViewWidget* const Picture;
  static constexpr int kFrame = 2;

 protected:
  void keyPressEvent(QKeyEvent* E) override {
    if (E->key() == Qt::Key_Escape && E->modifiers() == Qt::NoModifier) {
      close();
      return;
    }
    QScrollArea::keyPressEvent(E);
  }
};

QWidget* MainWindow() {
  if (!platform::Application || !platform::Application->MainForm()) return nullptr;
  const QString Name = QString::fromStdString(platform::Application->MainForm()->Name());
  for (QWidget* W : QApplication::topLevelWidgets())
    if (W->objectName() == Name) return W;
  return nullptr;
}

TStackViewRect ToRect(const QRect& R) { return {R.x(), R.y(), R.width(), R.height()}; }

// The screen's available area where the main window is, and what a window
// manager adds around a client area there (as it does around the main
// window's).
QRect AvailableArea(QSize* Decoration) {
  QWidget* Main = MainWindow();
  const QScreen* Screen = Main ? Main->screen() : QGuiApplication::primaryScreen();
  if (Decoration) *Decoration = Main && Main->isVisible() ? Main->frameGeometry().size() - Main->size() : QSize(0, 0);
  return Screen ? Screen->availableGeometry() : QRect(0, 0, 1 << 20, 1 << 20);
}

}  // namespace

struct TStackView::TNative {
  QPointer<TViewWindow> Window;
};

int TStackView::TextWidth(const std::string& Text) {
  platform::TForeignCode Foreign;
  return static_cast<int>(std::ceil(QFontMetricsF(ViewFont()).horizontalAdvance(QString::fromStdString(Text))));
}

// The picture is never laid out smaller than the model's least size; the
// window grows towards it as far as the screen's available area allows, and
// stays inside that area.
void TStackView::Update() {
  FModel = BuildStackModel(scenarios::LastRun, scenarios::StackBoundsAt(scenarios::record::StackPointerNow()));
  if (FNative && FNative->Window) {
    const TStackViewSize Least = LeastStackViewSize(FModel, TextWidth);
    platform::TForeignCode Foreign;
    TViewWindow& Window = *FNative->Window;
    Window.Picture->setMinimumSize(Least.Width, Least.Height);
    QSize Decoration;
    const QRect Area = AvailableArea(&Decoration);
    const QSize Chrome = Window.size() - Window.viewport()->size();
    const QSize Wanted = QSize(Least.Width, Least.Height) + Chrome;
    const QSize Most = Area.size() - Decoration;
    const QSize Size = Window.size().expandedTo(Wanted.boundedTo(Most)).boundedTo(Most.expandedTo(Window.size()));
    if (Size != Window.size()) {
      Window.resize(Size);
      const QRect Frame = Window.frameGeometry();
      const QPoint At(std::clamp(Frame.x(), Area.left(), std::max(Area.left(), Area.left() + Area.width() - Frame.width())),
                      std::clamp(Frame.y(), Area.top(), std::max(Area.top(), Area.top() + Area.height() - Frame.height())));
      if (At != Frame.topLeft()) Window.move(At);
    }
    Window.Picture->update();
  }
}

// Opened beside the main window, no larger than the screen's available
// area; shown again, not minimised, in front and with the focus, when it is
// open.
void TStackView::Show() {
  if (!FNative) FNative = new TNative;
  const bool Opened = FNative->Window;
  if (!Opened) {
    platform::TForeignCode Foreign;
    FNative->Window = new TViewWindow(&FModel);
    FNative->Window->setObjectName("StackView");
    FNative->Window->setWindowTitle("64-bit _alloca: the stack");
    FNative->Window->setAttribute(Qt::WA_DeleteOnClose);
  }
  Update();
  if (!Opened) {
    QSize Decoration;
    QRect Area;
    TStackViewRect Main;
    {
      platform::TForeignCode Foreign;
      Area = AvailableArea(&Decoration);
      if (const QWidget* W = MainWindow()) Main = ToRect(W->frameGeometry());
    }
    const int Chrome = 2 * TViewWindow::kFrame;
    const TStackViewSize Client =
        OpeningSize({Area.width() - Decoration.width() - Chrome, Area.height() - Decoration.height() - Chrome});
    const TStackViewRect At = PlaceStackView(
        Main, {Client.Width + Chrome + Decoration.width(), Client.Height + Chrome + Decoration.height()}, ToRect(Area));
    platform::TForeignCode Foreign;
    FNative->Window->resize(Client.Width + Chrome, Client.Height + Chrome);
    FNative->Window->move(At.Left, At.Top);
  }
  platform::TForeignCode Foreign;
  TViewWindow& Window = *FNative->Window;
  if (Window.isMinimized()) Window.setWindowState(Window.windowState() & ~Qt::WindowMinimized);
  Window.show();
  Window.raise();
  Window.activateWindow();
  Window.setFocus(Qt::ActiveWindowFocusReason);
}

bool TStackView::Visible() const {
  platform::TForeignCode Foreign;
  return FNative && FNative->Window && FNative->Window->isVisible();
}

TStackViewSize TStackView::ClientSize() const {
  if (FNative && FNative->Window) {
    platform::TForeignCode Foreign;
    const QSize Size = FNative->Window->viewport()->size();
    return {Size.width(), Size.height()};
  }
  return OpeningSize();
}

TStackViewRect TStackView::FrameRect() const {
  if (!FNative || !FNative->Window) return {};
  platform::TForeignCode Foreign;
  return ToRect(FNative->Window->frameGeometry());
}

bool TStackView::SaveToPNG(const std::string& Path) const {
  const TStackViewSize Size = PictureSize();
  const std::vector<TStackShape> Shapes = Picture();
  platform::TForeignCode Foreign;
  QImage Image(Size.Width, Size.Height, QImage::Format_RGB32);
  {
    QPainter P(&Image);
    Paint(P, Shapes);
  }
  return Image.save(QString::fromStdString(Path), "PNG");
}
