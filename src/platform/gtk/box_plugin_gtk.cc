// Linux only: the entry point of the GTK box plugin, quorvane-gtk.so. The
// program dlopens the plugin only when a box is to be shown, so a run that
// ends on the console never maps GTK.
#include <dlfcn.h>
#include <gtk/gtk.h>

#include <string>
#include <type_traits>

#include "platform/box_plugin.h"
#include "platform/gtk/box_dialog.h"

namespace {

// Any object inside the plugin, for dladdr to name the file it came from.
const char kPluginAnchor = 0;

std::string PluginFile() {
  Dl_info info{};
  if (dladdr(&kPluginAnchor, &info) == 0 || info.dli_fname == nullptr) return {};
  return info.dli_fname;
}

int ShowBox(const char* caption, const char* text, int kind) {
  namespace box = quorvane::gtk_box;
  GtkMessageType type = GTK_MESSAGE_OTHER;
  if (caption == nullptr || text == nullptr || !box::MessageTypeOfKind(kind, &type)) return -1;

  // The class name the window manager sees, which the desktop entry names.
  if (g_get_prgname() == nullptr) g_set_prgname("quorvane");
  if (!gtk_init_check(nullptr, nullptr)) return 1;
  box::DropOrphanDialogNotices();
  box::SetProgramIcon(PluginFile());

  GtkWidget* dialog = box::NewBoxDialog(caption, text, type);
  // Returns on any response: OK, Enter, Esc, or the window's close button.
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  // Let the window leave the screen before the program goes on.
  while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
  return 0;
}

}  // namespace

// The one symbol the plugin exports, found by name with dlsym.
extern "C" __attribute__((visibility("default"))) int quorvane_show_box(const char* caption,
                                                                        const char* text, int kind);

int quorvane_show_box(const char* caption, const char* text, int kind) {
  // Nothing may unwind into the C caller; the only C++ here that can throw
  // is std::string running out of memory.
  try {
    return ShowBox(caption, text, kind);
  } catch (...) {
    return -1;
  }
}

static_assert(std::is_same_v<decltype(&quorvane_show_box), QuorvaneShowBoxFn>);
