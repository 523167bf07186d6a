// The installer's start menu, backdrop and wizard in GTK 3.
#include "platform/installwizard.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <sstream>

#include "platform/gtk/gtktext.h"
#include "platform/platform.h"

namespace vell::platform {

namespace {

// Converts Shift-JIS text to UTF-8 for GTK and drops carriage returns, so "a\r\nb" becomes "a\nb".
std::string Plain(const std::string& sjis) {
  std::string u = ToUtf8(sjis), out;
  for (size_t i = 0; i < u.size(); ++i) {
    if (u[i] == '\r') continue;
    out += u[i];
  }
  return out;
}

// ---------------------------------------------------------------- the script

struct Script {
  // Set by the first LoadScript that gets a non-empty script and never cleared. A later call keeps
  // the queue it already has, so the start menu, the wizard and WizardQuestion all read one
  // script.
  bool active = false;
  // Actions still to run, in script order; the steps take them from the front.
  std::deque<std::string> actions;
  // Replies queued by "answer" actions, taken in order by WizardQuestion.
  std::deque<std::string> answers;
  // Set by ScriptFail; RunStartMenu and RunWizard turn it into an error after their windows close.
  bool failed = false;
  // Timer ticks to let pass before the next action: the start menu counts it up past 3, and the
  // wizard counts it down to 0.
  int settle = 0;
  // Ticks spent waiting for one page; at 100 ms per tick, 1200 ticks make two minutes.
  int waited = 0;
};
// Shared by every function below that runs or answers the script.
Script g_script;

// Splits at commas and trims only leading spaces. For example, "start, wait-page license ,  "
// gives "start" and "wait-page license ", and the blank last piece is dropped.
void LoadScript(const std::string& script) {
  if (g_script.active || script.empty()) return;
  g_script.active = true;
  std::stringstream ss(script);
  for (std::string a; std::getline(ss, a, ',');) {
    size_t b = a.find_first_not_of(' ');
    if (b != std::string::npos) g_script.actions.push_back(a.substr(b));
  }
}

// The verb is the first word and the argument is the rest, with leading white space skipped: "shot
// menu one.png" gives "shot" and "menu one.png". A bare "next" leaves the argument as it was.
void SplitAction(const std::string& action, std::string& verb, std::string& arg) {
  std::istringstream is(action);
  is >> verb;
  std::getline(is >> std::ws, arg);
}

// Reports on stderr and marks the script failed; the caller decides whether the window stays open.
void ScriptFail(const std::string& what) {
  std::fprintf(stderr, "install: wizard script: %s\n", what.c_str());
  g_script.failed = true;
}

// Captures only the given window's own area, not the screen. Returns false when the window is not
// realized or when capturing or writing fails.
bool SaveShot(GtkWidget* window, const std::string& path) {
  GdkWindow* w = window ? gtk_widget_get_window(window) : nullptr;
  if (!w) return false;
  int width = gdk_window_get_width(w), height = gdk_window_get_height(w);
  GdkPixbuf* pb = gdk_pixbuf_get_from_window(w, 0, 0, width, height);
  if (!pb) return false;
  bool ok = gdk_pixbuf_save(pb, path.c_str(), "png", nullptr, nullptr);
  g_object_unref(pb);
  return ok;
}

// Lets the windows draw themselves before a picture of them is taken.
void Settle() {
  // Twenty rounds rather than one, because handling the pending events can queue more of them.
  for (int i = 0; i < 20; ++i)
    while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
}

// ---------------------------------------------------------------- painting

void PaintBackground(cairo_t* cr, int width, int height, const WizardPicture* picture, cairo_surface_t* image) {
  // Blue to navy in 128 bands.
  for (int i = 0; i < 128; ++i) {
    // Band i spans height*i/128 to height*(i+1)/128 and is one pixel taller to hide rounding
    // seams. Its blue falls from 255/255 at the top to 128/255 at band 127.
    double y0 = static_cast<double>(height) * i / 128, y1 = static_cast<double>(height) * (i + 1) / 128;
    cairo_set_source_rgb(cr, 0, 0, (255 - i) / 255.0);
    cairo_rectangle(cr, 0, y0, width, y1 - y0 + 1);
    cairo_fill(cr);
  }
  // Without a usable picture, only the gradient shows.
  if (!image || !picture || picture->width <= 0) return;
  cairo_save(cr);
  // Mode 1 stretches the picture over the area: a 300x200 picture in a 600x400 area scales by 2 in
  // each direction.
  if (picture->mode == 1) {
    cairo_scale(cr, static_cast<double>(width) / picture->width, static_cast<double>(height) / picture->height);
    cairo_set_source_surface(cr, image, 0, 0);
    cairo_paint(cr);
  } else if (picture->mode == 2) {
    cairo_pattern_t* p = cairo_pattern_create_for_surface(image);
    cairo_pattern_set_extend(p, CAIRO_EXTEND_REPEAT);
    cairo_set_source(cr, p);
    cairo_paint(cr);
    cairo_pattern_destroy(p);
  } else {
    // Any other mode centres the picture at its own size. A picture wider than the area gets a
    // negative offset and is cut on both sides: 800 wide in 600 gives x = -100.
    cairo_set_source_surface(cr, image, (width - picture->width) / 2, (height - picture->height) / 2);
    cairo_paint(cr);
  }
  cairo_restore(cr);
}

// Builds an RGB24 surface from the picture's RGBA bytes. Returns null when a side is not positive
// or when there are fewer than width*height*4 bytes (a 2x2 picture needs 16).
cairo_surface_t* MakeImage(const WizardPicture& p) {
  if (p.width <= 0 || p.height <= 0 || p.rgba.size() < static_cast<size_t>(p.width) * p.height * 4) return nullptr;
  // RGB24 keeps each pixel as a 32-bit word with red in bits 16-23, green in 8-15 and blue in 0-7;
  // the source's fourth byte is dropped.
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, p.width, p.height);
  unsigned char* data = cairo_image_surface_get_data(s);
  // Rows are addressed by the surface's stride, which may exceed width*4.
  int stride = cairo_image_surface_get_stride(s);
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) {
      const uint8_t* src = &p.rgba[(static_cast<size_t>(y) * p.width + x) * 4];
      auto* d = reinterpret_cast<uint32_t*>(data + y * stride) + x;
      *d = (static_cast<uint32_t>(src[0]) << 16) | (static_cast<uint32_t>(src[1]) << 8) | src[2];
    }
  // The pixels were written directly, so cairo is told the surface changed.
  cairo_surface_mark_dirty(s);
  return s;
}

