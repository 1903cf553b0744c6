#include "ui/theme.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSplitter>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "ui/post.h"

namespace pelwin::ui {
namespace theme_test {

QColor qc(Color c) { return QColor(c.r, c.g, c.b, c.a); }

// Installs the theme pinned to a variant, as the window does when the
// settings name one.
void pin(const char* mode) {
  SetThemeMode(mode);
  syncVariant();
  installTheme();
}

// A sample of Qt's ready-made widgets as the window uses them.
struct Gallery {
  QWidget root;
  QPushButton* button;
  QPushButton* primary;
  QLineEdit* entry;
  QLineEdit* compact;
  QListWidget* list;

  Gallery() {
    root.resize(640, 420);
    auto* v = new QVBoxLayout(&root);
    auto* row = new QHBoxLayout;
    button = new QPushButton("Cancel");
    primary = new QPushButton("Save");
    primary->setDefault(true);
    auto* off = new QPushButton("Disabled");
    off->setEnabled(false);
    row->addWidget(button);
    row->addWidget(primary);
    row->addWidget(off);
    auto* check = new QCheckBox("group by session");
    check->setChecked(true);
    row->addWidget(check);
    row->addWidget(new QRadioButton("HAR"));
    auto* combo = new QComboBox;
    combo->addItems({"system", "light", "dark"});
    row->addWidget(combo);
    v->addLayout(row);
    auto* entries = new QHBoxLayout;
    entry = new QLineEdit;
    entry->setPlaceholderText("Filter: host:api status:>=400 -method:get");
    compact = new QLineEdit;
    compact->setPlaceholderText("compact filter entry");
    compactTheme(compact);
    entries->addWidget(entry);
    entries->addWidget(compact);
    v->addLayout(entries);
    auto* split = new QSplitter;
    auto* tabs = new QTabWidget;
    list = new QListWidget;
    for (int i = 1; i <= 40; ++i) list->addItem(QString("GET https://example.org/item/%1").arg(i));
    list->setCurrentRow(2);
    tabs->addTab(list, "Flows");
    tabs->addTab(new QLabel("issues"), "Diagnostics");
    tabs->addTab(new QLabel("hosts"), "Hosts");
    split->addWidget(tabs);
    auto* table = new QTableWidget(12, 3);
    table->setHorizontalHeaderLabels({"HOST", "FLOWS", "ERRORS"});
    auto* text = new QPlainTextEdit;
    text->setPlainText(QString("{\n  \"key\": \"value\"\n}\n").repeated(20));
    auto* right = new QSplitter(Qt::Vertical);
    right->addWidget(table);
    right->addWidget(text);
    split->addWidget(right);
    v->addWidget(split, 1);
    root.show();
    QApplication::processEvents();
  }

