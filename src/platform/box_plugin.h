/* The interface between the Linux program and its GTK box plugin, which the
 * program loads with dlopen only when a box is to be shown, so that a console
 * run maps no GUI library. Plain C so that the two sides share no C++ ABI.
 * It lies below both: the windowing backend (linux/) loads the plugin, and
 * gtk/ implements it. */
#ifndef QUORVANE_BOX_PLUGIN_H_
#define QUORVANE_BOX_PLUGIN_H_

#ifdef __cplusplus
extern "C" {
#endif

/* File name of the plugin: looked for beside the executable, then in
 * <executable dir>/../lib/quorvane/. */
#define QUORVANE_BOX_PLUGIN_FILE "quorvane-gtk.so"
#define QUORVANE_BOX_PLUGIN_SYMBOL "quorvane_show_box"

enum QuorvaneBoxKind {
  QUORVANE_BOX_OUTCOME = 0,       /* no icon, one OK, taskbar entry, app icon */
  QUORVANE_BOX_ERROR_REPORT = 1,  /* stop icon, one OK */
  QUORVANE_BOX_PLAIN_REPORT = 2   /* no icon, one OK */
};

/* Shows a modal box and returns once the user has closed it (any way).
 * Returns 0 when shown and closed, 1 when no display could be opened (the
 * caller falls back to the console), -1 on any other failure. */
typedef int (*QuorvaneShowBoxFn)(const char* caption, const char* text, int kind);

#ifdef __cplusplus
}
#endif

#endif /* QUORVANE_BOX_PLUGIN_H_ */
