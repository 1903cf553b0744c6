#include "ui/theme.h"

#include <QApplication>
#include <QBuffer>
#include <QEvent>
#include <QHashFunctions>
#include <QImage>
#include <QLineEdit>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QProxyStyle>
#include <QResource>
#include <QStyle>
#include <QStyleFactory>
#include <QStyleOption>
#include <QWidget>

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <string>
#include <utility>

#include "ui/post.h"

namespace pelwin::ui {

namespace {

// Set while the theme changes the application's palette or style sheet, so
// that the watcher does not take our own changes for the system's.
int ownChange = 0;

struct OwnChange {
  OwnChange() { ++ownChange; }
  ~OwnChange() { --ownChange; }
};

QColor qc(Color c) { return QColor(c.r, c.g, c.b, c.a); }

std::string css(Color c) {
  if (c.a == 255) return hexString(c);
  return fmt::format("rgba({}, {}, {}, {})", c.r, c.g, c.b, c.a);
}

std::string px(float v) { return fmt::format("{}px", v); }

// Named values are written $(name) in the sheet below.
const char* const kSheet = R"(
QDialog { background-color: $(overlay); }
QToolTip { background-color: $(panel3); color: $(text); border: 1px solid $(border); padding: 4px 6px; }

QMenuBar { background-color: $(panel); color: $(text); border-bottom: 1px solid $(border); }
QMenuBar::item { background: transparent; padding: 4px 10px; }
QMenuBar::item:selected, QMenuBar::item:pressed { background-color: $(hover); }
QMenu { background-color: $(menu); color: $(text); border: 1px solid $(border); padding: 4px 0px; }
QMenu::item { background: transparent; padding: 5px 24px 5px 24px; }
QMenu::item:selected { background-color: $(hover); }
QMenu::item:disabled { color: $(disabled); }
QMenu::separator { height: 1px; background: $(separator); margin: 4px 0px; }

QPushButton, QToolButton {
  background-color: $(button); color: $(text); border: 1px solid transparent;
  border-radius: $(inputRadius); padding: 6px 14px;
}
QToolButton { background-color: transparent; padding: 4px 6px; }
QPushButton:hover, QToolButton:hover { background-color: $(hover); }
QPushButton:pressed, QToolButton:pressed, QToolButton:checked { background-color: $(pressed); }
QPushButton:focus, QToolButton:focus { border-color: $(focus); }
QPushButton:disabled, QToolButton:disabled { color: $(disabled); }
QPushButton:default { background-color: $(primary); color: $(onPrimary); }
QPushButton:flat { background-color: transparent; }
QPushButton:flat:hover { background-color: $(hover); }
QPushButton:default:disabled { background-color: $(button); color: $(disabled); }

QLineEdit, QPlainTextEdit, QTextEdit, QAbstractSpinBox, QComboBox {
  background-color: $(input); color: $(text); border: 1px solid $(inputBorder);
  border-radius: $(inputRadius);
  selection-background-color: $(selection); selection-color: $(text);
}
QLineEdit { padding: $(innerPadding); }
QPlainTextEdit, QTextEdit { padding: 4px; }
QAbstractSpinBox, QComboBox { padding: 5px 8px; }
QLineEdit:focus, QPlainTextEdit:focus, QTextEdit:focus, QAbstractSpinBox:focus, QComboBox:focus, QComboBox:on {
  border-color: $(focus);
}
QLineEdit:disabled, QPlainTextEdit:disabled, QTextEdit:disabled, QAbstractSpinBox:disabled, QComboBox:disabled {
  color: $(disabled);
}
QLineEdit[readOnly="true"], QPlainTextEdit[readOnly="true"], QTextEdit[readOnly="true"] { border-color: $(separator); }
QComboBox::drop-down { border: none; width: 22px; }
QComboBox::down-arrow { image: url($(arrow)); width: 12px; height: 12px; }
QComboBox::down-arrow:disabled { image: url($(arrowDisabled)); }
QComboBox QAbstractItemView {
  background-color: $(menu); color: $(text); border: 1px solid $(border);
  selection-background-color: $(hover); selection-color: $(text); outline: 0px;
}
$(compactEntry)

QAbstractItemView {
  background-color: $(panel); alternate-background-color: $(input); color: $(text); border: none;
  selection-background-color: $(selection); selection-color: $(text); outline: 0px;
}
QAbstractItemView::item { border-radius: $(selectionRadius); }
QAbstractItemView::item:hover { background-color: $(hover); }
QAbstractItemView::item:selected { background-color: $(selection); color: $(text); }
QHeaderView::section {
  background-color: $(header); color: $(dim); border: none; border-bottom: 1px solid $(separator);
  padding: 4px 8px;
}
QTableView { gridline-color: $(separator); }

QTabWidget::pane { border: none; border-top: 1px solid $(separator); }
QTabBar::tab {
  background: transparent; color: $(dim); border: none; border-bottom: 2px solid transparent;
  padding: 7px 14px;
}
QTabBar::tab:hover { background-color: $(hover); }
QTabBar::tab:selected { color: $(text); border-bottom-color: $(primary); }
QTabBar::tab:disabled { color: $(disabled); }

QScrollBar:vertical { background: transparent; width: 10px; margin: 0px; }
QScrollBar:horizontal { background: transparent; height: 10px; margin: 0px; }
QScrollBar::handle { background-color: $(scrollBar); border-radius: 3px; margin: 2px; }
QScrollBar::handle:vertical { min-height: 24px; }
QScrollBar::handle:horizontal { min-width: 24px; }
QScrollBar::handle:hover, QScrollBar::handle:pressed { background-color: $(dim); }
QScrollBar::add-line, QScrollBar::sub-line { width: 0px; height: 0px; border: none; background: none; }
QScrollBar::add-page, QScrollBar::sub-page { background: none; }

QCheckBox, QRadioButton { color: $(text); spacing: 8px; }
QCheckBox:disabled, QRadioButton:disabled { color: $(disabled); }

QSplitter::handle { background-color: $(separator); }
QSplitter::handle:horizontal { width: $(split); }
QSplitter::handle:vertical { height: $(split); }

QProgressBar { background-color: $(input); color: $(text); border: none; border-radius: 3px; text-align: center; }
QProgressBar::chunk { background-color: $(primary); border-radius: 3px; }
)";

// A thin chevron around `c`, `half` wide on either side, pointing the way
// the arrow element says.
void paintChevron(QPainter* painter, QStyle::PrimitiveElement dir, QPointF c, qreal half, QColor colour,
                  qreal width) {
  const qreal a = half, b = half / 2;
  QPointF pts[3];
  switch (dir) {
    case QStyle::PE_IndicatorArrowUp:
      pts[0] = {c.x() - a, c.y() + b}, pts[1] = {c.x(), c.y() - b}, pts[2] = {c.x() + a, c.y() + b};
      break;
    case QStyle::PE_IndicatorArrowLeft:
      pts[0] = {c.x() + b, c.y() - a}, pts[1] = {c.x() - b, c.y()}, pts[2] = {c.x() + b, c.y() + a};
      break;
    case QStyle::PE_IndicatorArrowRight:
      pts[0] = {c.x() - b, c.y() - a}, pts[1] = {c.x() + b, c.y()}, pts[2] = {c.x() - b, c.y() + a};
      break;
    default:
      pts[0] = {c.x() - a, c.y() - b}, pts[1] = {c.x(), c.y() + b}, pts[2] = {c.x() + a, c.y() - b};
      break;
  }
  painter->save();
  painter->setRenderHint(QPainter::Antialiasing);
  painter->setPen(QPen(colour, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  painter->drawPolyline(pts, 3);
  painter->restore();
}

// A resource tree (the layout rcc writes, version 1) holding one file,
// `name`, with `data`: what QResource can register from memory.
QByteArray resourceOf(const QString& name, const QByteArray& data) {
  QByteArray out;
  auto be = [&out](uint32_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out.append(static_cast<char>((v >> (8 * i)) & 0xff));
  };
  constexpr uint32_t kHeader = 20, kEntry = 14;
  const uint32_t tree = kHeader, payload = tree + 2 * kEntry, names = payload + 4 + uint32_t(data.size());
  out.append("qres");
  be(1, 4), be(tree, 4), be(payload, 4), be(names, 4);
  // The root, a folder whose one child is entry 1; then the file, in the
  // neutral locale.
  be(0, 4), be(2, 2), be(1, 4), be(1, 4);
  be(0, 4), be(0, 2), be(QLocale::AnyTerritory, 2), be(QLocale::C, 2), be(0, 4);
  be(uint32_t(data.size()), 4);
  out.append(data);
  be(uint32_t(name.size()), 2), be(qt_hash(name), 4);
  for (QChar ch : name) be(ch.unicode(), 2);
  return out;
}

// The select box's arrow in the given colour, as a picture the style sheet
// names: a style sheet draws a subcontrol it styles only from an image it
// opens by name. The pictures are resources made in memory, one per colour
// and kept for the life of the process, so that no file is ever written
// for them. Drawn at twice the size shown, for high-density screens.
std::string arrowResource(Color c) {
  constexpr const char* kRoot = "/pelwin-theme";
  // Only the GUI thread builds style sheets; never freed, since Qt reads
  // a registered resource where it lies.
  static auto* made = new std::map<std::string, QByteArray>;
  const std::string name = "arrow-" + hexString(c).substr(1) + ".png";
  const std::string path = fmt::format(":{}/{}", kRoot, name);
  if (made->contains(name)) return path;
  QImage img(24, 24, QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::transparent);
  QPainter painter(&img);
  paintChevron(&painter, QStyle::PE_IndicatorArrowDown, QPointF(12, 12), 7, qc(c), 3);
  painter.end();
  QByteArray png;
  QBuffer buf(&png);
  if (!buf.open(QIODevice::WriteOnly) || !img.save(&buf, "PNG")) return {};
  const QByteArray& tree = (*made)[name] = resourceOf(QString::fromStdString(name), png);
  if (!QResource::registerResource(reinterpret_cast<const uchar*>(tree.constData()), kRoot)) {
    made->erase(name);
    return {};
  }
  return path;
}

std::string compactRule(double basePointSize) {
  const char* entry = "[pelwinCompact=\"true\"] QLineEdit, QLineEdit[pelwinCompact=\"true\"]";
  std::string rule = fmt::format("{} {{ padding: {}px;", entry, compactSize("innerPadding", 8));
  if (basePointSize > 0) rule += fmt::format(" font-size: {}pt;", compactSize("text", float(basePointSize)));
  return rule + " }";
}

// Fusion draws from the palette on every platform, where native styles
// ignore much of it. Check boxes, radio buttons and arrows (the select
// box's among them) are drawn here: Fusion outlines them with a darker
// window colour, which vanishes on the dark background, and a style sheet
// cannot draw a check mark or an arrow without pictures.
class PelwinStyle : public QProxyStyle {
 public:
  PelwinStyle() : QProxyStyle(QStyleFactory::create("Fusion")) {}

  void drawPrimitive(PrimitiveElement pe, const QStyleOption* opt, QPainter* painter,
                     const QWidget* w) const override {
    if (pe >= PE_IndicatorArrowDown && pe <= PE_IndicatorArrowUp) return drawArrow(pe, opt, painter);
    const bool check = pe == PE_IndicatorCheckBox || pe == PE_IndicatorItemViewItemCheck;
    if (!check && pe != PE_IndicatorRadioButton) return QProxyStyle::drawPrimitive(pe, opt, painter, w);
    const Palette& p = pal();
    const bool enabled = opt->state & State_Enabled;
    const bool on = opt->state & (State_On | State_NoChange);
    const bool lit = enabled && (opt->state & (State_MouseOver | State_HasFocus));
    QRectF r = QRectF(opt->rect).adjusted(0.5, 0.5, -0.5, -0.5);
    const qreal side = std::min(r.width(), r.height());
    r = QRectF(r.center().x() - side / 2, r.center().y() - side / 2, side, side);
    QColor fill = qc(on && enabled ? p.accent : enabled ? p.panel2 : p.panel3);
    QColor edge = qc(on && enabled ? p.accent : lit ? p.accent : enabled ? p.borderStrong : p.border);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(QPen(edge, 1));
    if (check) {
      painter->setBrush(fill);
      painter->drawRoundedRect(r, 3, 3);
      if (on) {
        QPen mark(qc(enabled ? foregroundOnPrimary(lightVariant()) : p.faint), side / 8, Qt::SolidLine, Qt::RoundCap,
                  Qt::RoundJoin);
        painter->setPen(mark);
        if (opt->state & State_NoChange) {
          painter->drawLine(QPointF(r.left() + side * 0.28, r.center().y()), QPointF(r.right() - side * 0.28, r.center().y()));
        } else {
          QPainterPath tick;
          tick.moveTo(r.left() + side * 0.25, r.top() + side * 0.52);
          tick.lineTo(r.left() + side * 0.43, r.top() + side * 0.70);
          tick.lineTo(r.left() + side * 0.76, r.top() + side * 0.32);
          painter->drawPath(tick);
        }
      }
    } else {
      painter->setBrush(qc(enabled ? p.panel2 : p.panel3));
      painter->drawEllipse(r);
      if (on) {
        painter->setPen(Qt::NoPen);
        painter->setBrush(qc(enabled ? p.accent : p.faint));
        painter->drawEllipse(r.center(), side * 0.27, side * 0.27);
      }
    }
    painter->restore();
  }

 private:
  // Arrows in the secondary text colour, centred in the rectangle.
  static void drawArrow(PrimitiveElement pe, const QStyleOption* opt, QPainter* painter) {
    paintChevron(painter, pe, QRectF(opt->rect).center(), 3.5, qc(opt->state & State_Enabled ? pal().dim : pal().faint),
                 1.5);
  }
};

class ThemeWatcher : public QObject {
 public:
  ThemeWatcher(QObject* parent, std::function<void()> onChange) : QObject(parent), onChange_(std::move(onChange)) {}

  bool eventFilter(QObject* o, QEvent* e) override {
    if (ownChange == 0 && (e->type() == QEvent::ThemeChange ||
                           (o == QCoreApplication::instance() && e->type() == QEvent::ApplicationPaletteChange))) {
      schedule();
    }
    return false;
  }

 private:
  void schedule() {
    if (queued_) return;
    queued_ = true;
    post([this] {
      queued_ = false;
      syncVariant();
      installTheme();
      if (onChange_) onChange_();
    });
  }

  std::function<void()> onChange_;
  bool queued_ = false;
};

}  // namespace

QPalette qtPalette(const Palette& p, bool light) {
  QPalette q;
  auto set = [&](QPalette::ColorRole r, Color c) { q.setColor(QPalette::All, r, qc(c)); };
  set(QPalette::Window, p.bg);
  set(QPalette::WindowText, p.text);
  set(QPalette::Base, p.panel2);
  set(QPalette::AlternateBase, p.panel2);
  set(QPalette::ToolTipBase, p.panel3);
  set(QPalette::ToolTipText, p.text);
  set(QPalette::PlaceholderText, p.dim);
  set(QPalette::Text, p.text);
  set(QPalette::Button, p.panel2);
  set(QPalette::ButtonText, p.text);
  set(QPalette::BrightText, foregroundOnPrimary(light));
  set(QPalette::Light, p.panel3);
  set(QPalette::Midlight, p.panel2);
  set(QPalette::Mid, p.border);
  set(QPalette::Dark, p.borderStrong);
  set(QPalette::Shadow, shadowColor(light));
  set(QPalette::Highlight, p.accentWeak);
  set(QPalette::HighlightedText, p.text);
  set(QPalette::Link, p.info);
  set(QPalette::LinkVisited, p.info);
  for (QPalette::ColorRole r : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText, QPalette::PlaceholderText}) {
    q.setColor(QPalette::Disabled, r, qc(p.faint));
  }
  return q;
}

QString styleSheet(const Palette& p, bool light, double basePointSize) {
  const std::pair<const char*, std::string> values[] = {
      {"overlay", css(p.panel)},
      {"menu", css(p.panel)},
      {"panel3", css(p.panel3)},
      {"panel", css(p.panel)},
      {"button", css(p.panel2)},
      {"input", css(p.panel2)},
      {"header", css(p.panel2)},
      {"hover", css(p.panel3)},
      {"pressed", css(p.panel3)},
      {"border", css(p.border)},
      {"separator", css(p.border)},
      {"inputBorder", css(p.borderStrong)},
      {"text", css(p.text)},
      {"dim", css(p.dim)},
      {"disabled", css(p.faint)},
      {"primary", css(p.accent)},
      {"focus", css(p.accent)},
      {"selection", css(p.accentWeak)},
      {"onPrimary", css(foregroundOnPrimary(light))},
      {"scrollBar", css(tint(p.dim, 0x99))},
      {"inputRadius", px(themeSize("inputRadius", 4))},
      {"selectionRadius", px(themeSize("selectionRadius", 4))},
      {"split", px(themeSize("split", 6))},
      {"innerPadding", px(8)},
      {"compactEntry", compactRule(basePointSize)},
      {"arrow", arrowResource(p.dim)},
      {"arrowDisabled", arrowResource(p.faint)},
  };
  std::string sheet = kSheet;
  for (const auto& [name, value] : values) {
    const std::string token = fmt::format("$({})", name);
    for (size_t at = sheet.find(token); at != std::string::npos; at = sheet.find(token, at + value.size())) {
      sheet.replace(at, token.size(), value);
    }
  }
  return QString::fromStdString(sheet);
}

bool systemPrefersLight() {
  OwnChange own;
  // An application palette of ours hides the platform's; setting an empty
  // one brings the platform's back for the moment of the reading.
  const QPalette installed = QGuiApplication::palette();
  const bool overridden = installed.resolveMask() != 0;
  if (overridden) QApplication::setPalette(QPalette());
  const QColor window = QGuiApplication::palette().color(QPalette::Active, QPalette::Window);
  if (overridden) QApplication::setPalette(installed);
  return window.lightnessF() >= 0.5;
}

bool syncVariant() {
  // A pinned mode decides alone, so the system is only asked when followed.
  const bool light = CurrentThemeMode() == ThemeMode::System ? systemPrefersLight() : pinned(false);
  const bool changed = light != lightVariant();
  setLightVariant(light);
  return changed;
}

void installTheme() {
  OwnChange own;
  static bool styled = false;
  if (!styled) {
    QApplication::setStyle(new PelwinStyle);
    styled = true;
  }
  const bool light = lightVariant();
  const Palette& p = pal();
  QApplication::setPalette(qtPalette(p, light));
  qApp->setStyleSheet(styleSheet(p, light, QApplication::font().pointSizeF()));
}

void watchSystemTheme(std::function<void()> onChange) {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) return;
  app->installEventFilter(new ThemeWatcher(app, std::move(onChange)));
}

void compactTheme(QWidget* w) {
  w->setProperty("pelwinCompact", true);
  // Property selectors are matched when a widget is polished.
  w->style()->unpolish(w);
  w->style()->polish(w);
  for (QLineEdit* e : w->findChildren<QLineEdit*>()) {
    e->style()->unpolish(e);
    e->style()->polish(e);
  }
}

}  // namespace pelwin::ui
