/* wait_mapped TITLE TIMEOUT_MS: waits until a window titled TITLE is viewable
 * on $DISPLAY and prints its id and the CLOCK_MONOTONIC time at which it was
 * seen ("ID SECONDS.NANOSECONDS"). Exit 1 when the limit runs out first.
 *
 * `xdotool search --sync` does the same but looks only every half second,
 * which would hide the figure being measured; this looks every millisecond.
 * Client windows may sit one level down, inside the window manager's frame. */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static double Now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

static int TitleIs(Display* display, Window window, const char* title) {
  char* name = NULL;
  int same = XFetchName(display, window, &name) && name != NULL && strcmp(name, title) == 0;
  if (name != NULL) XFree(name);
  return same;
}

static int Viewable(Display* display, Window window) {
  XWindowAttributes attributes;
  return XGetWindowAttributes(display, window, &attributes) &&
         attributes.map_state == IsViewable;
}

/* The first viewable window titled `title` among the children of `parent`
 * and their children; 0 when there is none. */
static Window Find(Display* display, Window parent, const char* title, int depth) {
  Window root_return, parent_return, *children = NULL, found = 0;
  unsigned int count = 0;
  if (!XQueryTree(display, parent, &root_return, &parent_return, &children, &count)) return 0;
  for (unsigned int i = 0; i < count && found == 0; ++i) {
    if (TitleIs(display, children[i], title) && Viewable(display, children[i])) {
      found = children[i];
    } else if (depth > 0) {
      found = Find(display, children[i], title, depth - 1);
    }
  }
  if (children != NULL) XFree(children);
  return found;
}

static int IgnoreErrors(Display* display, XErrorEvent* error) {
  (void)display;
  (void)error;
  return 0; /* a window that went away between the query and the look */
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: wait_mapped TITLE TIMEOUT_MS\n");
    return 2;
  }
  Display* display = XOpenDisplay(NULL);
  if (display == NULL) {
    fprintf(stderr, "wait_mapped: cannot open the display\n");
    return 2;
  }
  XSetErrorHandler(IgnoreErrors);
  double deadline = Now() + atof(argv[2]) / 1000.0;
  const struct timespec pause = {0, 1000000}; /* 1 ms */
  while (Now() < deadline) {
    Window window = Find(display, DefaultRootWindow(display), argv[1], 2);
    if (window != 0) {
      printf("%lu %.9f\n", (unsigned long)window, Now());
      XCloseDisplay(display);
      return 0;
    }
    nanosleep(&pause, NULL);
  }
  XCloseDisplay(display);
  return 1;
}
