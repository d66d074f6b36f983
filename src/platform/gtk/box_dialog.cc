// Linux only: builds the GTK message dialog that serves as the outcome box and
// as the two failure reports.
#include "platform/gtk/box_dialog.h"

#include <array>

#include "platform/box_plugin.h"

namespace quorvane::gtk_box {
namespace {

constexpr const char* kIconName = "quorvane";
// Sizes installed under share/icons/hicolor; the window manager picks the one
// that fits its title bar or taskbar.
constexpr std::array<int, 5> kIconSizes = {16, 32, 48, 128, 256};

void DropOrphanDialogNotice(const gchar* domain, GLogLevelFlags level, const gchar* message,
                            gpointer /*unused*/) {
  if (message != nullptr &&
      g_str_has_prefix(message, "GtkDialog mapped without a transient parent")) {
    return;
  }
  g_log_default_handler(domain, level, message, nullptr);
}

// Every size found under one icon tree, or NULL when it has none.
GList* LoadIconList(const std::string& hicolor_dir) {
  GList* icons = nullptr;
  for (int size : kIconSizes) {
    const std::string edge = std::to_string(size);
    const std::string file = hicolor_dir + "/" + edge + "x" + edge + "/apps/" + kIconName + ".png";
    if (GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(file.c_str(), nullptr)) {
      icons = g_list_append(icons, pixbuf);
    }
  }
  return icons;
}

// The title bar keeps only its close button (and the window menu), as a
// message box's has: no minimise, no maximise. Hints only: openbox, for one,
// keeps its buttons whatever they say.
void LimitFrame(GtkWidget* dialog, gpointer /*unused*/) {
  GdkWindow* window = gtk_widget_get_window(dialog);
  gdk_window_set_functions(window, static_cast<GdkWMFunction>(GDK_FUNC_MOVE | GDK_FUNC_CLOSE));
  gdk_window_set_decorations(
      window, static_cast<GdkWMDecoration>(GDK_DECOR_BORDER | GDK_DECOR_TITLE | GDK_DECOR_MENU));
}

// Sized to its content, but never so narrow that the window manager has to
// cut the caption short. Title bars commonly use a larger, bold font, hence
// the quarter added to the caption's width in the dialog's own font; the rest
// leaves room for the title bar's icon and buttons.
void FitCaption(GtkWidget* dialog, const std::string& caption) {
  constexpr int kTitleBarButtons = 128;  // pixels
  PangoLayout* layout = gtk_widget_create_pango_layout(dialog, caption.c_str());
  int caption_width = 0;
  pango_layout_get_pixel_size(layout, &caption_width, nullptr);
  g_object_unref(layout);
  gtk_widget_set_size_request(dialog, caption_width * 5 / 4 + kTitleBarButtons, -1);
}

}  // namespace

bool MessageTypeOfKind(int kind, GtkMessageType* type) {
  switch (kind) {
    case QUORVANE_BOX_OUTCOME:
    case QUORVANE_BOX_PLAIN_REPORT:
      *type = GTK_MESSAGE_OTHER;
      return true;
    case QUORVANE_BOX_ERROR_REPORT:
      *type = GTK_MESSAGE_ERROR;
      return true;
    default:
      return false;
  }
}

GtkWidget* NewBoxDialog(const char* caption, const char* text, GtkMessageType type) {
  const std::string shown_text = DisplayText(text);
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, type, GTK_BUTTONS_OK, "%s",
                                             shown_text.c_str());
  if (type == GTK_MESSAGE_ERROR) {
    // GTK 3 message dialogs draw no image for any type; the error report
    // wants its stop sign, to the left of the text as the system boxes have it.
    GtkWidget* message_area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog));
    GtkWidget* row = gtk_widget_get_parent(message_area);
    GtkWidget* image = gtk_image_new_from_icon_name("dialog-error", GTK_ICON_SIZE_DIALOG);
    gtk_widget_set_valign(image, GTK_ALIGN_START);
    gtk_box_pack_start(GTK_BOX(row), image, FALSE, FALSE, 0);
    gtk_box_reorder_child(GTK_BOX(row), image, 0);
    gtk_widget_show(image);
  }
  GtkWindow* window = GTK_WINDOW(dialog);
  const std::string shown_caption = DisplayText(caption);
  gtk_window_set_title(window, shown_caption.c_str());
  FitCaption(dialog, shown_caption);
  g_signal_connect_after(dialog, "realize", G_CALLBACK(LimitFrame), nullptr);
  gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  gtk_window_set_resizable(window, FALSE);
  // A message dialog hides from the taskbar by default; this box is the
  // program's only window, so it is the program's taskbar entry.
  gtk_window_set_skip_taskbar_hint(window, FALSE);
  gtk_window_set_skip_pager_hint(window, FALSE);
  // Enter activates OK. Esc and the title bar's close button end the dialog
  // with responses of their own; the caller treats every response alike.
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  return dialog;
}

bool SetProgramIcon(const std::string& anchor_file) {
  gchar* dir = g_path_get_dirname(anchor_file.c_str());
  const std::string anchor_dir = dir;
  g_free(dir);
  for (const char* relative : {"/share/icons/hicolor", "/../../share/icons/hicolor"}) {
    if (GList* icons = LoadIconList(anchor_dir + relative)) {
      gtk_window_set_default_icon_list(icons);
      g_list_free_full(icons, g_object_unref);
      return true;
    }
  }
  // Installed without the relative layout: the icon theme may know the name.
  gtk_window_set_default_icon_name(kIconName);
  return false;
}

std::string DisplayText(const char* text) {
  gchar* valid = g_utf8_make_valid(text, -1);
  std::string result;
  for (const gchar* c = valid; *c != '\0'; ++c) {
    if (c[0] == '\r' && c[1] == '\n') continue;
    result += *c;
  }
  g_free(valid);
  return result;
}

void DropOrphanDialogNotices() {
  g_log_set_handler("Gtk", G_LOG_LEVEL_MESSAGE, DropOrphanDialogNotice, nullptr);
}

}  // namespace quorvane::gtk_box
