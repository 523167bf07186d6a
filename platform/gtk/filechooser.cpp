// The file and folder choosers of the game (GTK 3's native chooser: the desktop's portal where it
// offers one, else GTK's own dialog), shown over the game window and modal to it.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "common/vellbase.h"
#include "platform/common/internal.h"
#include "platform/desktop.h"
#include "platform/gtk/dialogs.h"
#include "platform/gtk/gameparent.h"
#include "platform/platform.h"

#include <gtk/gtk.h>

namespace vell::platform {

namespace {

struct Run {
  GMainLoop* loop = nullptr;
  int response = GTK_RESPONSE_CANCEL;
  GtkWidget* dialog = nullptr;  // GTK's own dialog behind the native one, when it is used
  GtkNativeDialog* native = nullptr;
  bool scripted = false;
  bool answer_cancel = false;
  std::string shot;
  bool shot_failed = false;
};

void OnResponse(GtkNativeDialog*, int response, gpointer p) {
  Run& r = *static_cast<Run*>(p);
  r.response = response;
  g_main_loop_quit(r.loop);
}

// The dialog GTK shows for the native chooser when no portal serves it: the one new toplevel
// file chooser.
GtkWidget* FindFallbackDialog(GList* before) {
  GtkWidget* found = nullptr;
  GList* now = gtk_window_list_toplevels();
  for (GList* l = now; l; l = l->next)
    if (GTK_IS_FILE_CHOOSER_DIALOG(l->data) && !g_list_find(before, l->data))
      found = GTK_WIDGET(l->data);
  g_list_free(now);
  return found;
}

// Sized and centred over the game window, before the dialog shows: a size that leaves the
// game's edges in view, within what a chooser needs.
void PlaceOverGame(GtkWidget* dialog) {
  unsigned long id = 0;
  Rect game;
  if (!GameWindow(id, game)) return;
  const int w = std::clamp(game.Width() - 48, 480, 800), h = std::clamp(game.Height() - 48, 360, 600);
  gtk_window_set_default_size(GTK_WINDOW(dialog), w, h);
  gtk_window_resize(GTK_WINDOW(dialog), w, h);
  CentreOverGame(dialog, w, h);
}

// The game window keeps its picture while the chooser is open (the game's loop waits for the
// chooser, and without a compositor what the dialog uncovers would stay empty).
gboolean RepaintGame(gpointer) {
  if (!HasPlatform()) return G_SOURCE_CONTINUE;
  std::vector<uint32_t> pixels;
  int w = 0, h = 0;
  IWindow& window = Platform().Window();
  if (window.Snapshot(pixels, w, h) && w > 0 && h > 0) window.Present(pixels.data(), w * 4, {});
  return G_SOURCE_CONTINUE;
}

bool SaveScreenShot(const std::string& path) {
  GdkWindow* root = gdk_get_default_root_window();
  if (!root) return false;
  GdkPixbuf* pb = gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root), gdk_window_get_height(root));
  if (!pb) return false;
  const bool ok = gdk_pixbuf_save(pb, path.c_str(), "png", nullptr, nullptr);
  g_object_unref(pb);
  return ok;
}

// A scripted chooser, once it has had time to show: the screen shot when asked, then the answer.
gboolean OnScriptedAnswer(gpointer p) {
  Run& r = *static_cast<Run*>(p);
  while (gtk_events_pending()) gtk_main_iteration();
  if (!r.shot.empty()) {
    // The dialog and the game as they are now on the display.
    RepaintGame(nullptr);
    gdk_display_sync(gdk_display_get_default());
    while (gtk_events_pending()) gtk_main_iteration();
    if (!SaveScreenShot(r.shot)) r.shot_failed = true;
  }
  // The answer is the script's, not the dialog's selection: the response goes to the native
  // chooser directly (the dialog would hold back an acceptance with nothing selected).
  g_signal_emit_by_name(r.native, "response", r.answer_cancel ? GTK_RESPONSE_CANCEL : GTK_RESPONSE_ACCEPT);
  return G_SOURCE_REMOVE;
}

std::string Absolute(const std::string& path) {
  if (path.empty() || path[0] == '/') return path;
  gchar* cwd = g_get_current_dir();
  std::string out = std::string(cwd) + "/" + path;
  g_free(cwd);
  return out;
}

void AddFilters(GtkFileChooser* chooser, const std::string& filter_sjis) {
  for (const FileFilterEntry& e : ParseFileFilter(filter_sjis)) {
    GtkFileFilter* f = gtk_file_filter_new();
    gtk_file_filter_set_name(f, e.name_utf8.c_str());
    // "*.*" means every file, also those without a dot.
    for (const std::string& p : e.patterns_utf8) gtk_file_filter_add_pattern(f, p == "*.*" ? "*" : p.c_str());
    gtk_file_chooser_add_filter(chooser, f);  // takes the floating reference
  }
}

class GtkFileDialogs : public IFileDialogs {
 public:
  GtkFileDialogs(bool scripted, std::vector<std::string> answers, std::string shot)
      : scripted_(scripted), answers_(std::move(answers)), shot_(std::move(shot)) {}

