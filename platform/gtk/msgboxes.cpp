// Message boxes as GTK 3 dialogs.
#include <gtk/gtk.h>

#include <optional>
#include <string>

#include "platform/common/internal.h"
#include "platform/gtk/dialogs.h"
#include "platform/gtk/gameparent.h"
#include "platform/platform.h"

namespace vell::platform {

namespace {

// GTK's mnemonic form of a button label: "はい(Y)" -> "はい(_Y)", "Yes" -> "_Yes".
std::string GtkLabel(MbResult r) {
  std::string label = detail::ButtonLabelUtf8(r);
  const size_t open = label.rfind('(');
  if (open != std::string::npos && open + 2 < label.size() && label.back() == ')') return label.insert(open + 1, "_");
  return label == "OK" ? label : "_" + label;
}

GtkMessageType TypeOf(MbIcon icon) {
  switch (icon) {
    case MbIcon::Warning: return GTK_MESSAGE_WARNING;
    case MbIcon::Error: return GTK_MESSAGE_ERROR;
    case MbIcon::Question: return GTK_MESSAGE_QUESTION;
    case MbIcon::Information: return GTK_MESSAGE_INFO;
    default: return GTK_MESSAGE_OTHER;
  }
}

struct AutoAnswer {
  GtkDialog* dialog;
  MbResult answer;
  bool fired = false;
};

// Answers a box once it has been on the screen for a moment (tests).
gboolean AnswerLater(gpointer p) {
  auto* a = static_cast<AutoAnswer*>(p);
  a->fired = true;
  gtk_dialog_response(a->dialog, static_cast<gint>(a->answer));
  return G_SOURCE_REMOVE;
}

void OnMap(GtkWidget* dialog, gpointer) { MakeTransientForGame(dialog); }

}  // namespace

namespace gtk {

std::optional<MbResult> ShowMessageBox(const std::string& caption, const std::string& text, MbButtons buttons,
                                       MbIcon icon, int default_index, std::optional<MbResult> answer) {
  static int usable = -1;  // GTK starts once; a display it cannot open is not tried again
  if (usable < 0) usable = gtk_init_check(nullptr, nullptr) ? 1 : 0;
  if (!usable) return std::nullopt;
  GtkWidget* dlg = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, TypeOf(icon), GTK_BUTTONS_NONE, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(dlg), caption.c_str());
  gtk_window_set_keep_above(GTK_WINDOW(dlg), TRUE);
  for (MbResult r : detail::ButtonsOf(buttons))
    gtk_dialog_add_button(GTK_DIALOG(dlg), GtkLabel(r).c_str(), static_cast<gint>(r));
  // Over the game window and transient for it (once mapped: a dialog without a parent of its
  // own is made transient for the whole screen when it maps); else in the middle of the screen.
  g_signal_connect(dlg, "map", G_CALLBACK(OnMap), nullptr);
  gtk_widget_realize(dlg);
  GtkRequisition size{};
  gtk_widget_get_preferred_size(dlg, nullptr, &size);
  if (!CentreOverGame(dlg, size.width, size.height)) gtk_window_set_position(GTK_WINDOW(dlg), GTK_WIN_POS_CENTER);
  const MbResult def = detail::DefaultResult(buttons, default_index), esc = detail::EscapeResult(buttons);
  gtk_dialog_set_default_response(GTK_DIALOG(dlg), static_cast<gint>(def));
  AutoAnswer auto_answer{GTK_DIALOG(dlg), answer.value_or(def)};
  guint timer = answer ? g_timeout_add(300, AnswerLater, &auto_answer) : 0;
  const gint response = gtk_dialog_run(GTK_DIALOG(dlg));
  if (timer && !auto_answer.fired) g_source_remove(timer);
  gtk_widget_destroy(dlg);
  while (gtk_events_pending()) gtk_main_iteration();
  for (MbResult r : detail::ButtonsOf(buttons))
    if (response == static_cast<gint>(r)) return r;
  return esc;  // closed by its title bar or Escape
}

}  // namespace gtk

}  // namespace vell::platform
