/* wayland_input: a pointer and a keyboard for a wlroots compositor (sway)
 * that has none, held for as long as this runs, through the compositor's
 * virtual-pointer and virtual-keyboard protocols
 * (wlr-virtual-pointer-unstable-v1, virtual-keyboard-unstable-v1). A headless
 * sway has no input devices at all, so a window that maps there binds neither
 * a pointer nor a keyboard, and a tool that brings its own device only for
 * the moment of one key (wtype) switches the seat's keymap under the window.
 * Started before the window maps, this gives the seat both for good, with
 * one keymap (US, from xkbcommon's defaults).
 *
 * Usage: wayland_input WIDTH HEIGHT   (the size of the output layout)
 * Prints "ready" once both devices exist; then takes commands on standard
 * input, one a line, each answered "ok" on standard output once the
 * compositor has taken it:
 *   move X Y    the pointer to (X, Y) in layout coordinates
 *   click       the left button pressed and released
 *   key NAME    Return or Escape pressed and released
 * It ends at the end of its input, or when the compositor goes away.
 *
 * The protocols' interfaces are described here by hand, as wayland-scanner
 * would generate them from their XML, which no Debian 12 package ships for
 * the first. */
#define _GNU_SOURCE /* memfd_create */
#include <errno.h>
#include <linux/input-event-codes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

/* zwlr_virtual_pointer_v1, version 2: requests only. */
static const struct wl_interface* kNoTypes[] = {NULL, NULL, NULL, NULL, NULL};
static const struct wl_message kPointerRequests[] = {
    {"motion", "uff", kNoTypes},   {"motion_absolute", "uuuuu", kNoTypes},
    {"button", "uuu", kNoTypes},   {"axis", "uuf", kNoTypes},
    {"frame", "", kNoTypes},       {"axis_source", "u", kNoTypes},
    {"axis_stop", "uu", kNoTypes}, {"axis_discrete", "uufi", kNoTypes},
    {"destroy", "", kNoTypes},
};
static const struct wl_interface kPointerInterface = {"zwlr_virtual_pointer_v1", 2, 9,
                                                      kPointerRequests,          0, NULL};
enum { kMotionAbsolute = 1, kButton = 2, kFrame = 4, kPointerDestroy = 8 };

/* zwlr_virtual_pointer_manager_v1, version 2: requests only. */
static const struct wl_interface* kCreateTypes[] = {&wl_seat_interface, &kPointerInterface};
static const struct wl_interface* kCreateWithOutputTypes[] = {
    &wl_seat_interface, &wl_output_interface, &kPointerInterface};
static const struct wl_message kManagerRequests[] = {
    {"create_virtual_pointer", "?on", kCreateTypes},
    {"destroy", "", kNoTypes},
    {"create_virtual_pointer_with_output", "2?o?on", kCreateWithOutputTypes},
};
static const struct wl_interface kManagerInterface = {
    "zwlr_virtual_pointer_manager_v1", 2, 3, kManagerRequests, 0, NULL};
enum { kCreateVirtualPointer = 0 };

/* zwp_virtual_keyboard_v1 and its manager, version 1: requests only. */
static const struct wl_message kKeyboardRequests[] = {
    {"keymap", "uhu", kNoTypes},
    {"key", "uuu", kNoTypes},
    {"modifiers", "uuuu", kNoTypes},
    {"destroy", "", kNoTypes},
};
static const struct wl_interface kKeyboardInterface = {"zwp_virtual_keyboard_v1", 1, 4,
                                                       kKeyboardRequests,         0, NULL};
enum { kKeymap = 0, kKey = 1, kKeyboardDestroy = 3 };
static const struct wl_interface* kCreateKeyboardTypes[] = {&wl_seat_interface,
                                                            &kKeyboardInterface};
static const struct wl_message kKeyboardManagerRequests[] = {
    {"create_virtual_keyboard", "on", kCreateKeyboardTypes},
};
static const struct wl_interface kKeyboardManagerInterface = {
    "zwp_virtual_keyboard_manager_v1", 1, 1, kKeyboardManagerRequests, 0, NULL};
enum { kCreateVirtualKeyboard = 0 };

struct Globals {
  struct wl_seat* seat;
  struct wl_proxy* manager;
  struct wl_proxy* keyboard_manager;
};

static void OnGlobal(void* data, struct wl_registry* registry, uint32_t name, const char* interface,
                     uint32_t version) {
  struct Globals* globals = data;
  (void)version;
  if (strcmp(interface, wl_seat_interface.name) == 0 && globals->seat == NULL) {
    globals->seat = wl_registry_bind(registry, name, &wl_seat_interface, 1);
  } else if (strcmp(interface, kManagerInterface.name) == 0) {
    globals->manager = wl_registry_bind(registry, name, &kManagerInterface, 1);
  } else if (strcmp(interface, kKeyboardManagerInterface.name) == 0) {
    globals->keyboard_manager = wl_registry_bind(registry, name, &kKeyboardManagerInterface, 1);
  }
}