  // Writes the gallery where PELWIN_RENDER_DIR says, so the look can be
  // judged by eye.
  void save(const char* name) {
    QString dir = qEnvironmentVariable("PELWIN_RENDER_DIR");
    if (dir.isEmpty()) return;
    QDir().mkpath(dir);
    root.grab().save(dir + "/" + name + ".png");
    QMenu menu;
    menu.addAction("Open session…");
    menu.addAction("Save session…");
    menu.addSeparator();
    menu.addAction("Settings…")->setEnabled(false);
    menu.ensurePolished();
    menu.adjustSize();
    menu.grab().save(dir + "/" + name + "-menu.png");
  }
};

// Painting runs through Qt's thread pool (image conversion, backing-store
// composition), which is not built with the thread checker: under it every
// handover inside Qt reads as a race. The theme is GUI-thread code; these
// tests run in the other builds.
class Theme : public ::testing::Test {
 protected:
  void SetUp() override {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "Qt's painting threads are invisible to the thread checker";
#endif
  }
};

// A pixel below the middle of what the widget paints, clear of its text.
QColor centre(QWidget* w) {
  QImage img(w->size(), QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::transparent);
  w->render(&img);
  return img.pixelColor(img.width() / 2, img.height() / 2 + img.height() / 4);
}

TEST_F(Theme, SwitchingVariantRepaintsQtWidgets) {
  Gallery g;
  pin("light");
  EXPECT_TRUE(lightVariant());
  QPalette app = QApplication::palette();
  EXPECT_EQ(app.color(QPalette::Window), qc(kLightPalette.bg));
  EXPECT_EQ(app.color(QPalette::Base), qc(kLightPalette.panel2));
  EXPECT_EQ(app.color(QPalette::Text), qc(kLightPalette.text));
  EXPECT_EQ(app.color(QPalette::Highlight), qc(kLightPalette.accentWeak));
  EXPECT_EQ(app.color(QPalette::Disabled, QPalette::Text), qc(kLightPalette.faint));
  QApplication::processEvents();
  EXPECT_EQ(centre(g.button), qc(kLightPalette.panel2));
  EXPECT_EQ(centre(g.primary), qc(kLightPalette.accent));
  g.save("theme-light");

  pin("dark");
  EXPECT_FALSE(lightVariant());
  app = QApplication::palette();
  EXPECT_EQ(app.color(QPalette::Window), qc(kDarkPalette.bg));
  EXPECT_EQ(app.color(QPalette::WindowText), qc(kDarkPalette.text));
  EXPECT_EQ(app.color(QPalette::PlaceholderText), qc(kDarkPalette.dim));
  EXPECT_EQ(app.color(QPalette::Link), qc(kDarkPalette.info));
  EXPECT_EQ(g.entry->palette().color(QPalette::Base), qc(kDarkPalette.panel2));
  QApplication::processEvents();
  EXPECT_EQ(centre(g.button), qc(kDarkPalette.panel2));
  EXPECT_EQ(centre(g.primary), qc(kDarkPalette.accent));
  g.save("theme-dark");
}

// The select box's arrow is drawn in the variant's dim colour from a
// picture the style sheet names, and the pictures it names are the
// program's own resources: no file is written for them.
TEST_F(Theme, TheSelectBoxArrowNeedsNoFile) {
  for (const char* mode : {"light", "dark"}) {
    SCOPED_TRACE(mode);
    pin(mode);
    const QString sheet = qApp->styleSheet();
    int urls = 0;
    for (qsizetype at = sheet.indexOf("url("); at >= 0; at = sheet.indexOf("url(", at + 1), ++urls) {
      const QString name = sheet.mid(at + 4, sheet.indexOf(')', at) - at - 4);
      EXPECT_TRUE(name.startsWith(":/")) << name.toStdString();
      EXPECT_FALSE(QImage(name).isNull()) << name.toStdString();
    }
    EXPECT_EQ(urls, 2);
    QComboBox combo;
    combo.addItems({"system", "light", "dark"});
    combo.resize(160, 32);
    combo.show();
    QApplication::processEvents();
    QImage img(combo.size(), QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    combo.render(&img);
    const QColor dim = qc(lightVariant() ? kLightPalette.dim : kDarkPalette.dim);
    int near = 0;
    for (int y = 0; y < img.height(); ++y) {
      for (int x = img.width() - 22; x < img.width(); ++x) {
        const QColor c = img.pixelColor(x, y);
        if (std::abs(c.red() - dim.red()) + std::abs(c.green() - dim.green()) + std::abs(c.blue() - dim.blue()) < 40) {
          ++near;
        }
      }
    }
    EXPECT_GE(near, 6);
  }
}

TEST_F(Theme, CompactEntryIsTighterAndSmaller) {
  pin("light");
  Gallery g;
  EXPECT_DOUBLE_EQ(g.compact->font().pointSizeF(), QApplication::font().pointSizeF() - 1);
  EXPECT_DOUBLE_EQ(g.entry->font().pointSizeF(), QApplication::font().pointSizeF());
  // Two paddings of 6 instead of 8, and a smaller line.
  EXPECT_LT(g.compact->sizeHint().height(), g.entry->sizeHint().height() - 3);
}

// The offscreen platform's own palette is light: following the system gives
// the light variant whatever palette the application shows at the time, and
// reading it leaves the installed palette alone.
TEST_F(Theme, SystemModeReadsThePlatformPalette) {
  pin("dark");
  SetThemeMode("system");
  EXPECT_TRUE(systemPrefersLight());
  EXPECT_EQ(QApplication::palette().color(QPalette::Window), qc(kDarkPalette.bg));
  EXPECT_TRUE(syncVariant());
  EXPECT_FALSE(syncVariant());
  installTheme();
  EXPECT_EQ(QApplication::palette().color(QPalette::Window), qc(kLightPalette.bg));
}

// A change of the system's theme reaches the window as one queued sync and
// refresh, however many windows are told; the theme's own installation does
// not count as a change.
TEST_F(Theme, SystemChangeQueuesOneSyncAndRefresh) {
  pin("light");
  // The watcher stays for the life of the application.
  auto count = std::make_shared<int>(0);
  watchSystemTheme([count] { ++*count; });
  const int& refreshes = *count;
  QWidget a, b;
  a.show();
  b.show();
  SetThemeMode("dark");  // what the variant will come out as at the sync
  QEvent change(QEvent::ThemeChange);
  QApplication::sendEvent(&a, &change);
  QApplication::sendEvent(&b, &change);
  EXPECT_EQ(refreshes, 0);
  ASSERT_TRUE(drainPosted());
  EXPECT_EQ(refreshes, 1);
  EXPECT_FALSE(lightVariant());
  EXPECT_EQ(QApplication::palette().color(QPalette::Window), qc(kDarkPalette.bg));
  QApplication::processEvents();
  ASSERT_TRUE(drainPosted());
  EXPECT_EQ(refreshes, 1);
}

}  // namespace
}  // namespace pelwin::ui
