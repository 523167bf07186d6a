// The settings dialog in GTK 3.
#include "platform/configdialog.h"

#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "platform/gtk/dialogs.h"
#include "platform/gtk/gtktext.h"
#include "platform/platform.h"

namespace vell::platform {

namespace {

// Shared by every signal handler and by the script timer, which all get its address; it lives on
// RunConfigDialog's stack for as long as that function pumps events.
struct Dialog {
  ConfigDialogModel* model;
  GtkWidget* window = nullptr;
  GtkWidget* check = nullptr;
  GtkWidget* delay_label = nullptr;
  GtkWidget* scale = nullptr;
  GtkWidget* value_label = nullptr;
  GtkWidget* ports = nullptr;
  GtkWidget* ok = nullptr;
  GtkWidget* cancel = nullptr;
  // Cleared only by OnDestroy; RunConfigDialog keeps pumping events until it turns false.
  bool open = true;
  // Set while Refresh writes into the controls, so the handlers ignore the signals those writes
  // emit instead of passing them back to the model.
  bool updating = false;
  std::vector<std::string> script;
  // The index of the next script action; settle counts the timer ticks already waited.
  size_t next_action = 0;
  int settle = 0;
  // Set by an unknown verb or a screenshot that cannot be saved; RunConfigDialog then returns
  // false after the window closes.
  bool script_failed = false;
};

// Shows the model's state in the controls.
void Refresh(Dialog& d) {
  // The GTK setters below emit toggled, value-changed and changed, whose handlers return at once
  // while this flag is set.
  d.updating = true;
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(d.check), d.model->Checked());
  gtk_range_set_value(GTK_RANGE(d.scale), d.model->Position());
  gtk_label_set_text(GTK_LABEL(d.value_label), ToUtf8(d.model->DelayLabel()).c_str());
  // The delay label, bar and value label are enabled or greyed out together, as the model says.
  bool on = d.model->DelayEnabled();
  gtk_widget_set_sensitive(d.delay_label, on);
  gtk_widget_set_sensitive(d.scale, on);
  gtk_widget_set_sensitive(d.value_label, on);
  if (d.ports) gtk_combo_box_set_active(GTK_COMBO_BOX(d.ports), d.model->PortIndex());
  d.updating = false;
}

void OnToggled(GtkToggleButton* b, gpointer p) {
  Dialog& d = *static_cast<Dialog*>(p);
  if (d.updating) return;
  // Refresh afterwards shows whatever the model now reports, including whether the delay row is
  // enabled.
  d.model->SetChecked(gtk_toggle_button_get_active(b));
  Refresh(d);
}

void OnScale(GtkRange* r, gpointer p) {
  Dialog& d = *static_cast<Dialog*>(p);
  if (d.updating) return;
  // Rounds the bar's value to the nearest whole position, so 2.6 becomes 3.
  d.model->SetPosition(static_cast<int>(gtk_range_get_value(r) + 0.5));
  Refresh(d);
}

void OnPort(GtkComboBox* c, gpointer p) {
  Dialog& d = *static_cast<Dialog*>(p);
  if (d.updating) return;
  // Unlike the other two handlers, no Refresh follows a port change.
  d.model->SetPortIndex(gtk_combo_box_get_active(c));
}

void OnOk(GtkButton*, gpointer p) {
  Dialog& d = *static_cast<Dialog*>(p);
  d.model->Ok();
  // Destroying the window fires OnDestroy, which ends the event loop; Cancel destroys it without
  // calling Ok.
  gtk_widget_destroy(d.window);
}

void OnCancel(GtkButton*, gpointer p) { gtk_widget_destroy(static_cast<Dialog*>(p)->window); }

void OnDestroy(GtkWidget*, gpointer p) {
  Dialog& d = *static_cast<Dialog*>(p);
  d.open = false;
  d.window = nullptr;
}

// False when the window is not realised, or when the grab or the PNG save fails.
bool SaveShot(Dialog& d, const std::string& path) {
  GdkWindow* w = gtk_widget_get_window(d.window);
  if (!w) return false;
  int width = gdk_window_get_width(w), height = gdk_window_get_height(w);
  GdkPixbuf* pb = gdk_pixbuf_get_from_window(w, 0, 0, width, height);
  if (!pb) return false;
  bool ok = gdk_pixbuf_save(pb, path.c_str(), "png", nullptr, nullptr);
  g_object_unref(pb);
  return ok;
}

// One scripted action every 100 ms, once the window has been drawn for a while.
gboolean OnScriptStep(gpointer p) {
  Dialog& d = *static_cast<Dialog*>(p);
  if (!d.open) return G_SOURCE_REMOVE;
  // The first three ticks, about 300 ms, are skipped so the window is drawn before the first
  // action or screenshot.
  if (d.settle++ < 3) return G_SOURCE_CONTINUE;
  if (d.next_action >= d.script.size()) return G_SOURCE_REMOVE;
  // An action is a verb and an optional argument, the rest of the text with leading spaces
  // dropped: "shot a b.png" gives verb "shot" and argument "a b.png".
  std::istringstream is(d.script[d.next_action++]);
  std::string verb, arg;
  is >> verb;
  std::getline(is >> std::ws, arg);
  if (verb == "toggle") {
    // Clicking goes through the real signal path, so OnToggled updates the model as a user's click
    // would.
    gtk_button_clicked(GTK_BUTTON(d.check));
  } else if (verb == "delay") {
    // Milliseconds, as the label shows them; the bar moves in steps of 100.
    gtk_range_set_value(GTK_RANGE(d.scale), (std::atoi(arg.c_str()) + 50) / 100);
  } else if (verb == "port") {
    // The index goes to the combo as it stands; its changed signal then reaches OnPort.
    if (d.ports) gtk_combo_box_set_active(GTK_COMBO_BOX(d.ports), std::atoi(arg.c_str()));
  } else if (verb == "shot") {
    if (!SaveShot(d, arg)) {
      std::fprintf(stderr, "vellplayer: config: cannot save %s\n", arg.c_str());
      d.script_failed = true;
    }
  } else if (verb == "ok") {
    gtk_button_clicked(GTK_BUTTON(d.ok));
    // The window is gone after this click, so the timer removes itself here.
    return G_SOURCE_REMOVE;
  } else if (verb == "cancel") {
    gtk_button_clicked(GTK_BUTTON(d.cancel));
    return G_SOURCE_REMOVE;
  } else if (!verb.empty()) {
    std::fprintf(stderr, "vellplayer: config: unknown action %s\n", verb.c_str());
    // An unknown verb does not stop the script; later actions still run.
    d.script_failed = true;
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace

bool gtk::RunConfigDialog(const ConfigDialogTexts& texts, ConfigDialogModel& model, const std::string& script,
                          std::string& error) {
  // The script is checked before any display is touched.
  if (!CheckConfigScript(script, error)) return false;
  // GTK is initialised once per process; later dialogs reuse it.
  static bool initialised = false;
  if (!initialised) {
    if (!gtk_init_check(nullptr, nullptr)) {
      error = "the settings dialog needs a display (DISPLAY or WAYLAND_DISPLAY is not usable)";
      return false;
    }
    initialised = true;
  }
  Dialog d;
  d.model = &model;
  std::string caption = ToUtf8(texts.caption);
  g_set_application_name(caption.c_str());  // the application title while the dialog is open

  d.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(d.window), caption.c_str());
  gtk_window_set_resizable(GTK_WINDOW(d.window), FALSE);
  gtk_window_set_position(GTK_WINDOW(d.window), GTK_WIN_POS_CENTER);
  gtk_container_set_border_width(GTK_CONTAINER(d.window), 12);
  g_signal_connect(d.window, "destroy", G_CALLBACK(OnDestroy), &d);

  GtkWidget* grid = gtk_grid_new();
  gtk_grid_set_row_spacing(GTK_GRID(grid), 8);
  gtk_grid_set_column_spacing(GTK_GRID(grid), 8);
  gtk_container_add(GTK_CONTAINER(d.window), grid);

  d.check = gtk_check_button_new_with_mnemonic(Mnemonic(texts.check).c_str());
  gtk_grid_attach(GTK_GRID(grid), d.check, 0, 0, 3, 1);

  d.delay_label = gtk_label_new_with_mnemonic(Mnemonic(texts.delay).c_str());
  gtk_widget_set_halign(d.delay_label, GTK_ALIGN_START);
  // Five whole positions, 1 to 5, each with a mark; the script's delay 250 maps to (250 + 50) /
  // 100 = 3.
  d.scale = gtk_scale_new_with_range(GTK_ORIENTATION_HORIZONTAL, 1, 5, 1);
  gtk_scale_set_draw_value(GTK_SCALE(d.scale), FALSE);
  for (int i = 1; i <= 5; ++i) gtk_scale_add_mark(GTK_SCALE(d.scale), i, GTK_POS_BOTTOM, nullptr);
  gtk_range_set_round_digits(GTK_RANGE(d.scale), 0);
  gtk_widget_set_size_request(d.scale, 160, -1);
  gtk_label_set_mnemonic_widget(GTK_LABEL(d.delay_label), d.scale);
  d.value_label = gtk_label_new("");
  gtk_label_set_width_chars(GTK_LABEL(d.value_label), 6);
  gtk_grid_attach(GTK_GRID(grid), d.delay_label, 0, 1, 1, 1);
  gtk_grid_attach(GTK_GRID(grid), d.scale, 1, 1, 1, 1);
  gtk_grid_attach(GTK_GRID(grid), d.value_label, 2, 1, 1, 1);

  // Without ports the row is not built and d.ports stays null, which every later use checks.
  if (!texts.ports.empty()) {
    GtkWidget* label = gtk_label_new_with_mnemonic(Mnemonic(texts.ports_label).c_str());
    gtk_widget_set_halign(label, GTK_ALIGN_START);
    d.ports = gtk_combo_box_text_new();
    for (const std::string& p : texts.ports) gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(d.ports), ToUtf8(p).c_str());
    gtk_label_set_mnemonic_widget(GTK_LABEL(label), d.ports);
    gtk_grid_attach(GTK_GRID(grid), label, 0, 2, 1, 1);
    gtk_grid_attach(GTK_GRID(grid), d.ports, 1, 2, 2, 1);
  }

  GtkWidget* buttons = gtk_button_box_new(GTK_ORIENTATION_HORIZONTAL);
  gtk_button_box_set_layout(GTK_BUTTON_BOX(buttons), GTK_BUTTONBOX_END);
  gtk_box_set_spacing(GTK_BOX(buttons), 8);
  d.ok = gtk_button_new_with_label(ToUtf8(texts.ok).c_str());
  d.cancel = gtk_button_new_with_label(ToUtf8(texts.cancel).c_str());
  gtk_container_add(GTK_CONTAINER(buttons), d.ok);
  gtk_container_add(GTK_CONTAINER(buttons), d.cancel);
  gtk_grid_attach(GTK_GRID(grid), buttons, 0, 3, 3, 1);
  // OK is the default button, so Enter activates it.
  gtk_widget_set_can_default(d.ok, TRUE);
  gtk_window_set_default(GTK_WINDOW(d.window), d.ok);

  // The first Refresh runs before the handlers are connected, so the starting values are not
  // written back to the model.
  Refresh(d);
  g_signal_connect(d.check, "toggled", G_CALLBACK(OnToggled), &d);
  g_signal_connect(d.scale, "value-changed", G_CALLBACK(OnScale), &d);
  if (d.ports) g_signal_connect(d.ports, "changed", G_CALLBACK(OnPort), &d);
  g_signal_connect(d.ok, "clicked", G_CALLBACK(OnOk), &d);
  g_signal_connect(d.cancel, "clicked", G_CALLBACK(OnCancel), &d);

  // Actions are split on commas, empty pieces dropped: "toggle,,ok" gives two actions.
  std::stringstream ss(script);
  for (std::string a; std::getline(ss, a, ',');)
    if (!a.empty()) d.script.push_back(a);
  if (!d.script.empty()) g_timeout_add(100, OnScriptStep, &d);

  gtk_widget_show_all(d.window);
  // Modeless, as the old form: pump until it reports closed.
  while (d.open) gtk_main_iteration();
  while (gtk_events_pending()) gtk_main_iteration();
  // Even when the window closed normally, a failed scripted action makes the whole run an error.
  if (d.script_failed) {
    error = "a scripted action of the settings dialog failed";
    return false;
  }
  return true;
}

}  // namespace vell::platform