static void OnGlobalRemove(void* data, struct wl_registry* registry, uint32_t name) {
  (void)data;
  (void)registry;
  (void)name;
}

static const struct wl_registry_listener kRegistryListener = {OnGlobal, OnGlobalRemove};

static uint32_t NowMilliseconds(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (uint32_t)(now.tv_sec * 1000 + now.tv_nsec / 1000000);
}

/* The default US keymap as text in a memory file, for the keyboard's keymap
 * request; -1 on failure. */
static int KeymapFile(uint32_t* size) {
  struct xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  if (context == NULL) return -1;
  struct xkb_rule_names names = {"evdev", "pc105", "us", "", ""};
  struct xkb_keymap* keymap = xkb_keymap_new_from_names(context, &names, 0);
  char* text = keymap ? xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1) : NULL;
  int fd = -1;
  if (text != NULL) {
    *size = (uint32_t)strlen(text) + 1;
    fd = memfd_create("keymap", MFD_CLOEXEC);
    if (fd >= 0 && write(fd, text, *size) != (ssize_t)*size) {
      close(fd);
      fd = -1;
    }
  }
  free(text);
  if (keymap) xkb_keymap_unref(keymap);
  xkb_context_unref(context);
  return fd;
}

static void Key(struct wl_proxy* keyboard, uint32_t code) {
  wl_proxy_marshal(keyboard, kKey, NowMilliseconds(), code, WL_KEYBOARD_KEY_STATE_PRESSED);
  wl_proxy_marshal(keyboard, kKey, NowMilliseconds(), code, WL_KEYBOARD_KEY_STATE_RELEASED);
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: wayland_input WIDTH HEIGHT\n");
    return 2;
  }
  const uint32_t width = (uint32_t)strtoul(argv[1], NULL, 10);
  const uint32_t height = (uint32_t)strtoul(argv[2], NULL, 10);
  struct wl_display* display = wl_display_connect(NULL);
  if (display == NULL) {
    fprintf(stderr, "wayland_input: no compositor: %s\n", strerror(errno));
    return 1;
  }
  struct Globals globals = {NULL, NULL, NULL};
  struct wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &kRegistryListener, &globals);
  wl_display_roundtrip(display);
  if (globals.seat == NULL || globals.manager == NULL || globals.keyboard_manager == NULL) {
    fprintf(stderr, "wayland_input: the compositor has no seat, or no virtual devices\n");
    return 1;
  }
  struct wl_proxy* pointer = wl_proxy_marshal_constructor(globals.manager, kCreateVirtualPointer,
                                                          &kPointerInterface, globals.seat, NULL);
  struct wl_proxy* keyboard = wl_proxy_marshal_constructor(
      globals.keyboard_manager, kCreateVirtualKeyboard, &kKeyboardInterface, globals.seat, NULL);
  uint32_t keymap_size = 0;
  int keymap = KeymapFile(&keymap_size);
  if (keymap < 0) {
    fprintf(stderr, "wayland_input: no keymap from xkbcommon\n");
    return 1;
  }
  wl_proxy_marshal(keyboard, kKeymap, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, keymap, keymap_size);
  if (wl_display_roundtrip(display) < 0) {
    fprintf(stderr, "wayland_input: the compositor refused the devices\n");
    return 1;
  }
  close(keymap);
  printf("ready\n");
  fflush(stdout);

  char line[128];
  while (fgets(line, sizeof line, stdin) != NULL) {
    unsigned x = 0;
    unsigned y = 0;
    if (sscanf(line, "move %u %u", &x, &y) == 2) {
      wl_proxy_marshal(pointer, kMotionAbsolute, NowMilliseconds(), x, y, width, height);
      wl_proxy_marshal(pointer, kFrame);
    } else if (strncmp(line, "click", 5) == 0) {
      wl_proxy_marshal(pointer, kButton, NowMilliseconds(), BTN_LEFT,
                       WL_POINTER_BUTTON_STATE_PRESSED);
      wl_proxy_marshal(pointer, kFrame);
      wl_proxy_marshal(pointer, kButton, NowMilliseconds(), BTN_LEFT,
                       WL_POINTER_BUTTON_STATE_RELEASED);
      wl_proxy_marshal(pointer, kFrame);
    } else if (strcmp(line, "key Return\n") == 0) {
      Key(keyboard, KEY_ENTER);
    } else if (strcmp(line, "key Escape\n") == 0) {
      Key(keyboard, KEY_ESC);
    } else {
      fprintf(stderr, "wayland_input: unknown command %s", line);
      return 2;
    }
    if (wl_display_roundtrip(display) < 0) {
      fprintf(stderr, "wayland_input: the compositor went away\n");
      return 1;
    }
    printf("ok\n");
    fflush(stdout);
  }
  wl_proxy_marshal(pointer, kPointerDestroy);
  wl_proxy_destroy(pointer);
  wl_proxy_marshal(keyboard, kKeyboardDestroy);
  wl_proxy_destroy(keyboard);
  wl_display_roundtrip(display);
  wl_display_disconnect(display);
  return 0;
}
