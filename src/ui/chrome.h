// The base of the window's own widgets and the chrome built on it: panel
// backgrounds, caption texts, the toolbar's chip buttons, the capture switch
// and the proxy address chip, the tab strip and section labels the panes
// share. Every widget here copies its colours from the palette in force when
// it is made and again in restyle(), never in between, so the window's
// restyle pass decides when a palette change shows.
#pragma once

#include <QColor>
#include <QFont>
#include <QString>
#include <QWidget>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/model/palette.h"
#include "ui/serverframes.h"

#include <QElapsedTimer>

class QPainter;
class QTabWidget;
class QTimer;

namespace pelwin::ui {

// The program's texts are UTF-8; Qt's are UTF-16.
inline QString qs(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

class tooltips;

QColor qcolor(Color c);

// The theme's text sizes in points: the application font's, and the caption
// size one point smaller, which every custom row and chip uses.
double textPointSize();
double captionPointSize();
// The chip texts: the text size minus one.
double chipTextSize();
QFont uiFont(double points, bool mono, bool bold = false);
// A size given against a text size of 14 (the scale the window's look was
// drawn at), in points at the text size in force.
double scaledPoints(double size);
// The monospace family at the text size.
QFont monoFont();

// The base of the window's own widgets: a widget that re-reads the palette
// in force on restyle().
class boxWidget : public QWidget {
  Q_OBJECT

 public:
  explicit boxWidget(QWidget* parent = nullptr) : QWidget(parent) {}
  virtual void restyle() {}
};

// `w` inset by the four amounts, in this order.
QWidget* padded(QWidget* w, int top, int bottom, int left, int right);

// One widget of a box and the share of the spare room it takes.
struct cell {
  cell(QWidget* w, int stretch = 0, Qt::Alignment align = {}) : w(w), stretch(stretch), align(align) {}
  QWidget* w;
  int stretch;
  Qt::Alignment align;
};
// Widgets side by side, or one above the other, `spacing` apart and with no
// margin (padded() gives one); null widgets are left out.
QWidget* hbox(const std::vector<cell>& cells, int spacing = 0);
QWidget* vbox(const std::vector<cell>& cells, int spacing = 0);

// A text drawn in one colour and font: the design's canvas text. Long texts
// are cut with "…" at the end when `elide` is set, never wrapped; a text
// with line feeds is drawn on several lines.
class canvasText : public QWidget {
  Q_OBJECT

 public:
  canvasText(QString text, Color color, QFont font, Qt::Alignment align = Qt::AlignLeft | Qt::AlignVCenter,
             QWidget* parent = nullptr);

  QString text() const { return text_; }
  void setText(const QString& text);
  Color color() const { return color_; }
  void setColor(Color c);
  void setTextFont(const QFont& f);
  void setAlignment(Qt::Alignment a) {
    align_ = a;
    update();
  }
  // Cut with an ellipsis to the width it gets, and ask for no width of its own.
  void setElide(bool on);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QString text_;
  Color color_;
  Qt::Alignment align_;
  bool elide_ = false;
};

// A caption-sized text in `color`, plain or monospace.
canvasText* smallText(const QString& text, Color color, bool mono);

// The theme's padding between the cells of a row or a box of widgets.
inline constexpr int kPadding = 6;
// List rows and the header cells above them.
inline constexpr int kRowHeight = 28, kHeadHeight = 22;

// The font of a list row's cells: caption size, monospace.
QFont cellFont();
// An empty cell text of a list row in dim, aligned as asked.
canvasText* cellText(Qt::Alignment align);

// A severity marker of a list row: a 9 × 9 circle centred in its cell,
// filled, or hollow with a 1.5 stroke.
struct dotMarker {
  bool shown = false;
  bool hollow = false;
  Color color;
};
// The cell every list row keeps for its marker.
inline constexpr int kDotCellWidth = 22;
void paintDotCell(QPainter& p, const QRectF& cell, const dotMarker& m);

// A text that can be tapped, with the pointing-hand cursor: the flow list's
// column labels and the status bar's sessions and hosts text.
class headCell : public canvasText {
  Q_OBJECT

 public:
  headCell(const QString& label, Qt::Alignment align, std::function<void()> onTap);
  QString label() const { return label_; }
  // Runs the tap action, as a click does.
  void Tapped();

 protected:
  void mouseReleaseEvent(QMouseEvent* e) override;

 private:
  QString label_;
  std::function<void()> onTap_;
};
headCell* newHeadCell(const QString& label, Qt::Alignment align, std::function<void()> onTap);

// A panel background whose colour is `fill`() at the last restyle, under
// one content widget that gets the whole area.
class surface : public boxWidget {
  Q_OBJECT

 public:
  surface(QWidget* content, std::function<Color()> fill);
  void restyle() override;
  Color color() const { return color_; }
  QWidget* content() const { return content_; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QWidget* content_;
  std::function<Color()> fill_;
  Color color_;
};
surface* newSurface(QWidget* content, std::function<Color()> fill);
// A fill that follows the palette: the named field of pal() at each call.
std::function<Color()> palFill(Color Palette::*field);

// A rule one unit high in a palette colour, re-read on restyle.
surface* newRule(Color Palette::*field);

// The rounded icon buttons of the toolbar.
class chipButton : public boxWidget {
  Q_OBJECT

 public:
  chipButton(std::string icon, QString tip, tooltips* tips, std::function<void()> onTap);
  void restyle() override;
  void setActive(bool on);
  bool active() const { return active_; }
  bool hovered() const { return hovered_; }
  // The palette of the last restyle, so that the window's restyle pass can
  // skip chips that are current.
  const Palette* styled() const { return styled_; }
  QString tip() const { return tip_; }
  void setTip(const QString& tip) { tip_ = tip; }
  std::string icon() const { return icon_; }
  Color fillColor() const { return fill_; }
  Color outlineColor() const { return outline_; }
  // The theme colour name the icon is drawn in: "placeholder", "foreground"
  // or "success".
  std::string iconColorName() const { return iconName_; }
  // Runs the tap as a click does: the tooltip goes, then the action.
  void tap();

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;
  void enterEvent(QEnterEvent*) override;
  void leaveEvent(QEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;

 private:
  std::string icon_;
  QString tip_;
  tooltips* tips_;
  std::function<void()> onTap_;
  bool hovered_ = false, active_ = false;
  const Palette* styled_ = nullptr;
  Color fill_, outline_, iconColor_;
  std::string iconName_;
};
chipButton* newChipButton(std::string icon, QString tip, tooltips* tips, std::function<void()> onTap);

// The pill that switches recording on and off; its dot pulses while on.
class captureToggle : public boxWidget {
  Q_OBJECT

 public:
  captureToggle(bool on, std::function<void(bool)> onChange);
  void restyle() override;
  bool on() const { return on_; }
  void setOn(bool on) { on_ = on; }
  // The label colour that matches the state: err when on, dim when off.
  Color wantColor() const;
  QString label() const { return label_; }
  Color labelColor() const { return labelColor_; }
  Color dotColor() const { return dot_; }
  bool pulsing() const;
  // The area a tick of the pulse repaints.
  QRect dotRect() const;
  // The pulse's frame interval: 20 frames a second.
  static constexpr int kPulseFrameMs = 50;
  // A tap: the state flips and onChange hears the new one; the toggle does
  // not restyle itself.
  void tap();

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;

 private:
  static constexpr int kPulseMs = 900;
  void pulseTick();
  QPointF dotCentre() const;

  bool on_;
  std::function<void(bool)> onChange_;
  QTimer* pulse_;
  QElapsedTimer pulseClock_;
  // The pulse's frames as the display server keeps them, for the palette
  // they were drawn in.
  serverFrames frames_;
  const Palette* framesPal_ = nullptr;
  QString label_;
  Color labelColor_, fill_, outline_, dot_;
};
captureToggle* newCaptureToggle(bool on, std::function<void(bool)> onChange);

// The pill showing the proxy's listen address; not tappable.
class proxyChip : public boxWidget {
  Q_OBJECT

 public:
  explicit proxyChip(const QString& address);
  void restyle() override;
  QString text() const { return text_->text(); }
  canvasText* textItem() const { return text_; }
  Color fillColor() const { return fill_; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  canvasText* text_;
  Color fill_, outline_;
};
proxyChip* newProxyChip(const QString& address);

// A tab container over a band of panel2 as high as its tab bar.
class tabStrip : public boxWidget {
  Q_OBJECT

 public:
  explicit tabStrip(QTabWidget* tabs);
  void restyle() override;
  QTabWidget* tabs() const { return tabs_; }
  Color bandColor() const { return band_; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QTabWidget* tabs_;
  Color band_;
};
tabStrip* newTabStrip(QTabWidget* tabs);

// A section title: upper-cased, caption size, bold, faint, with 4 units
// above and below.
QWidget* sectLabel(const QString& text);

}  // namespace pelwin::ui
