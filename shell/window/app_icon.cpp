/*
 * Turns the gzip-compressed PNG embedded in the executable into a pixbuf, entirely in memory, and
 * gives it to GTK as the default window icon; a caller that gets null goes on without an icon.
 */
#include "shell/window/app_icon.hpp"

#include <gtk/gtk.h>

#include <cstdio>

#include "shell/content/asset_table.hpp"
#include "shell/content/gzip.hpp"

namespace shell {

GdkPixbuf* load_app_icon() {
  const EmbeddedAsset* asset = find_asset(icon_assets(), "quorvantis-256.png");
  if (asset == nullptr) {
    std::fprintf(stderr, "[Shell] the application icon is not embedded\n");
    return nullptr;
  }
  auto png = gzip_decompress(asset->gzip_bytes(), asset->size);
  if (!png.ok()) {
    std::fprintf(stderr, "[Shell] the application icon is damaged: %s\n", png.error().c_str());
    return nullptr;
  }
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (loader == nullptr) return nullptr;
  GError* error = nullptr;
  const auto* bytes = reinterpret_cast<const guchar*>(png.value().data());
  GdkPixbuf* icon = nullptr;
  if (gdk_pixbuf_loader_write(loader, bytes, png.value().size(), &error) &&
      gdk_pixbuf_loader_close(loader, &error)) {
    icon = gdk_pixbuf_loader_get_pixbuf(loader);
    // The loader owns the pixbuf it returns, so without this reference the icon would go with the
    // loader below.
    if (icon != nullptr) g_object_ref(icon);
  } else {
    std::fprintf(stderr, "[Shell] cannot decode the application icon: %s\n",
                 error != nullptr ? error->message : "?");
    g_clear_error(&error);
    // A loader must be closed before its last reference goes; closing one that is already closed
    // does nothing.
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  g_object_unref(loader);
  return icon;
}

void install_default_window_icon() {
  GdkPixbuf* icon = load_app_icon();
  if (icon == nullptr) return;
  gtk_window_set_default_icon(icon);
  // GTK holds its own reference to the default icon.
  g_object_unref(icon);
}

}  // namespace shell