// What a backdrop's draw handler reads, so it must outlive the window. The image is made by
// NewBackdrop and freed by the caller after the window is gone.
struct Backdrop {
  const WizardWindows* windows = nullptr;
  cairo_surface_t* image = nullptr;
};

gboolean OnBackdropDraw(GtkWidget* w, cairo_t* cr, gpointer p) {
  auto& b = *static_cast<Backdrop*>(p);
  int width = gtk_widget_get_allocated_width(w), height = gtk_widget_get_allocated_height(w);
  PaintBackground(cr, width, height, &b.windows->picture, b.image);
  if (!b.windows->right_label.empty()) {
    // The right label: white on black across the full width, right-aligned, 8 above the bottom.
    PangoLayout* layout = gtk_widget_create_pango_layout(w, (Plain(b.windows->right_label) + " ").c_str());
    // The layout's pixel size, trailing space included, sets the strip. In a 400-high area with
    // text 16 high, the black strip covers rows 376 to 392 and the text ends at the right edge.
    int tw, th;
    pango_layout_get_pixel_size(layout, &tw, &th);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_rectangle(cr, 0, height - th - 8, width, th);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_move_to(cr, width - tw, height - th - 8);
    pango_cairo_show_layout(cr, layout);
    g_object_unref(layout);
  }
  // FALSE lets GTK's other draw handlers run after this one.
  return FALSE;
}

// Makes a toplevel whose only child is a drawing area. b is filled here and must stay alive for
// the draw handler; the caller owns and frees b.image.
GtkWidget* NewBackdrop(const WizardWindows& windows, Backdrop& b) {
  b.windows = &windows;
  b.image = MakeImage(windows.picture);
  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(win), Plain(windows.backdrop_caption).c_str());
  // Used when the display reports no monitor.
  GdkRectangle area{0, 0, 1024, 768};
  if (GdkMonitor* m = gdk_display_get_primary_monitor(gdk_display_get_default())) gdk_monitor_get_geometry(m, &area);
  else if (GdkMonitor* m0 = gdk_display_get_monitor(gdk_display_get_default(), 0)) gdk_monitor_get_geometry(m0, &area);
  // At most 600x400, and smaller on small screens: a 640x480 monitor gives 540x280.
  gtk_window_set_default_size(GTK_WINDOW(win), std::min(600, area.width - 100), std::min(400, area.height - 200));
  gtk_window_set_position(GTK_WINDOW(win), GTK_WIN_POS_CENTER);
  GtkWidget* da = gtk_drawing_area_new();
  g_signal_connect(da, "draw", G_CALLBACK(OnBackdropDraw), &b);
  gtk_container_add(GTK_CONTAINER(win), da);
  return win;
}

// One stylesheet for every window of the installer, installed once per process at application
// priority on the default screen.
void ApplyStyle() {
  static bool done = false;
  if (done) return;
  done = true;
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css,
                                  ".vell-heading { font-size: 15pt; font-weight: bold; }"
                                  ".vell-banner-title { color: white; font-size: 13pt; font-weight: bold; }"
                                  ".vell-banner-step { color: #c8d4ff; }"
                                  ".vell-menu button { min-width: 220px; padding: 8px 16px; }"
                                  ".vell-wizard { background-color: white; }"
                                  ".vell-buttons { background-color: #f2f2f2; }",
                                  -1, nullptr);
  gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(css),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
}

// GTK is started once per process. On failure, error carries the message for the caller and
// nothing else is set up.
bool InitToolkit(std::string& error) {
  static bool initialised = false;
  if (!initialised) {
    if (!gtk_init_check(nullptr, nullptr)) {
      error = "the installer's windows need a display (DISPLAY or WAYLAND_DISPLAY is not usable); --unattended installs without one";
      return false;
    }
    initialised = true;
  }
  ApplyStyle();
  return true;
}

// ---------------------------------------------------------------- the start menu

struct Menu {
  // Null once the window is destroyed.
  GtkWidget* window = nullptr;
  // Kept in display order; the click handler and the script's verbs find buttons by their index
  // here.
  std::vector<GtkWidget*> buttons;
  // Index of the clicked button, or -1 when the window closes without one.
  int chosen = -1;
  // RunStartMenu iterates the main loop while this is true; OnMenuDestroy clears it.
  bool open = true;
};

