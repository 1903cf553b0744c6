#include "ui/statusbar.h"

#include <fmt/format.h>

#include "ui/chrome.h"
#include "ui/model/model.h"
#include "ui/model/texts.h"

namespace pelwin::ui {

namespace {


// A glyph and its count, five units apart.
QWidget* countBox(canvasText* glyph, canvasText* count) { return hbox({glyph, count}, 5); }

}  // namespace

statusBar::statusBar(const Model& model, std::function<void()> onHostsTap) {
  const Palette& p = pal();
  left_ = smallText("", p.dim, true);
  right_ = newHeadCell("", Qt::AlignRight, std::move(onHostsTap));
  right_->setTextFont(uiFont(captionPointSize(), true));
  errGlyph_ = smallText(QString::fromUtf8("\u26D4"), p.dim, true);
  errCount_ = smallText("", p.dim, true);
  warnGlyph_ = smallText(QString::fromUtf8("\u26A0"), p.dim, true);
  warnCount_ = smallText("", p.dim, true);
  msg_ = new canvasText("", p.dim, uiFont(captionPointSize(), false));
  msg_->setElide(true);
  line_ = newRule(&Palette::border);

  QWidget* row =
      padded(hbox({left_, countBox(errGlyph_, errCount_), countBox(warnGlyph_, warnCount_), {msg_, 1}, right_}, 12), 0,
             0, 14, 14);
  QWidget* whole = vbox({line_, {row, 1}});
  surf_ = newSurface(whole, palFill(&Palette::panel2));
  surf_->setFixedHeight(26);
  refresh(model);
}

void statusBar::refresh(const Model& model) {
  const Palette& p = pal();
  left_->setText(qs(fmt::format("{} \u00B7 {} \u00B7 {}", plural(model.FlowCount(), "flow"), model.ProxyAddr(),
                                humanBytes(model.Bytes()))));
  left_->setColor(p.dim);
  const int errors = model.ErrorCount();
  const Color ec = errors != 0 ? p.err : p.faint;
  errGlyph_->setColor(ec);
  errCount_->setText(QString::number(errors));
  errCount_->setColor(ec);
  const int warnings = model.WarnCount();
  const Color wc = warnings != 0 ? p.warn : p.faint;
  warnGlyph_->setColor(wc);
  warnCount_->setText(QString::number(warnings));
  warnCount_->setColor(wc);
  right_->setText(qs(plural(model.SessionCount(), "session") + " \u00B7 " + plural(model.HostCount(), "host")));
  right_->setColor(p.dim);
  msg_->setText(qs(model.StatusMsg()));
  msg_->setColor(p.dim);
  line_->restyle();
  surf_->restyle();
}

}  // namespace pelwin::ui
