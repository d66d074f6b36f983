// Loads the GTK box plugin the way the program does (dlopen, then the one
// symbol) and shows one box: box_plugin_runner PLUGIN CAPTION TEXT KIND.
// Prints the plugin's result on stdout; exits 0 when the box was shown and
// closed, 2 for "no display", 3 for any other failure of the plugin, 4 when
// the plugin cannot be loaded.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

#include "platform/box_plugin.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s PLUGIN CAPTION TEXT KIND\n", argv[0]);
    return 4;
  }
  void* plugin = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (plugin == nullptr) {
    std::fprintf(stderr, "dlopen: %s\n", dlerror());
    return 4;
  }
  auto show = reinterpret_cast<QuorvaneShowBoxFn>(dlsym(plugin, QUORVANE_BOX_PLUGIN_SYMBOL));
  if (show == nullptr) {
    std::fprintf(stderr, "dlsym: %s\n", dlerror());
    return 4;
  }
  const int result = show(argv[2], argv[3], std::atoi(argv[4]));
  std::printf("%d\n", result);
  std::fflush(stdout);
  // The plugin stays loaded until exit, as in the program: GTK cannot be
  // unloaded once initialised.
  switch (result) {
    case 0:
      return 0;
    case 1:
      return 2;
    default:
      return 3;
  }
}
