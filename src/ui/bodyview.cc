#include "ui/bodyview.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>
#include <QtGlobal>

#include <png.h>

#include <algorithm>

#include "ui/chrome.h"
#include "ui/draw.h"
#include "ui/model/fit.h"
#include "ui/model/texts.h"
#include "ui/model/views.h"

namespace pelwin::ui {
namespace {

// A decoded picture at its own size in pixels. It is not stretched to the
// pane's width, which would distort it.
class imageView : public QWidget {
 public:
  explicit imageView(QImage img) : img_(std::move(img)) {
    setObjectName("picture");
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  }
  const QImage& image() const { return img_; }
  QSize sizeHint() const override { return img_.size(); }
  QSize minimumSizeHint() const override { return img_.size(); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.drawImage(QRect(QPoint(0, 0), img_.size()), img_);
  }

 private:
  QImage img_;
};

// PNG through libpng's simplified reader, which keeps its errors in the
// image it reads: the toolkit's own PNG reader leaves libpng's errors to
// libpng, which prints them on standard error.
QImage decodePNG(std::string_view body) {
  png_image im{};
  im.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&im, body.data(), body.size())) {
    png_image_free(&im);
    return {};
  }
  im.format = PNG_FORMAT_RGBA;
  QImage img(static_cast<int>(im.width), static_cast<int>(im.height), QImage::Format_RGBA8888);
  if (img.isNull() || img.bytesPerLine() != static_cast<qsizetype>(PNG_IMAGE_ROW_STRIDE(im)) ||
      !png_image_finish_read(&im, nullptr, img.bits(), static_cast<png_int_32>(PNG_IMAGE_ROW_STRIDE(im)), nullptr)) {
    png_image_free(&im);
    return {};
  }
  return img;
}

// While a picture is decoded, the image readers' messages (a truncated
// JPEG, say) go nowhere; every other message goes where it went before.
QtMessageHandler outerHandler = nullptr;

void quietImageIO(QtMsgType type, const QMessageLogContext& ctx, const QString& msg) {
  if (ctx.category && std::string_view(ctx.category).starts_with("qt.gui.imageio")) return;
  outerHandler(type, ctx, msg);
}

struct imageIOMuted {
  imageIOMuted() { outerHandler = qInstallMessageHandler(quietImageIO); }
  ~imageIOMuted() { qInstallMessageHandler(outerHandler); }
};

QImage decodePicture(std::string_view body) {
  if (body.starts_with("\x89PNG")) return decodePNG(body);
  imageIOMuted quiet;
  return QImage::fromData(QByteArray::fromRawData(body.data(), static_cast<qsizetype>(body.size())));
}

}  // namespace

wrapText* dimText(const QString& text, double points) {
  return new wrapText(text, uiFont(points > 0 ? points : textPointSize(), false), pal().dim, wrapText::Words, false);
}

QLabel* selText(const QString& text) {
  auto* l = new QLabel;
  l->setTextFormat(Qt::PlainText);
  l->setText(text);
  l->setFont(monoFont());
  l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  l->setTextInteractionFlags(Qt::TextSelectableByMouse);
  l->setCursor(Qt::IBeamCursor);
  return l;
}

monoView* monoBlock(std::string text) { return new monoView(textDoc(std::move(text)), monoView::Whole); }

QWidget* bodyWidget(const capture::Message& m, bool hexOn) {
  if (m.Body.empty()) return dimText("(empty)");
  std::string_view kind = hexOn ? kBodyHex : bodyKind(m.Header.first("Content-Type"), m.Body);
  if (kind == kBodyImage) {
    QImage img = decodePicture(m.Body);
    if (!img.isNull()) return new imageView(std::move(img));
    kind = kBodyHex;
  }
  return monoBlock(bodyViewKind(kind, m.Body, m.BodyTruncated).text);
}

QWidget* bodyTab(const capture::Flow& flow, bool hexOn, std::function<void(bool)> onHex) {
  auto* w = new QWidget;
  auto* v = new QVBoxLayout(w);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(6);
  auto* hex = new QCheckBox("Hex");
  hex->setChecked(hexOn);
  QObject::connect(hex, &QCheckBox::toggled, hex, [onHex = std::move(onHex)](bool on) {
    if (onHex) onHex(on);
  });
  v->addWidget(hex, 0, Qt::AlignLeft);
  const std::pair<const char*, const capture::Message*> sides[] = {{"Request body", &flow.Req},
                                                                   {"Response body", &flow.Resp}};
  for (const auto& [title, m] : sides) {
    const std::string label = std::string(title) + " \u00B7 " + humanBytes(static_cast<int64_t>(m->Body.size()));
    v->addWidget(sectLabel(qs(label)));
    v->addWidget(bodyWidget(*m, hexOn), 0, Qt::AlignLeft);
  }
  return w;
}

QWidget* queryContent(const std::optional<base::Url>& url) {
  const std::vector<kvPair> rows = queryRows(url);
  if (rows.empty()) return dimText("(no query parameters)");
  auto* w = new QWidget;
  auto* g = new QGridLayout(w);
  g->setContentsMargins(0, 0, 0, 0);
  g->setHorizontalSpacing(16);
  g->setVerticalSpacing(4);
  const size_t shown = std::min(rows.size(), kTableRows);
  for (size_t r = 0; r < shown; ++r) {
    g->addWidget(selText(qs(elideEnd(rows[r].first, kCellChars))), static_cast<int>(r), 0);
    g->addWidget(selText(qs(elideEnd(rows[r].second, kCellChars))), static_cast<int>(r), 1);
  }
  if (shown < rows.size()) {
    g->addWidget(dimText(qs(moreRows(rows.size() - shown))), static_cast<int>(shown), 0, 1, 2);
  }
  g->setColumnStretch(1, 1);
  return w;
}

monoView* rawView(const capture::FlowPtr& flow) {
  return new monoView(textDoc(rawParts(*flow), flow), monoView::Scrolling);
}

}  // namespace pelwin::ui
