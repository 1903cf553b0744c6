// A host and a path side by side in monospace, refitted to the cell's width
// on every layout pass: a fit function turns the width, as a budget of
// characters as wide as "0", into the two texts shown. Never wrapped, never
// clipped.
#pragma once

#include <QString>

#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "ui/chrome.h"

namespace pelwin::ui {

using fitFunc = std::function<std::pair<std::string, std::string>(std::string_view host, std::string_view path,
                                                                  int budget)>;

class resourceCell : public boxWidget {
 public:
  resourceCell(fitFunc fit, double pointSize);

  // The full texts; the host is drawn in faint, the path in the text colour.
  void set(std::string host, std::string path);
  // Back to faint and text in the palette in force.
  void restyle() override;
  // A colour of its own for one part, until the next set or restyle.
  void setHostColor(Color c);
  void setPathColor(Color c);

  const std::string& host() const { return host_; }
  const std::string& path() const { return path_; }
  Color hostColor() const { return hostColor_; }
  Color pathColor() const { return pathColor_; }
  // What the cell shows at its current width; the full texts before it has
  // a width.
  QString shownHost() const { return shownHost_; }
  QString shownPath() const { return shownPath_; }
  std::pair<std::string, std::string> shown() const { return {shownHost_.toStdString(), shownPath_.toStdString()}; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* e) override;
  void paintEvent(QPaintEvent* e) override;

 private:
  void refit();

  fitFunc fit_;
  std::string host_, path_;
  QString shownHost_, shownPath_;
  Color hostColor_, pathColor_;
};

resourceCell* newResourceCell(fitFunc fit, double pointSize);

}  // namespace pelwin::ui
