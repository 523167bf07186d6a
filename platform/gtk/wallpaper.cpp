// The desktop wallpaper through the desktop's own setting (GSettings). Desktops without the
// schema have no setting this player can reach: false there.
#include <gio/gio.h>

#include "platform/gtk/dialogs.h"

namespace vell::platform::gtk {

// Writes picture-uri and picture-options, plus picture-uri-dark where the schema has it, so that
// light and dark themes both show the image. It returns false when running headless, when the
// schema or either of the two main keys is missing, when the path cannot become a file URI, or
// when a write fails. Style 1 maps to "stretched", 2 to "wallpaper", and any other value to
// "centered".
bool SetWallpaper(const std::string& host_path_utf8, int style) {
  if (HasPlatform() && Platform().Headless()) return false;
  static const char* const kSchema = "org.gnome.desktop.background";
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  if (!source) return false;
  // The schema is looked up through the default source first because g_settings_new aborts the
  // process on a schema that is not installed.
  GSettingsSchema* schema = g_settings_schema_source_lookup(source, kSchema, TRUE);
  if (!schema) return false;
  const bool has_keys = g_settings_schema_has_key(schema, "picture-uri") && g_settings_schema_has_key(schema, "picture-options");
  const bool has_dark = g_settings_schema_has_key(schema, "picture-uri-dark");
  g_settings_schema_unref(schema);
  if (!has_keys) return false;
  gchar* uri = g_filename_to_uri(host_path_utf8.c_str(), nullptr, nullptr);
  if (!uri) return false;
  const char* option = style == 1 ? "stretched" : style == 2 ? "wallpaper" : "centered";
  GSettings* settings = g_settings_new(kSchema);
  bool ok = g_settings_set_string(settings, "picture-uri", uri) && g_settings_set_string(settings, "picture-options", option);
  if (ok && has_dark) ok = g_settings_set_string(settings, "picture-uri-dark", uri);
  // Flushes the pending writes before the settings object is released.
  g_settings_sync();
  g_object_unref(settings);
  g_free(uri);
  return ok;
}

}  // namespace vell::platform::gtk