  bool Choose(FileDialogKind kind, const std::string& filter_sjis, const std::string& initial_host,
              std::string& host_path) override {
    std::string answer;
    if (scripted_) answer = detail::TakeScriptedAnswer(kind, filter_sjis, answers_, next_);
    if (!initialised_) {
      // The portal cannot be driven by a script: the toolkit's own dialog then.
      if (scripted_) g_setenv("GTK_USE_PORTAL", "0", TRUE);
      if (!gtk_init_check(nullptr, nullptr)) return false;
      initialised_ = true;
    }
    const GtkFileChooserAction action = kind == FileDialogKind::Open   ? GTK_FILE_CHOOSER_ACTION_OPEN
                                        : kind == FileDialogKind::Save ? GTK_FILE_CHOOSER_ACTION_SAVE
                                                                       : GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
    // A full-screen game would hide the chooser: it is shown in its window meanwhile.
    const bool was_full = HasPlatform() && Platform().Window().IsFullScreen();
    if (was_full) Platform().Window().SetFullScreen(false);
    // The toolkit's own dialog behind the native chooser is made with it.
    GList* before = gtk_window_list_toplevels();
    GtkFileChooserNative* native = gtk_file_chooser_native_new(nullptr, nullptr, action, nullptr, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
    if (kind == FileDialogKind::Save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    if (kind != FileDialogKind::Folder) AddFilters(chooser, filter_sjis);
    // A scripted chooser shows its answer as chosen.
    std::string initial = initial_host;
    if (scripted_ && !answer.empty()) initial = Absolute(answer);
    if (!initial.empty()) {
      const std::string& initial_host = initial;
      if (g_file_test(initial_host.c_str(), G_FILE_TEST_IS_DIR)) {
        gtk_file_chooser_set_current_folder(chooser, initial_host.c_str());
      } else if (kind == FileDialogKind::Save) {
        gchar* folder = g_path_get_dirname(initial_host.c_str());
        gchar* base = g_path_get_basename(initial_host.c_str());
        if (g_file_test(folder, G_FILE_TEST_IS_DIR)) gtk_file_chooser_set_current_folder(chooser, folder);
        gtk_file_chooser_set_current_name(chooser, base);
        g_free(folder);
        g_free(base);
      } else if (g_file_test(initial_host.c_str(), G_FILE_TEST_EXISTS)) {
        gtk_file_chooser_set_filename(chooser, initial_host.c_str());
      }
    }

    Run r;
    r.loop = g_main_loop_new(nullptr, FALSE);
    r.scripted = scripted_;
    r.native = GTK_NATIVE_DIALOG(native);
    r.answer_cancel = answer.empty();
    if (scripted_ && !shot_taken_) r.shot = shot_;
    g_signal_connect(native, "response", G_CALLBACK(OnResponse), &r);
    r.dialog = FindFallbackDialog(before);
    g_list_free(before);
    if (r.dialog) PlaceOverGame(r.dialog);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
    if (r.dialog && !gtk_widget_get_visible(r.dialog)) r.dialog = nullptr;  // a portal shows it instead
    if (r.dialog) {
      // The chooser takes its own size as it maps: placed again once it has.
      for (int i = 0; i < 20 && gtk_events_pending(); ++i) gtk_main_iteration();
      PlaceOverGame(r.dialog);
      MakeTransientForGame(r.dialog);
    }
    const guint repaint = HasPlatform() && !Platform().Headless() ? g_timeout_add(100, RepaintGame, nullptr) : 0;
    if (scripted_) {
      if (!r.dialog) {
        gtk_native_dialog_hide(GTK_NATIVE_DIALOG(native));
        r.response = GTK_RESPONSE_CANCEL;
      } else {
        shot_taken_ = shot_taken_ || !r.shot.empty();
        g_timeout_add(r.shot.empty() ? 100 : 700, OnScriptedAnswer, &r);
        g_main_loop_run(r.loop);
      }
    } else {
      g_main_loop_run(r.loop);
    }
    if (repaint) g_source_remove(repaint);
    bool chosen = r.response == GTK_RESPONSE_ACCEPT;
    if (chosen && scripted_) {
      host_path = Absolute(answer);
    } else if (chosen) {
      gchar* name = gtk_file_chooser_get_filename(chooser);
      chosen = name != nullptr;
      if (name) host_path = name;
      g_free(name);
    }
    if (r.shot_failed) std::fprintf(stderr, "vellplayer: --choose-shot: cannot write %s\n", r.shot.c_str());
    gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(native));
    g_object_unref(native);
    g_main_loop_unref(r.loop);
    while (gtk_events_pending()) gtk_main_iteration();
    if (was_full) Platform().Window().SetFullScreen(true);
    return chosen;
  }

 private:
  bool scripted_;
  std::vector<std::string> answers_;
  size_t next_ = 0;
  std::string shot_;
  bool shot_taken_ = false;
  bool initialised_ = false;
};

}  // namespace

IFileDialogs* gtk::NewFileDialogs(bool scripted, const std::vector<std::string>& answers, const std::string& shot_png) {
  return new GtkFileDialogs(scripted, answers, shot_png);
}

}  // namespace vell::platform
