#include "ui/serverframes.h"

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QRegion>
#include <QWidget>
#include <QWindow>

// PELWIN_SERVER_FRAMES comes from the build, which defines it where it
// found and links XCB.
#ifdef PELWIN_SERVER_FRAMES
#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>
#endif

namespace pelwin::ui {

#ifdef PELWIN_SERVER_FRAMES
namespace {

xcb_connection_t* xConnection() {
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  return x11 ? x11->connection() : nullptr;
}

// Whether the window's pixels are laid out as the toolkit's 32-bit images
// are: 32 bits a pixel in 32-bit little-endian words, rows padded to 32
// bits, red, green and blue in the usual bytes.
bool layoutLikeImages(xcb_connection_t* c, xcb_window_t window, uint8_t depth) {
  const xcb_setup_t* setup = xcb_get_setup(c);
  if (setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST) return false;
  bool format = false;
  for (auto f = xcb_setup_pixmap_formats_iterator(setup); f.rem > 0; xcb_format_next(&f)) {
    if (f.data->depth == depth) format = f.data->bits_per_pixel == 32 && f.data->scanline_pad == 32;
  }
  if (!format) return false;
  xcb_get_window_attributes_reply_t* a =
      xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr);
  if (!a) return false;
  const xcb_visualid_t visual = a->visual;
  free(a);
  for (auto sc = xcb_setup_roots_iterator(setup); sc.rem > 0; xcb_screen_next(&sc)) {
    for (auto d = xcb_screen_allowed_depths_iterator(sc.data); d.rem > 0; xcb_depth_next(&d)) {
      for (auto v = xcb_depth_visuals_iterator(d.data); v.rem > 0; xcb_visualtype_next(&v)) {
        if (v.data->visual_id != visual) continue;
        return v.data->red_mask == 0xff0000 && v.data->green_mask == 0xff00 && v.data->blue_mask == 0xff;
      }
    }
  }
  return false;
}

}  // namespace
#endif

serverFrames::serverFrames(QWidget* owner) : owner_(owner) {}

serverFrames::~serverFrames() { clear(); }

void serverFrames::clear() {
#ifdef PELWIN_SERVER_FRAMES
  xcb_connection_t* c = xConnection();
  if (c) {
    for (const auto& [key, pix] : pixmaps_) xcb_free_pixmap(c, pix);
    if (gc_ != 0) xcb_free_gc(c, gc_);
  }
#endif
  pixmaps_.clear();
  gc_ = 0;
  drawable_ = 0;
  depth_ = 0;
}

bool serverFrames::show(uint32_t key, const QRect& rect) {
#ifdef PELWIN_SERVER_FRAMES
  xcb_connection_t* c = xConnection();
  if (!c || rect.isEmpty() || !owner_->isVisible()) return false;
  QWidget* top = owner_->window();
  QWindow* handle = top->windowHandle();
  // Pixels of the window's own scale only; a scaled window repaints.
  if (!handle || !handle->isExposed() || top->devicePixelRatioF() != 1.0) return false;
  // A copy on the server draws over whatever the toolkit shows above the
  // rect inside the window (a tooltip, a sibling): then the toolkit paints.
  if (owner_->visibleRegion().intersected(rect) != QRegion(rect)) return false;
  const QPoint at = owner_->mapTo(top, rect.topLeft());
  const auto window = static_cast<xcb_window_t>(top->winId());
  if (at != at_ || rect.size() != size_ || window != drawable_) {
    clear();
    at_ = at;
    size_ = rect.size();
    drawable_ = window;
  }
  if (depth_ == 0) {
    // Once per place: the window's depth and visual say how its pixels are
    // laid out. Only the usual 24 and 32 bits in 32-bit little-endian words
    // are kept; any other layout (or no answer) marks the place as one the
    // toolkit paints, without asking again.
    xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr);
    depth_ = g ? g->depth : 1;
    free(g);
    if (depth_ != 1 && !layoutLikeImages(c, window, depth_)) depth_ = 1;
    // A copy from a whole pixmap exposes nothing; without this the server
    // answers each with an event that wakes the window once more.
    gc_ = xcb_generate_id(c);
    const uint32_t noExposures = 0;
    xcb_create_gc(c, gc_, window, XCB_GC_GRAPHICS_EXPOSURES, &noExposures);
  }
  if (depth_ != 24 && depth_ != 32) return false;
  auto it = pixmaps_.find(key);
  if (it == pixmaps_.end()) {
    // The window as it draws the rect now, parents' background and all.
    const QImage img = top->grab(QRect(at, rect.size()))
                           .toImage()
                           .convertToFormat(depth_ == 32 ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
    if (img.size() != rect.size()) return false;
    const xcb_pixmap_t pix = xcb_generate_id(c);
    xcb_create_pixmap(c, depth_, pix, window, static_cast<uint16_t>(img.width()), static_cast<uint16_t>(img.height()));
    xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, pix, gc_, static_cast<uint16_t>(img.width()),
                  static_cast<uint16_t>(img.height()), 0, 0, 0, depth_, static_cast<uint32_t>(img.sizeInBytes()),
                  img.constBits());
    it = pixmaps_.emplace(key, pix).first;
  }
  xcb_copy_area(c, it->second, window, gc_, 0, 0, static_cast<int16_t>(at.x()), static_cast<int16_t>(at.y()),
                static_cast<uint16_t>(rect.width()), static_cast<uint16_t>(rect.height()));
  xcb_flush(c);
  return true;
#else
  (void)key;
  (void)rect;
  return false;
#endif
}

}  // namespace pelwin::ui