// Destroying the window runs OnMenuDestroy, which ends the menu's loop.
void OnMenuButton(GtkButton* b, gpointer p) {
  auto& m = *static_cast<Menu*>(p);
  for (size_t i = 0; i < m.buttons.size(); ++i)
    if (GTK_WIDGET(b) == m.buttons[i]) m.chosen = static_cast<int>(i);
  gtk_widget_destroy(m.window);
}

void OnMenuDestroy(GtkWidget*, gpointer p) {
  auto& m = *static_cast<Menu*>(p);
  m.open = false;
  m.window = nullptr;
}

// Runs every 100 ms: after three idle ticks, it does one action per tick. "start", "install" and
// "quit" press the first, second and last button and end the timer, leaving later actions for the
// wizard. "shot" saves a picture and the timer keeps going.
gboolean OnMenuStep(gpointer p) {
  auto& m = *static_cast<Menu*>(p);
  if (!m.open) return G_SOURCE_REMOVE;
  if (g_script.settle++ < 3) return G_SOURCE_CONTINUE;
  if (g_script.actions.empty()) return G_SOURCE_REMOVE;
  std::string verb, arg;
  SplitAction(g_script.actions.front(), verb, arg);
  g_script.actions.pop_front();
  int index = -1;
  if (verb == "start") index = 0;
  else if (verb == "install") index = 1;
  else if (verb == "quit") index = static_cast<int>(m.buttons.size()) - 1;
  if (index >= 0) {
    // A disabled button is not pressed: the menu closes with no choice, and RunStartMenu turns the
    // failure into -2.
    if (!gtk_widget_get_sensitive(m.buttons[static_cast<size_t>(index)])) {
      ScriptFail(verb + ": the button is disabled");
      gtk_widget_destroy(m.window);
    } else {
      gtk_button_clicked(GTK_BUTTON(m.buttons[static_cast<size_t>(index)]));
    }
    return G_SOURCE_REMOVE;
  }
  if (verb == "shot") {
    Settle();
    if (!SaveShot(m.window, arg)) ScriptFail("cannot save " + arg);
  } else {
    // An unknown verb fails, but the timer goes on to the next action.
    ScriptFail("the start menu cannot do " + verb);
  }
  return G_SOURCE_CONTINUE;
}

// ---------------------------------------------------------------- the wizard

struct Wizard {
  // Not owned; the caller's model decides the pages, the buttons and when the wizard closes.
  WizardModel* model = nullptr;
  const WizardWindows* windows = nullptr;
  // Null after destruction, which ends RunWizard's loop and stops the timer and any queued refresh
  // from touching widgets.
  GtkWidget* window = nullptr;
  GtkWidget* banner = nullptr;
  GtkWidget* heading = nullptr;
  // The box whose children Build replaces for each page.
  GtkWidget* content = nullptr;
  GtkWidget* back = nullptr;
  GtkWidget* next = nullptr;
  GtkWidget* cancel = nullptr;
  // The progress bar and its label; null on pages without progress.
  GtkWidget* bar = nullptr;
  GtkWidget* bar_label = nullptr;
  std::string built;  // the page the content shows
  // Name of the page whose Entered() was called last, so the model is told once each time a new
  // page comes up.
  std::string entered;
  // Merges refresh requests into one idle call.
  bool refresh_queued = false;
  // True while Build sets the widgets' first values, so their signals do not reach the model.
  bool building = false;
  // Borrowed from the backdrop; RunWizard frees it.
  cairo_surface_t* image = nullptr;
};
// Set only while RunWizard runs, for WizardPump and WizardQuestion.
Wizard* g_wizard = nullptr;

void Refresh(Wizard& w);

// The flag is cleared before refreshing, so Refresh may queue the next one.
gboolean OnRefreshIdle(gpointer p) {
  auto& w = *static_cast<Wizard*>(p);
  w.refresh_queued = false;
  if (w.window) Refresh(w);
  return G_SOURCE_REMOVE;
}

// At most one idle refresh is pending at any time.
void QueueRefresh(Wizard& w) {
  if (w.refresh_queued) return;
  w.refresh_queued = true;
  g_idle_add(OnRefreshIdle, &w);
}

// The box's id travels with the widget as "vell-id"; a box without one reports an empty id.
void OnCheck(GtkToggleButton* b, gpointer p) {
  auto& w = *static_cast<Wizard*>(p);
  if (w.building) return;
  const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(b), "vell-id"));
  w.model->SetCheck(id ? id : "", gtk_toggle_button_get_active(b));
  QueueRefresh(w);
}

// Toggling a radio button fires both for the one turned off and for the one turned on; only the
// one turned on reaches the model.
void OnRadio(GtkToggleButton* b, gpointer p) {
  auto& w = *static_cast<Wizard*>(p);
  if (w.building || !gtk_toggle_button_get_active(b)) return;
  w.model->SetRadio(GPOINTER_TO_INT(g_object_get_data(G_OBJECT(b), "vell-index")));
  QueueRefresh(w);
}

// Each edit goes to the model, but the page is not rebuilt while its name stays the same, so the
// entry keeps its cursor.
void OnFolderEdited(GtkEditable* e, gpointer p) {
  auto& w = *static_cast<Wizard*>(p);
  if (w.building) return;
  w.model->SetFolder(gtk_entry_get_text(GTK_ENTRY(e)));
  QueueRefresh(w);
}

