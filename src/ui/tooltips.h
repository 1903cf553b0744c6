// The delayed tooltips of the toolbar's chips: one box on a layer over the
// window's content, shown 450 ms after the pointer comes to rest on a chip
// and gone as soon as it leaves or taps.
#pragma once

#include <QPointer>
#include <QString>
#include <QTimer>

class QWidget;

namespace pelwin::ui {

class canvasText;

class tooltips {
 public:
  static constexpr int kDelayMs = 450;

  // The layer covers `over` and lets every pointer event through.
  explicit tooltips(QWidget* over);
  tooltips(const tooltips&) = delete;
  tooltips& operator=(const tooltips&) = delete;

  // Shows `tip` under `obj` after the delay, unless a hide or another
  // schedule comes first. Nothing for an empty tip.
  void schedule(QWidget* obj, const QString& tip);
  // Shows it now: centred under `obj`, kept 4 units inside the layer's
  // sides, and above `obj` when there is no room below.
  void show(QWidget* obj, const QString& tip);
  void hide();

  QWidget* layer() const { return layer_; }
  bool showing() const;
  QString text() const;
  // The box's place on the layer.
  QRect boxGeometry() const;

 private:
  QWidget* layer_;
  QWidget* box_;
  canvasText* text_;
  QTimer timer_;
  QPointer<QWidget> pendingObj_;
  QString pendingTip_;
};

}  // namespace pelwin::ui
