// The GTK box as built, looked at widget by widget on a private Xvfb: what a
// screenshot cannot prove (no image, one OK button, the default response,
// the taskbar hint, the icon list).
#include "platform/gtk/box_dialog.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "gui/xvfb_display.h"
#include "platform/box_plugin.h"
#include "support/table_rows.h"

namespace quorvane::testing {
namespace {

namespace box = quorvane::gtk_box;

// One X server and one GTK for the whole process; ctest runs each test case
// in a process of its own.
class GtkEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    display_ = std::make_unique<XvfbDisplay>();
    ASSERT_TRUE(display_->Started()) << "Xvfb did not start";
    setenv("DISPLAY", display_->Name().c_str(), 1);
    unsetenv("WAYLAND_DISPLAY");
    // No accessibility bus on the private display: without this GTK's bridge
    // tries to autolaunch a session bus (a daemon that would outlive the
    // test, or, with no dbus-launch, a buffer the leak checker reports).
    setenv("NO_AT_BRIDGE", "1", 1);
    // Untranslated labels, whatever the test machine's locale.
    gtk_disable_setlocale();
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  }
  void TearDown() override { display_.reset(); }

 private:
  std::unique_ptr<XvfbDisplay> display_;
};
const ::testing::Environment* const kGtk = ::testing::AddGlobalTestEnvironment(new GtkEnvironment);

void Collect(GtkWidget* widget, gpointer found) {
  static_cast<std::vector<GtkWidget*>*>(found)->push_back(widget);
  if (GTK_IS_CONTAINER(widget)) gtk_container_forall(GTK_CONTAINER(widget), Collect, found);
}

// Every widget under `root`, internal children included.
std::vector<GtkWidget*> Descendants(GtkWidget* root) {
  std::vector<GtkWidget*> found;
  gtk_container_forall(GTK_CONTAINER(root), Collect, &found);
  return found;
}

// Visible all the way up to the dialog, as a user would see it once shown.
bool ShownWithin(GtkWidget* widget, GtkWidget* root) {
  for (; widget != nullptr && widget != root; widget = gtk_widget_get_parent(widget)) {
    if (!gtk_widget_get_visible(widget)) return false;
  }
  return true;
}

struct DialogDeleter {
  void operator()(GtkWidget* dialog) const { gtk_widget_destroy(dialog); }
};
using Dialog = std::unique_ptr<GtkWidget, DialogDeleter>;

struct KindRow {
  const char* name;
  int kind;
  GtkMessageType type;
  bool shows_image;
};

class BoxKindTest : public ::testing::TestWithParam<KindRow> {};

TEST_P(BoxKindTest, DialogHasTheLookOfItsKind) {
  const KindRow& row = GetParam();
  GtkMessageType type = GTK_MESSAGE_QUESTION;
  ASSERT_TRUE(box::MessageTypeOfKind(row.kind, &type));
  EXPECT_EQ(type, row.type);

  Dialog dialog(box::NewBoxDialog("Quorvane v1.2", ":o(", type));
  GtkWindow* window = GTK_WINDOW(dialog.get());
  gtk_widget_realize(dialog.get());

  EXPECT_STREQ(gtk_window_get_title(window), "Quorvane v1.2");
  EXPECT_TRUE(gtk_window_get_modal(window));
  EXPECT_FALSE(gtk_window_get_skip_taskbar_hint(window));
  EXPECT_FALSE(gtk_window_get_resizable(window));
  // Title bar: the caption and a close button, no minimise or maximise.
  GdkWMDecoration decorations{};
  ASSERT_TRUE(gdk_window_get_decorations(gtk_widget_get_window(dialog.get()), &decorations));
  EXPECT_EQ(decorations, GDK_DECOR_BORDER | GDK_DECOR_TITLE | GDK_DECOR_MENU);
  GtkWindowPosition position = GTK_WIN_POS_NONE;
  GtkMessageType shown_type = GTK_MESSAGE_QUESTION;
  gchar* text = nullptr;
  g_object_get(dialog.get(), "window-position", &position, "message-type", &shown_type, "text",
               &text, nullptr);
  EXPECT_EQ(position, GTK_WIN_POS_CENTER);
  EXPECT_EQ(shown_type, row.type);
  EXPECT_STREQ(text, ":o(");
  g_free(text);

  std::vector<GtkWidget*> buttons;
  int shown_images = 0;
  for (GtkWidget* widget : Descendants(dialog.get())) {
    if (GTK_IS_BUTTON(widget) && ShownWithin(widget, dialog.get())) buttons.push_back(widget);
    if (GTK_IS_IMAGE(widget) && ShownWithin(widget, dialog.get())) ++shown_images;
  }
  ASSERT_EQ(buttons.size(), 1u);
  EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(buttons[0])), "_OK");
  EXPECT_TRUE(gtk_button_get_use_underline(GTK_BUTTON(buttons[0])));
  // Enter activates it.
  EXPECT_TRUE(gtk_widget_has_default(buttons[0]));
  EXPECT_EQ(gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog.get()), GTK_RESPONSE_OK),
            buttons[0]);
  EXPECT_EQ(shown_images, row.shows_image ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, BoxKindTest,
    ::testing::Values(KindRow{"Outcome", QUORVANE_BOX_OUTCOME, GTK_MESSAGE_OTHER, false},
                      KindRow{"ErrorReport", QUORVANE_BOX_ERROR_REPORT, GTK_MESSAGE_ERROR, true},
                      KindRow{"PlainReport", QUORVANE_BOX_PLAIN_REPORT, GTK_MESSAGE_OTHER, false}),
    RowName<KindRow>);