// Runs a nested modal chooser for a folder. The page is rebuilt afterwards whether or not a folder
// was picked.
void OnChoose(GtkButton*, gpointer p) {
  auto& w = *static_cast<Wizard*>(p);
  GtkWidget* dlg = gtk_file_chooser_dialog_new("", GTK_WINDOW(w.window), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER,
                                               "_Cancel", GTK_RESPONSE_CANCEL, "_OK", GTK_RESPONSE_ACCEPT, nullptr);
  if (gtk_dialog_run(GTK_DIALOG(dlg)) == GTK_RESPONSE_ACCEPT) {
    gchar* f = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dlg));
    if (f) {
      w.model->PickFolder(f);
      g_free(f);
    }
  }
  gtk_widget_destroy(dlg);
  w.built.clear();  // the field shows the model's folder again
  QueueRefresh(w);
}

// Back, Next and Cancel only tell the model; the idle refresh then shows the page it moved to.
void OnBack(GtkButton*, gpointer p) {
  auto& w = *static_cast<Wizard*>(p);
  w.model->Back();
  QueueRefresh(w);
}

void OnNext(GtkButton*, gpointer p) {
  auto& w = *static_cast<Wizard*>(p);
  w.model->Next();
  QueueRefresh(w);
}

void OnCancel(GtkButton*, gpointer p) {
  auto& w = *static_cast<Wizard*>(p);
  w.model->Cancel();
  QueueRefresh(w);
}

// Closing the window counts as Cancel. Returning TRUE keeps the window, and Refresh destroys it
// only once the model reports itself closed.
gboolean OnDelete(GtkWidget*, GdkEvent*, gpointer p) {
  auto& w = *static_cast<Wizard*>(p);
  w.model->Cancel();
  QueueRefresh(w);
  return TRUE;  // the model decides
}

// The banner repeats the backdrop's gradient and picture at its own size.
gboolean OnBannerDraw(GtkWidget* widget, cairo_t* cr, gpointer p) {
  auto& w = *static_cast<Wizard*>(p);
  int width = gtk_widget_get_allocated_width(widget), height = gtk_widget_get_allocated_height(widget);
  PaintBackground(cr, width, height, &w.windows->picture, w.image);
  return FALSE;
}

// Left-aligned. Wrapped labels ask for at most 30 characters, so long text wraps instead of
// widening the window, which cannot be resized.
GtkWidget* Label(const std::string& utf8, bool wrap = true) {
  GtkWidget* l = gtk_label_new(utf8.c_str());
  gtk_label_set_xalign(GTK_LABEL(l), 0);
  if (wrap) {
    gtk_label_set_line_wrap(GTK_LABEL(l), TRUE);
    gtk_label_set_max_width_chars(GTK_LABEL(l), 30);
  }
  return l;
}

// An empty label hides the button; otherwise a mnemonic such as "&N" becomes GTK's "_N".
void SetButton(GtkWidget* b, const std::string& label, bool enabled) {
  gtk_widget_set_visible(b, !label.empty());
  if (!label.empty()) gtk_button_set_label(GTK_BUTTON(b), Mnemonic(label).c_str());
  gtk_widget_set_sensitive(b, enabled);
}

