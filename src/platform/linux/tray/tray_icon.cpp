/*
 * Turns the embedded PNG into ARGB bytes and derives the pictures for the other looks from them.
 * decode_tray_icon does the reading and the reordering; tray_icon_for_look then works on a copy,
 * so the decoded original can be used again for each change of look.
 */
#include "platform/linux/tray/tray_icon.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <cmath>
#include <span>

#include "util/embedded_file.h"

namespace tamboro {

// icons/tray-32.png (src/platform/linux/CMakeLists.txt).
std::span<const EmbeddedFile> tray_icon_files();

// Takes the first embedded file, so the list must hold at least one.
std::string_view tray_icon_png() {
  return tray_icon_files().front().bytes;
}

Result<TrayPixmap> decode_tray_icon(std::string_view png) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  GError* error = nullptr;
  const bool read = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()),
                                            png.size(), &error) &&
                    gdk_pixbuf_loader_close(loader, &error);
  GdkPixbuf* pixbuf = read ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  if (!pixbuf) {
    // A failed write skips the close in the condition above, and a loader must be closed before
    // its last reference goes. Closing one that is already closed does nothing.
    if (!read) gdk_pixbuf_loader_close(loader, nullptr);
    std::string reason = error ? error->message : "no picture";
    if (error) g_error_free(error);
    g_object_unref(loader);
    return fail("failed to load tray icon: " + reason);
  }

  TrayPixmap pixmap;
  pixmap.width = gdk_pixbuf_get_width(pixbuf);
  pixmap.height = gdk_pixbuf_get_height(pixbuf);
  const int channels = gdk_pixbuf_get_n_channels(pixbuf);
  const bool alpha = gdk_pixbuf_get_has_alpha(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
  pixmap.argb.reserve(static_cast<std::size_t>(pixmap.width * pixmap.height * 4));
  for (int y = 0; y < pixmap.height; ++y) {
    for (int x = 0; x < pixmap.width; ++x) {
      // Rows are stepped by stride, not width × channels, because they may be padded: 5 RGB pixels
      // take 15 bytes but can occupy 16.
      const guchar* p = pixels + y * stride + x * channels;
      // The source order is R, G, B, A, so alpha moves to the front; a picture without alpha
      // becomes fully opaque.
      pixmap.argb.push_back(static_cast<char>(alpha ? p[3] : 0xff));
      pixmap.argb.push_back(static_cast<char>(p[0]));
      pixmap.argb.push_back(static_cast<char>(p[1]));
      pixmap.argb.push_back(static_cast<char>(p[2]));
    }
  }
  g_object_unref(loader);  // owns the pixbuf
  return pixmap;
}

namespace {

// Greys a pixel and fades it to `opacity`.
void fade(char* argb, float opacity) {
  auto* p = reinterpret_cast<unsigned char*>(argb);
  // The weights add up to 1, so the grey stays within 0 to 255. Pure red gives 0.299 × 255,
  // rounded to 76, and full alpha at opacity 0.45 becomes 115.
  const float grey = 0.299f * p[1] + 0.587f * p[2] + 0.114f * p[3];
  p[0] = static_cast<unsigned char>(std::lround(p[0] * opacity));
  for (int c = 1; c < 4; ++c) p[c] = static_cast<unsigned char>(std::lround(grey));
}

// Draws a red stroke from the top left to the bottom right corner, about a tenth of the icon
// wide, over the picture.
void strike(TrayPixmap& icon) {
  const float width = std::max(2.0f, icon.width / 10.0f);
  for (int y = 0; y < icon.height; ++y) {
    for (int x = 0; x < icon.width; ++x) {
      // Scales x to the icon's height so the stroke meets both corners of a picture that is not
      // square. At 32 × 32 the width is 3.2, so pixels up to 1.6 from the diagonal are painted,
      // three in most columns.
      const float along = static_cast<float>(x) * icon.height / icon.width;
      if (std::fabs(along - static_cast<float>(y)) > width / 2) continue;
      auto* p = reinterpret_cast<unsigned char*>(&icon.argb[(y * icon.width + x) * 4]);
      p[0] = 0xff;
      p[1] = 0xe0;
      p[2] = 0x40;
      p[3] = 0x40;
    }
  }
}

}  // namespace

TrayPixmap tray_icon_for_look(const TrayPixmap& icon, TrayLook look) {
  if (look == TrayLook::Normal) return icon;
  TrayPixmap out = icon;
  // Fading comes before the stroke, which would otherwise turn grey and translucent too.
  for (std::size_t i = 0; i + 3 < out.argb.size(); i += 4) fade(&out.argb[i], 0.45f);
  if (look == TrayLook::Deaf) strike(out);
  return out;
}

}  // namespace tamboro
