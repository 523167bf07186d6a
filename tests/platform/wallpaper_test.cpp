// The wallpaper through the desktop's settings, kept in memory here (GSETTINGS_BACKEND=memory)
// so that the machine's own desktop is never touched.
#include <gtest/gtest.h>

#include <gio/gio.h>

#include <cstdlib>
#include <string>

#include "platform/platform.h"

namespace vell::platform {
namespace {

std::string Setting(const char* key) {
  GSettings* s = g_settings_new("org.gnome.desktop.background");
  gchar* v = g_settings_get_string(s, key);
  std::string out = v ? v : "";
  g_free(v);
  g_object_unref(s);
  return out;
}

TEST(Wallpaper, StyleMapsToTheDesktopsPictureOptions) {
  setenv("GSETTINGS_BACKEND", "memory", 1);
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  GSettingsSchema* schema = source ? g_settings_schema_source_lookup(source, "org.gnome.desktop.background", TRUE) : nullptr;
  if (!schema) GTEST_SKIP() << "no desktop background schema here";
  g_settings_schema_unref(schema);
  struct Case {
    int style;
    const char* option;
  };
  for (const Case c : {Case{0, "centered"}, Case{1, "stretched"}, Case{2, "wallpaper"}}) {
    ASSERT_TRUE(SetDesktopWallpaper("/tmp/vell wall.png", c.style)) << c.style;
    EXPECT_EQ(Setting("picture-options"), c.option);
    EXPECT_EQ(Setting("picture-uri"), "file:///tmp/vell%20wall.png");
  }
  // A path that is no absolute file name gives no URI: refused.
  EXPECT_FALSE(SetDesktopWallpaper("relative.png", 0));
}

}  // namespace
}  // namespace vell::platform