TEST(BoxKind, UnknownKindsAreRefusedBeforeAnythingIsShown) {
  GtkMessageType type = GTK_MESSAGE_OTHER;
  EXPECT_FALSE(box::MessageTypeOfKind(3, &type));
  EXPECT_FALSE(box::MessageTypeOfKind(-1, &type));

  void* plugin = dlopen(QUORVANE_BUILD_DIR "/" QUORVANE_BOX_PLUGIN_FILE, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(plugin, nullptr) << dlerror();
  auto show = reinterpret_cast<QuorvaneShowBoxFn>(dlsym(plugin, QUORVANE_BOX_PLUGIN_SYMBOL));
  ASSERT_NE(show, nullptr);
  // Each would block in a modal loop if it got as far as showing a box.
  EXPECT_EQ(show("Quorvane v1.2", ":o)", 3), -1);
  EXPECT_EQ(show(nullptr, ":o)", QUORVANE_BOX_OUTCOME), -1);
  EXPECT_EQ(show("Quorvane v1.2", nullptr, QUORVANE_BOX_OUTCOME), -1);
}

std::vector<int> DefaultIconSizes() {
  std::vector<int> sizes;
  GList* icons = gtk_window_get_default_icon_list();
  for (GList* item = icons; item != nullptr; item = item->next) {
    sizes.push_back(gdk_pixbuf_get_width(GDK_PIXBUF(item->data)));
  }
  g_list_free(icons);
  return sizes;
}

TEST(ProgramIcon, BuildTreeGivesEverySize) {
  ASSERT_TRUE(box::SetProgramIcon(QUORVANE_BUILD_DIR "/" QUORVANE_BOX_PLUGIN_FILE));
  EXPECT_EQ(DefaultIconSizes(), (std::vector<int>{16, 32, 48, 128, 256}));
}

TEST(ProgramIcon, InstalledTreeIsFoundFromLibQuorvane) {
  const std::filesystem::path prefix =
      std::filesystem::path(::testing::TempDir()) / ("icon-prefix-" + std::to_string(getpid()));
  const std::filesystem::path apps = prefix / "share/icons/hicolor/48x48/apps";
  std::filesystem::create_directories(apps);
  std::filesystem::create_directories(prefix / "lib/quorvane");
  std::filesystem::copy_file(QUORVANE_BUILD_DIR "/share/icons/hicolor/48x48/apps/quorvane.png",
                             apps / "quorvane.png");

  const bool found =
      box::SetProgramIcon((prefix / "lib/quorvane" / QUORVANE_BOX_PLUGIN_FILE).string());
  const std::vector<int> sizes = DefaultIconSizes();
  std::filesystem::remove_all(prefix);
  EXPECT_TRUE(found);
  EXPECT_EQ(sizes, std::vector<int>{48});
}

TEST(ProgramIcon, WithoutFilesTheThemeNameIsUsed) {
  EXPECT_FALSE(box::SetProgramIcon("/nonexistent/lib/quorvane/" QUORVANE_BOX_PLUGIN_FILE));
  EXPECT_STREQ(gtk_window_get_default_icon_name(), "quorvane");
}

struct TextRow {
  const char* name;
  const char* in;
  const char* shown;
};

class DisplayTextTest : public ::testing::TestWithParam<TextRow> {};

TEST_P(DisplayTextTest, IsValidUtf8WithPlainLineEnds) {
  EXPECT_EQ(box::DisplayText(GetParam().in), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, DisplayTextTest,
    ::testing::Values(TextRow{"Smiley", ":o)", ":o)"},
                      TextRow{"ReportLineEnds", "Exception E in module m at 00000010.\r\nBad.\r\n",
                              "Exception E in module m at 00000010.\nBad.\n"},
                      TextRow{"LoneCarriageReturnStays", "a\rb", "a\rb"},
                      TextRow{"InvalidByteBecomesReplacement", "ab\xff", "ab\xef\xbf\xbd"},
                      TextRow{"Utf8Kept", "caf\xc3\xa9", "caf\xc3\xa9"}),
    RowName<TextRow>);

}  // namespace
}  // namespace quorvane::testing
