#include "ui/tooltips.h"

#include <QEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>

#include "ui/chrome.h"

namespace pelwin::ui {

namespace {

// The box: panel3 with a strong hairline, radius 5.
class tipBox : public QWidget {
 public:
  using QWidget::QWidget;
  Color fill, outline;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(qcolor(outline), 1));
    p.setBrush(qcolor(fill));
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 5, 5);
  }
};

// Keeps the layer over the whole of the widget it covers, and on top of
// that widget's other children.
class coverFilter : public QObject {
 public:
  coverFilter(QWidget* over, QWidget* layer) : QObject(layer), over_(over), layer_(layer) {}

  bool eventFilter(QObject* o, QEvent* e) override {
    if (o == over_ && (e->type() == QEvent::Resize || e->type() == QEvent::Show)) {
      layer_->setGeometry(over_->rect());
      layer_->raise();
    } else if (o == over_ && e->type() == QEvent::ChildAdded) {
      layer_->raise();
    }
    return false;
  }

 private:
  QWidget* over_;
  QWidget* layer_;
};

}  // namespace

tooltips::tooltips(QWidget* over) : layer_(new QWidget(over)) {
  layer_->setAttribute(Qt::WA_TransparentForMouseEvents);
  layer_->setGeometry(over->rect());
  over->installEventFilter(new coverFilter(over, layer_));
  auto* box = new tipBox(layer_);
  box->setAttribute(Qt::WA_TransparentForMouseEvents);
  text_ = smallText("", pal().text, false);
  auto* l = new QVBoxLayout(box);
  l->setContentsMargins(8, 4, 8, 4);
  l->addWidget(text_);
  box->hide();
  box_ = box;
  layer_->raise();
  timer_.setSingleShot(true);
  timer_.setInterval(kDelayMs);
  // The timer runs on the GUI thread and a stopped one never fires, so a
  // hide cancels a pending show outright.
  QObject::connect(&timer_, &QTimer::timeout, layer_, [this] {
    if (pendingObj_) show(pendingObj_, pendingTip_);
  });
}

void tooltips::schedule(QWidget* obj, const QString& tip) {
  if (tip.isEmpty()) return;
  hide();
  pendingObj_ = obj;
  pendingTip_ = tip;
  timer_.start();
}

void tooltips::show(QWidget* obj, const QString& tip) {
  const Palette& p = pal();
  auto* box = static_cast<tipBox*>(box_);
  box->fill = p.panel3;
  box->outline = p.borderStrong;
  text_->setColor(p.text);
  text_->setText(tip);
  const QSize size = box->sizeHint();
  const int w = size.width(), h = size.height();
  box->resize(size);
  const QPoint at = obj->mapTo(obj->window(), QPoint(0, 0)) - layer_->mapTo(layer_->window(), QPoint(0, 0));
  double x = at.x() + (obj->width() - w) * 0.5;
  x = std::min<double>(x, layer_->width() - w - 4);
  x = std::max<double>(x, 4);
  int y = at.y() + obj->height() + 4;
  if (y + h > layer_->height()) y = at.y() - h - 4;
  const QPoint pos(static_cast<int>(x), y);
  if (box->pos() != pos) box->move(pos);
  box->show();
  box->update();
  layer_->raise();
}

void tooltips::hide() {
  timer_.stop();
  pendingObj_ = nullptr;
  if (box_->isVisible()) box_->hide();
}

bool tooltips::showing() const { return box_->isVisible(); }

QString tooltips::text() const { return text_->text(); }

QRect tooltips::boxGeometry() const { return box_->geometry(); }

}  // namespace pelwin::ui
