#include "shell/window/app_icon.hpp"

#include <gtest/gtest.h>

#include "shell/content/asset_table.hpp"

namespace {

// The About box and every window take the embedded icon; a missing or undecodable one brings
// back GTK's "missing image" picture.
TEST(AppIcon, TheEmbeddedIconDecodesAtItsFullSize) {
  GdkPixbuf* icon = shell::load_app_icon();
  ASSERT_NE(icon, nullptr);
  EXPECT_EQ(gdk_pixbuf_get_width(icon), 256);
  EXPECT_EQ(gdk_pixbuf_get_height(icon), 256);
  EXPECT_TRUE(gdk_pixbuf_get_has_alpha(icon));
  g_object_unref(icon);
  EXPECT_NE(shell::find_asset(shell::icon_assets(), "quorvantis.svg"), nullptr);
}

}  // namespace