// Replaces the content box's children for a page, in order: text (scrolled when long), radios,
// checks, then the folder row with its free-space label. The size label and the hint are packed at
// the end, so the size label lands at the bottom with the hint just above it.
void Build(Wizard& w, const WizardPageView& v) {
  w.building = true;
  GList* children = gtk_container_get_children(GTK_CONTAINER(w.content));
  for (GList* c = children; c; c = c->next) gtk_widget_destroy(GTK_WIDGET(c->data));
  g_list_free(children);
  // The old bar and its label were among the destroyed children.
  w.bar = w.bar_label = nullptr;
  gtk_label_set_text(GTK_LABEL(w.heading), Plain(v.heading).c_str());
  GtkBox* box = GTK_BOX(w.content);
  if (!v.text.empty()) {
    if (v.long_text) {
      GtkWidget* view = gtk_text_view_new();
      gtk_text_view_set_editable(GTK_TEXT_VIEW(view), FALSE);
      gtk_text_view_set_cursor_visible(GTK_TEXT_VIEW(view), FALSE);
      gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(view), GTK_WRAP_WORD_CHAR);
      gtk_text_view_set_left_margin(GTK_TEXT_VIEW(view), 8);
      gtk_text_view_set_right_margin(GTK_TEXT_VIEW(view), 8);
      gtk_text_view_set_top_margin(GTK_TEXT_VIEW(view), 6);
      gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(view)), Plain(v.text).c_str(), -1);
      GtkWidget* scroll = gtk_scrolled_window_new(nullptr, nullptr);
      gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(scroll), GTK_SHADOW_IN);
      gtk_widget_set_vexpand(scroll, TRUE);
      gtk_container_add(GTK_CONTAINER(scroll), view);
      gtk_box_pack_start(box, scroll, TRUE, TRUE, 0);
    } else {
      gtk_box_pack_start(box, Label(Plain(v.text)), FALSE, FALSE, 0);
    }
  }
  // Each new radio button joins the group of the ones before it.
  GSList* group = nullptr;
  for (size_t i = 0; i < v.radios.size(); ++i) {
    GtkWidget* r = gtk_radio_button_new_with_label(group, Plain(v.radios[i]).c_str());
    group = gtk_radio_button_get_group(GTK_RADIO_BUTTON(r));
    g_object_set_data(G_OBJECT(r), "vell-index", GINT_TO_POINTER(static_cast<int>(i)));
    // Only the model's choice starts active; the building flag keeps these toggles away from the
    // model.
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(r), static_cast<int>(i) == v.radio);
    g_signal_connect(r, "toggled", G_CALLBACK(OnRadio), &w);
    gtk_box_pack_start(box, r, FALSE, FALSE, 0);
  }
  for (const WizardCheck& c : v.checks) {
    GtkWidget* b = gtk_check_button_new_with_mnemonic(Mnemonic(c.label).c_str());
    // The id is copied and freed with the widget; OnCheck and FindCheck read it.
    g_object_set_data_full(G_OBJECT(b), "vell-id", g_strdup(c.id.c_str()), g_free);
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(b), c.checked);
    gtk_widget_set_sensitive(b, c.enabled);
    g_signal_connect(b, "toggled", G_CALLBACK(OnCheck), &w);
    gtk_box_pack_start(box, b, FALSE, FALSE, 0);
  }
  if (v.folder) {
    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    GtkWidget* entry = gtk_entry_new();
    gtk_entry_set_text(GTK_ENTRY(entry), v.folder_text.c_str());
    gtk_widget_set_hexpand(entry, TRUE);
    // Connected after the text is set, so filling in the model's folder is not reported back to
    // the model.
    g_signal_connect(entry, "changed", G_CALLBACK(OnFolderEdited), &w);
    GtkWidget* choose = gtk_button_new_from_icon_name("folder-open-symbolic", GTK_ICON_SIZE_BUTTON);
    g_signal_connect(choose, "clicked", G_CALLBACK(OnChoose), &w);
    gtk_box_pack_start(GTK_BOX(row), entry, TRUE, TRUE, 0);
    gtk_box_pack_start(GTK_BOX(row), choose, FALSE, FALSE, 0);
    gtk_box_pack_start(box, row, FALSE, FALSE, 0);
    GtkWidget* free = Label(Plain(v.free_label));
    // Named so that Refresh can update the free and size labels in place.
    gtk_widget_set_name(free, "free");
    gtk_box_pack_start(box, free, FALSE, FALSE, 0);
  }
  if (!v.size_label.empty()) {
    GtkWidget* l = Label(Plain(v.size_label));
    gtk_widget_set_name(l, "size");
    gtk_box_pack_end(box, l, FALSE, FALSE, 0);
  }
  if (v.progress) {
    // Not wrapped: the label is 10 to 40 characters wide, and the middle of a longer text is
    // elided.
    w.bar_label = Label(Plain(v.progress_label), false);
    // Long file names are shortened, never widen the window.
    gtk_label_set_ellipsize(GTK_LABEL(w.bar_label), PANGO_ELLIPSIZE_MIDDLE);
    gtk_label_set_width_chars(GTK_LABEL(w.bar_label), 10);
    gtk_label_set_max_width_chars(GTK_LABEL(w.bar_label), 40);
    w.bar = gtk_progress_bar_new();
    gtk_box_pack_start(box, w.bar_label, FALSE, FALSE, 0);
    gtk_box_pack_start(box, w.bar, FALSE, FALSE, 0);
  }
  if (!v.hint.empty()) gtk_box_pack_end(box, Label(Plain(v.hint)), FALSE, FALSE, 0);
  gtk_widget_show_all(w.content);
  // Recorded last, so Refresh rebuilds only when the model's page name changes.
  w.built = v.name;
  w.building = false;
}

// Applies the model's current view. A closed model destroys the window, and a new page name
// rebuilds the content. The title, progress, size and free labels, buttons and banner are updated
// on every call.
void Refresh(Wizard& w) {
  if (w.model->Closed()) {
    if (w.window) gtk_widget_destroy(w.window);
    return;
  }
  WizardPageView v = w.model->View();
  if (v.name != w.built) Build(w, v);
  gtk_window_set_title(GTK_WINDOW(w.window), Plain(v.caption).c_str());
  if (w.bar) {
    gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(w.bar), std::clamp(v.fraction, 0.0, 1.0));
    gtk_label_set_text(GTK_LABEL(w.bar_label), Plain(v.progress_label).c_str());
  }
  // The size labels follow the boxes and the folder without rebuilding the page.
  GList* children = gtk_container_get_children(GTK_CONTAINER(w.content));
  for (GList* c = children; c; c = c->next) {
    const std::string name = gtk_widget_get_name(GTK_WIDGET(c->data));
    if (name == "size") gtk_label_set_text(GTK_LABEL(c->data), Plain(v.size_label).c_str());
    if (name == "free") gtk_label_set_text(GTK_LABEL(c->data), Plain(v.free_label).c_str());
  }
  g_list_free(children);
  SetButton(w.back, v.back, v.back_enabled);
  SetButton(w.next, v.next, v.next_enabled);
  SetButton(w.cancel, v.cancel, true);
  gtk_widget_queue_draw(w.banner);
  if (v.name != w.entered) {
    // Recorded before the events are pumped, so a queued refresh that runs among them does not
    // enter the page a second time.
    w.entered = v.name;
    // The page is on the screen before its procedure starts.
    while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
    // Entered() may change the view, so a further refresh is queued.
    w.model->Entered();
    QueueRefresh(w);
  }
}

