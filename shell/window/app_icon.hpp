// The application icon, shipped inside the executable: the About box's logo and the icon of
// every window. Without it GTK shows its "missing image" picture in the About box.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

namespace shell {

// A new reference to the 256-pixel icon, or null (logged once) when it cannot be decoded.
GdkPixbuf* load_app_icon();

// Makes the icon every window's default icon. Main thread, once at start.
void install_default_window_icon();

}  // namespace shell
