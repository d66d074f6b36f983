// Linux only: the pieces of the GTK box plugin, apart from its exported entry
// point so that tests can build the dialog and look at it without running it.
#pragma once

#include <gtk/gtk.h>

#include <string>

namespace quorvane::gtk_box {

// The dialog's message type for a QuorvaneBoxKind. False for an unknown kind.
bool MessageTypeOfKind(int kind, GtkMessageType* type);

// The box, not yet shown: modal, centred, on the taskbar, one OK button that
// is the default. GTK_MESSAGE_OTHER shows no image; GTK_MESSAGE_ERROR shows
// the stop sign. The caller owns the widget (gtk_widget_destroy).
GtkWidget* NewBoxDialog(const char* caption, const char* text, GtkMessageType type);

// Sets the program's icon, in every size installed, as the default icon of
// every window. Looks beside `anchor_file` (the plugin) for share/icons, then
// at ../../share/icons (the plugin installed in <prefix>/lib/quorvane).
// Returns false when no icon file was found and the theme's icon name is used.
bool SetProgramIcon(const std::string& anchor_file);

// Text as GTK shows it: valid UTF-8, with CR LF line ends made plain LF.
std::string DisplayText(const char* text);

// Silences GTK's notice about a dialog without a parent window: these boxes
// are the program's only windows, so they have none by design.
void DropOrphanDialogNotices();

}  // namespace quorvane::gtk_box