// Clearing the pointer ends RunWizard's loop; the timer and the idle refresh check it before
// touching widgets.
void OnWizardDestroy(GtkWidget*, gpointer p) {
  auto& w = *static_cast<Wizard*>(p);
  w.window = nullptr;
}

// Looks only among the content box's direct children, where Build packs the check boxes; if
// several match, the last one wins.
GtkWidget* FindCheck(GtkWidget* content, const std::string& id) {
  GtkWidget* found = nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(content));
  for (GList* c = children; c; c = c->next) {
    const char* v = static_cast<const char*>(g_object_get_data(G_OBJECT(c->data), "vell-id"));
    if (v && id == v) found = GTK_WIDGET(c->data);
  }
  g_list_free(children);
  return found;
}

// Runs every 100 ms while a script is active. "wait-page" holds its action until the model shows
// that page, then lets three ticks pass. Any other action is removed, carried out, and followed by
// two quiet ticks.
gboolean OnWizardStep(gpointer p) {
  auto& w = *static_cast<Wizard*>(p);
  if (!w.window) return G_SOURCE_REMOVE;
  if (g_script.settle > 0) {
    --g_script.settle;
    return G_SOURCE_CONTINUE;
  }
  if (g_script.actions.empty()) return G_SOURCE_REMOVE;
  std::string verb, arg;
  SplitAction(g_script.actions.front(), verb, arg);
  if (verb == "wait-page") {
    if (w.model->View().name != arg) {
      // 1200 ticks of 100 ms make two minutes; after that the action fails and is dropped, so the
      // script goes on.
      if (++g_script.waited > 1200) {  // two minutes
        ScriptFail("the page " + arg + " never came");
        g_script.actions.pop_front();
        g_script.waited = 0;
      }
      return G_SOURCE_CONTINUE;
    }
    g_script.waited = 0;
    g_script.actions.pop_front();
    g_script.settle = 3;
    return G_SOURCE_CONTINUE;
  }
  g_script.actions.pop_front();
  // A hidden or disabled button fails the script instead of being pressed.
  auto click = [&](GtkWidget* b, const char* what) {
    if (!gtk_widget_get_visible(b) || !gtk_widget_get_sensitive(b)) ScriptFail(std::string(what) + ": the button is disabled");
    else gtk_button_clicked(GTK_BUTTON(b));
  };
  if (verb == "next") {
    click(w.next, "next");
  } else if (verb == "back") {
    click(w.back, "back");
  } else if (verb == "cancel") {
    click(w.cancel, "cancel");
  } else if (verb == "agree" || verb == "check" || verb == "uncheck") {
    // "agree" always targets the box with id "agree", while check and uncheck name the id.
    // Changing the box goes through OnCheck to the model.
    std::string id = verb == "agree" ? "agree" : arg;
    GtkWidget* b = FindCheck(w.content, id);
    if (!b || !gtk_widget_get_sensitive(b)) ScriptFail(verb + " " + arg + ": no such box on this page");
    else gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(b), verb != "uncheck");
  } else if (verb == "all-media" || verb == "this-media") {
    // all-media picks radio 0 and this-media radio 1. Clearing built rebuilds the page so that the
    // radio buttons show the choice.
    w.model->SetRadio(verb == "all-media" ? 0 : 1);
    w.built.clear();
    QueueRefresh(w);
  } else if (verb == "folder") {
    // Clearing built makes the entry show the folder the model now holds.
    w.model->SetFolder(arg);
    w.built.clear();
    QueueRefresh(w);
  } else if (verb == "answer") {
    // Kept for the next WizardQuestion.
    g_script.answers.push_back(arg);
  } else if (verb == "shot") {
    // Refreshed and settled first, so the picture shows the model's current state.
    Refresh(w);
    Settle();
    if (!SaveShot(w.window, arg)) ScriptFail("cannot save " + arg);
  } else {
    ScriptFail("unknown action " + verb);
  }
  g_script.settle = 2;
  return G_SOURCE_CONTINUE;
}

}  // namespace

