#pragma once
// The tray picture: the 32 × 32 RGBA PNG carried inside the executable (icons/tray-32.png),
// decoded with gdk-pixbuf into the form the StatusNotifierItem protocol sends: ARGB32 pixels in
// network byte order, row after row.

#include <cstdint>
#include <string>
#include <string_view>

#include "app/shell.h"
#include "util/result.h"

namespace tamboro {

struct TrayPixmap {
  int width = 0;
  int height = 0;
  std::string argb;  // width × height × 4 bytes: A, R, G, B per pixel
};

// The embedded tray picture's PNG bytes.
std::string_view tray_icon_png();

// Decodes a PNG; fails with "failed to load tray icon" (and the decoder's reason) when it cannot.
Result<TrayPixmap> decode_tray_icon(std::string_view png);

// The picture for a look: the icon itself; greyed and faded while paused; faded with a red
// stroke across while no microphone delivers, so it reads as "not hearing" at a glance.
TrayPixmap tray_icon_for_look(const TrayPixmap& icon, TrayLook look);

}  // namespace tamboro
