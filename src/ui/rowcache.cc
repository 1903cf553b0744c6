#include "ui/rowcache.h"

#include <QHashFunctions>

#include <functional>
#include <string>

namespace pelwin::ui {
namespace {

// Whether one of the rectangles of `region` holds all of `rect`.
bool covers(const QRegion& region, const QRect& rect) {
  for (const QRect& part : region) {
    if (part.contains(rect)) return true;
  }
  return false;
}

size_t colorKey(const Color& c) {
  return (size_t{c.r} << 24) | (size_t{c.g} << 16) | (size_t{c.b} << 8) | size_t{c.a};
}

// How many remembered looks make the note of rows seen once start afresh:
// it only tells a second painting from a first.
constexpr size_t kMaxSeen = 4096;

}  // namespace

void ShownRows::painting(const QRegion* region, const QRect& inSight) {
  region_ = region;
  inSight_ = inSight;
}

void ShownRows::painted(int row, const QRect& rect, const RowLook& look) {
  // The view paints every row that meets the bounding box of what it
  // paints: a row outside the region keeps its pixels. Of a row painted in
  // part, the rest shows what it showed before; a row cut by an edge shows
  // only its part in sight.
  const QRect seen = rect & inSight_;
  if (region_ && !region_->intersects(seen)) return;
  if (!region_ || !covers(*region_, seen)) {
    rows_.erase(row);
    return;
  }
  rows_.insert_or_assign(row, Entry{rect, look});
}

void ShownRows::keepOnly(int first, int last) {
  std::erase_if(rows_, [&](const auto& kv) { return kv.first < first || kv.first > last; });
}

bool ShownRows::shows(int row, const QRect& rect, const RowLook& look) const {
  auto it = rows_.find(row);
  return it != rows_.end() && it->second.rect == rect && it->second.look == look;
}

size_t RowImages::hashOf(const Key& k) {
  size_t h = std::hash<int>{}(k.state) ^ (std::hash<int>{}(k.size.width()) << 1) ^
             (std::hash<int>{}(k.size.height()) << 2) ^ (std::hash<double>{}(k.ratio) << 3) ^
             (std::hash<int>{}(k.direction) << 4);
  auto mix = [&h](size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
  auto text = [&](const shownText& t) {
    mix(std::hash<std::string>{}(t.text));
    mix(colorKey(t.color));
  };
  const rowItem& i = k.look.item;
  mix(i.flowLayer);
  mix(i.stripe ? colorKey(*i.stripe) + 1 : 0);
  mix(i.dot ? colorKey(*i.dot) + 1 : 0);
  mix(colorKey(i.ring));
  for (const shownText* t : {&i.method, &i.status, &i.time, &i.host, &i.path, &i.left, &i.suffix, &i.right}) text(*t);
  mix(i.textDot ? colorKey(*i.textDot) + 1 : 0);
  mix(i.rightWhole);
  mix(std::hash<const Palette*>{}(k.look.palette));
  mix(qHash(k.look.font));
  return h;
}

const QPixmap* RowImages::find(const Key& k, size_t hash) {
  auto it = images_.find(hash);
  if (it == images_.end() || !(it->second.k == k)) return nullptr;
  it->second.used = ++clock_;
  return &it->second.image;
}

bool RowImages::again(size_t hash) {
  if (seen_.size() > kMaxSeen) seen_.clear();
  return !seen_.insert(hash).second;
}

void RowImages::keep(Key k, size_t hash, QPixmap image, size_t room) {
  while (images_.size() >= room && !images_.empty()) {
    auto oldest = images_.begin();
    for (auto it = images_.begin(); it != images_.end(); ++it) {
      if (it->second.used < oldest->second.used) oldest = it;
    }
    images_.erase(oldest);
  }
  images_.insert_or_assign(hash, Slot{std::move(k), std::move(image), ++clock_});
}

}  // namespace pelwin::ui