// Returns the index of the pressed button, -1 when the window is closed without one, or -2 when
// there is no display or a scripted action failed.
int RunStartMenu(const WizardWindows& windows, const std::vector<std::string>& buttons, const std::vector<bool>& enabled,
                 const std::string& script, std::string& error) {
  if (!InitToolkit(error)) return -2;
  LoadScript(script);
  Menu m;
  Backdrop b;
  m.window = NewBackdrop(windows, b);
  gtk_window_set_title(GTK_WINDOW(m.window), Plain(windows.app_title).c_str());
  gtk_window_set_resizable(GTK_WINDOW(m.window), FALSE);
  g_signal_connect(m.window, "destroy", G_CALLBACK(OnMenuDestroy), &m);
  // The backdrop's drawing area moves into an overlay so the buttons float centred over the
  // gradient. A reference keeps it alive while it is out of any container.
  GtkWidget* da = gtk_bin_get_child(GTK_BIN(m.window));
  g_object_ref(da);
  gtk_container_remove(GTK_CONTAINER(m.window), da);
  GtkWidget* overlay = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(overlay), da);
  g_object_unref(da);
  GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 10);
  gtk_style_context_add_class(gtk_widget_get_style_context(column), "vell-menu");
  gtk_widget_set_halign(column, GTK_ALIGN_CENTER);
  gtk_widget_set_valign(column, GTK_ALIGN_CENTER);
  for (size_t i = 0; i < buttons.size(); ++i) {
    GtkWidget* btn = gtk_button_new_with_label(Plain(buttons[i]).c_str());
    // Buttons that have no entry in enabled are enabled.
    gtk_widget_set_sensitive(btn, i < enabled.size() ? enabled[i] : true);
    g_signal_connect(btn, "clicked", G_CALLBACK(OnMenuButton), &m);
    gtk_box_pack_start(GTK_BOX(column), btn, FALSE, FALSE, 0);
    m.buttons.push_back(btn);
  }
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay), column);
  gtk_container_add(GTK_CONTAINER(m.window), overlay);
  // The height grows by 52 per button: three buttons give 480x276, overriding the backdrop's
  // default size.
  gtk_window_set_default_size(GTK_WINDOW(m.window), 480, 120 + 52 * static_cast<int>(buttons.size()));
  gtk_widget_show_all(m.window);
  if (g_script.active) g_timeout_add(100, OnMenuStep, &m);
  while (m.open) gtk_main_iteration();
  // Freed only after the window is gone and its draw handler can no longer run.
  if (b.image) cairo_surface_destroy(b.image);
  if (g_script.failed) {
    error = "a scripted action of the start menu failed";
    return -2;
  }
  return m.chosen;
}

// Shows the backdrop and, modal over it, the wizard, and runs until the model closes the wizard.
// Returns false when there is no display or a scripted action failed.
bool RunWizard(const WizardWindows& windows, WizardModel& model, const std::string& script, std::string& error) {
  if (!InitToolkit(error)) return false;
  LoadScript(script);
  Backdrop b;
  GtkWidget* backdrop = NewBackdrop(windows, b);
  gtk_widget_show_all(backdrop);

  Wizard w;
  w.model = &model;
  w.windows = &windows;
  w.image = b.image;
  g_wizard = &w;
  w.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_transient_for(GTK_WINDOW(w.window), GTK_WINDOW(backdrop));
  gtk_window_set_modal(GTK_WINDOW(w.window), TRUE);
  gtk_window_set_position(GTK_WINDOW(w.window), GTK_WIN_POS_CENTER_ON_PARENT);
  gtk_window_set_default_size(GTK_WINDOW(w.window), 640, 420);
  gtk_window_set_resizable(GTK_WINDOW(w.window), FALSE);
  gtk_style_context_add_class(gtk_widget_get_style_context(w.window), "vell-wizard");
  g_signal_connect(w.window, "destroy", G_CALLBACK(OnWizardDestroy), &w);
  // Closing from the window manager goes to the model instead of destroying the window.
  g_signal_connect(w.window, "delete-event", G_CALLBACK(OnDelete), &w);

  GtkWidget* outer = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  // The side banner: the backdrop's gradient and picture, with the title.
  GtkWidget* overlay = gtk_overlay_new();
  w.banner = gtk_drawing_area_new();
  // 180 pixels wide, at the full height of the row.
  gtk_widget_set_size_request(w.banner, 180, -1);
  g_signal_connect(w.banner, "draw", G_CALLBACK(OnBannerDraw), &w);
  gtk_container_add(GTK_CONTAINER(overlay), w.banner);
  GtkWidget* title = gtk_label_new(Plain(windows.app_title).c_str());
  gtk_label_set_line_wrap(GTK_LABEL(title), TRUE);
  gtk_label_set_max_width_chars(GTK_LABEL(title), 12);
  gtk_label_set_xalign(GTK_LABEL(title), 0);
  gtk_widget_set_halign(title, GTK_ALIGN_START);
  gtk_widget_set_valign(title, GTK_ALIGN_START);
  gtk_widget_set_margin_start(title, 16);
  gtk_widget_set_margin_top(title, 20);
  gtk_style_context_add_class(gtk_widget_get_style_context(title), "vell-banner-title");
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay), title);
  gtk_box_pack_start(GTK_BOX(row), overlay, FALSE, FALSE, 0);

  GtkWidget* page = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
  gtk_style_context_add_class(gtk_widget_get_style_context(page), "vell-page");
  gtk_container_set_border_width(GTK_CONTAINER(page), 20);
  w.heading = gtk_label_new("");
  gtk_label_set_xalign(GTK_LABEL(w.heading), 0);
  gtk_label_set_ellipsize(GTK_LABEL(w.heading), PANGO_ELLIPSIZE_END);
  gtk_label_set_max_width_chars(GTK_LABEL(w.heading), 30);
  gtk_style_context_add_class(gtk_widget_get_style_context(w.heading), "vell-heading");
  gtk_box_pack_start(GTK_BOX(page), w.heading, FALSE, FALSE, 0);
  w.content = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
  gtk_box_pack_start(GTK_BOX(page), w.content, TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(row), page, TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(outer), row, TRUE, TRUE, 0);

  gtk_box_pack_start(GTK_BOX(outer), gtk_separator_new(GTK_ORIENTATION_HORIZONTAL), FALSE, FALSE, 0);
  GtkWidget* buttons = gtk_button_box_new(GTK_ORIENTATION_HORIZONTAL);
  gtk_button_box_set_layout(GTK_BUTTON_BOX(buttons), GTK_BUTTONBOX_END);
  gtk_box_set_spacing(GTK_BOX(buttons), 8);
  gtk_container_set_border_width(GTK_CONTAINER(buttons), 12);
  w.back = gtk_button_new_with_mnemonic("_Back");
  w.next = gtk_button_new_with_mnemonic("_Next");
  w.cancel = gtk_button_new_with_mnemonic("_Cancel");
  gtk_style_context_add_class(gtk_widget_get_style_context(w.next), "suggested-action");
  for (GtkWidget* btn : {w.back, w.next, w.cancel}) gtk_container_add(GTK_CONTAINER(buttons), btn);
  GtkWidget* bar = gtk_event_box_new();
  gtk_style_context_add_class(gtk_widget_get_style_context(bar), "vell-buttons");
  gtk_container_add(GTK_CONTAINER(bar), buttons);
  gtk_box_pack_start(GTK_BOX(outer), bar, FALSE, FALSE, 0);
  gtk_container_add(GTK_CONTAINER(w.window), outer);
  g_signal_connect(w.back, "clicked", G_CALLBACK(OnBack), &w);
  g_signal_connect(w.next, "clicked", G_CALLBACK(OnNext), &w);
  g_signal_connect(w.cancel, "clicked", G_CALLBACK(OnCancel), &w);

  gtk_widget_show_all(w.window);
  if (g_script.active) g_timeout_add(100, OnWizardStep, &w);
  // The first refresh builds the first page and enters it.
  Refresh(w);
  while (w.window) gtk_main_iteration();
  g_wizard = nullptr;
  // The backdrop goes first, and its events are drained before the image it draws is freed.
  gtk_widget_destroy(backdrop);
  while (gtk_events_pending()) gtk_main_iteration();
  if (b.image) cairo_surface_destroy(b.image);
  if (g_script.failed) {
    error = "a scripted action of the wizard failed";
    return false;
  }
  return true;
}

// True once any script has been loaded in this process.
bool WizardScripted() { return g_script.active; }

// Updates the progress, title and buttons from the model without rebuilding the page, then handles
// pending events without blocking. The events are handled even when no wizard is shown.
void WizardPump() {
  if (g_wizard && g_wizard->window) {
    WizardPageView v = g_wizard->model->View();
    if (g_wizard->bar) {
      gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(g_wizard->bar), std::clamp(v.fraction, 0.0, 1.0));
      gtk_label_set_text(GTK_LABEL(g_wizard->bar_label), Plain(v.progress_label).c_str());
    }
    gtk_window_set_title(GTK_WINDOW(g_wizard->window), Plain(v.caption).c_str());
    SetButton(g_wizard->back, v.back, v.back_enabled);
    SetButton(g_wizard->next, v.next, v.next_enabled);
    SetButton(g_wizard->cancel, v.cancel, true);
  }
  while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
}

// When scripted, takes the next queued answer, else a pending "answer" action, else the first
// button's answer, and logs the question and its answer on one stderr line. Otherwise it shows a
// modal dialog: "yesno" gives yes or no, "okabort" gives ok or abort, anything else gives ok;
// closing the dialog counts as the second button.
std::string WizardQuestion(const std::string& caption, const std::string& text, const std::string& buttons) {
  const std::string first = buttons == "okabort" || buttons == "ok" ? "ok" : "yes";
  if (g_script.active) {
    std::string answer = first;
    if (!g_script.answers.empty()) {
      answer = g_script.answers.front();
      g_script.answers.pop_front();
    } else if (!g_script.actions.empty() && g_script.actions.front().compare(0, 7, "answer ") == 0) {
      std::string verb;
      SplitAction(g_script.actions.front(), verb, answer);
      g_script.actions.pop_front();
    }
    std::string line = Plain(text);
    std::replace(line.begin(), line.end(), '\n', ' ');
    std::fprintf(stderr, "question: %s | %s\n", line.c_str(), answer.c_str());
    return answer;
  }
  std::string error;
  // Without a display, the first button's answer is given.
  if (!InitToolkit(error)) return first;  // the message is on stderr already
  // Modal to the wizard while its window exists.
  GtkWindow* parent = g_wizard && g_wizard->window ? GTK_WINDOW(g_wizard->window) : nullptr;
  GtkWidget* dlg = gtk_message_dialog_new(parent, GTK_DIALOG_MODAL,
                                          buttons == "ok" ? GTK_MESSAGE_WARNING : GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE,
                                          "%s", Plain(text).c_str());
  gtk_window_set_title(GTK_WINDOW(dlg), Plain(caption).c_str());
  if (buttons == "yesno") {
    gtk_dialog_add_buttons(GTK_DIALOG(dlg), "はい(_Y)", 1, "いいえ(_N)", 2, nullptr);
  } else if (buttons == "okabort") {
    gtk_dialog_add_buttons(GTK_DIALOG(dlg), "OK", 1, "中止(_A)", 2, nullptr);
  } else {
    gtk_dialog_add_buttons(GTK_DIALOG(dlg), "OK", 1, nullptr);
  }
  // Response 1 is the first button, which is also the default.
  gtk_dialog_set_default_response(GTK_DIALOG(dlg), 1);
  int r = gtk_dialog_run(GTK_DIALOG(dlg));
  gtk_widget_destroy(dlg);
  if (buttons == "yesno") return r == 1 ? "yes" : "no";
  if (buttons == "okabort") return r == 1 ? "ok" : "abort";
  return "ok";
}

}  // namespace vell::platform
