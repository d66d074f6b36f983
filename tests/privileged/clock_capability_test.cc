// GiveUpClockPrivilege, the box's guard and the time service's guard over the
// real capability calls.
// Each case runs in a forked child holding CAP_SYS_TIME in the sets it names
// (an ordinary user, uid 65534, or root as it is), behind a seccomp filter
// that refuses every clock-setting call. The child shows a box through the
// windowing layer with a display named and a stand-in plugin, gives the
// privilege up, and shows it again; the sets come from the kernel's own
// account. The plugin is a copy in a folder of its own that every user may
// read: uid 65534 may not reach the build tree. ctest runs this only in the
// leg labelled "privileged", outside `setpriv --bounding-set -sys_time`.
#include <sys/capability.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/clock_privilege.h"
#include "platform/linux/clock_capability.h"
#include "platform/linux/windowing_linux.h"
#include "platform/process.h"
#include "support/capabilities.h"
#include "support/files.h"
#include "support/privileged_child.h"
#include "support/table_rows.h"

namespace quorvane::testing {
namespace {

constexpr uint64_t kClockBit = CapabilitySets::Bit(CAP_SYS_TIME);

// Where an outcome box went: "console" (standard output), "plugin", or
// "nowhere".
enum class BoxWent { kNowhere, kConsole, kPlugin };

BoxWent ShowABox(LinuxWindowing& windowing, const std::string& directory) {
  const std::string record_path = directory + "/record";
  setenv("QUORVANE_FAKE_BOX_RECORD", record_path.c_str(), 1);
  const std::string printed = Captured(STDOUT_FILENO, [&] {
    try {
      windowing.ShowOutcomeBox(":o)");
    } catch (...) {
    }
  });
  std::string recorded = ReadWholeFile(record_path);
  std::remove(record_path.c_str());
  if (printed == ":o)\n" && recorded.empty()) return BoxWent::kConsole;
  if (printed.empty() && recorded == "0|Quorvane v1.2|:o)\n") return BoxWent::kPlugin;
  return BoxWent::kNowhere;
}

struct Observation {
  char setup_error[160] = {};  // empty when the set-up worked
  uid_t uid = 0;
  CapabilitySets before;
  bool held_before = false;
  bool may_ask_before = false;
  BoxWent box_before = BoxWent::kNowhere;
  bool gave_up = false;
  CapabilitySets after;
  bool held_after = true;
  BoxWent box_after = BoxWent::kNowhere;
};

struct Case {
  const char* name;
  bool stay_root;  // root with all it has; otherwise uid 65534 holding `clock`
  ClockCapability clock;
  // Expected: root may change the bounding set, an ordinary user may not.
  bool bounding_dropped;
  // Expected: whether a refused clock call may go to the time service.
  bool may_ask_service;
  // CAP_SYS_TIME taken out of the bounding set before anything else, as
  // `setpriv --bounding-set -sys_time` starts a program.
  bool bounding_withheld = false;
};

Observation RunInChild(const std::string& plugin) {
  Observation seen;
  TemporaryDirectory directory("capability");  // the child's own, for what the boxes write
  setenv("DISPLAY", ":99", 1);
  unsetenv("QUORVANE_FAKE_BOX_RESULT");
  LinuxWindowing windowing({plugin});
  windowing.SetApplicationTitle("Quorvane v1.2");

  seen.uid = geteuid();
  seen.before = ReadCapabilitySets();
  seen.held_before = HoldsClockCapability();
  seen.may_ask_before = MayAskTimeService();
  seen.box_before = ShowABox(windowing, directory.Path());
  seen.gave_up = GiveUpClockPrivilege();
  seen.after = ReadCapabilitySets();
  seen.held_after = HoldsClockCapability();
  seen.box_after = ShowABox(windowing, directory.Path());
  return seen;
}

class ClockCapabilityGivenUp : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    const std::string missing = MissingForPrivilegedCases({CAP_SETUID, CAP_SETGID, CAP_SETPCAP});
    if (!missing.empty()) GTEST_SKIP() << missing;
    readable_.OpenToEveryone();
    plugin_ = readable_.CopyIn(QUORVANE_FAKE_BOX_PLUGIN, "fake_box_plugin.so");
  }

  TemporaryDirectory readable_{"capability-plugin"};
  std::string plugin_;
};

TEST_P(ClockCapabilityGivenUp, FromEverySetAndOnlyThenDoesTheBoxLoadThePlugin) {
  const Case& c = GetParam();
  Observation seen = ObserveInPrivilegedChild<Observation>(
      {c.stay_root ? std::nullopt : std::optional<ClockCapability>(c.clock), c.bounding_withheld},
      [&] { return RunInChild(plugin_); });
  ASSERT_STREQ(seen.setup_error, "");
  EXPECT_EQ(seen.uid, c.stay_root ? 0 : kNobody);
  // The state under test.
  ASSERT_EQ((seen.before.permitted & kClockBit) != 0, c.stay_root || c.clock.permitted);
  ASSERT_EQ((seen.before.ambient & kClockBit) != 0, c.clock.ambient);
  ASSERT_EQ((seen.before.bounding & kClockBit) != 0, !c.bounding_withheld);
  const bool held = seen.before.Holds(CAP_SYS_TIME);
  EXPECT_EQ(seen.held_before, held);
  EXPECT_EQ(seen.may_ask_before, c.may_ask_service);
  EXPECT_EQ(seen.box_before, held ? BoxWent::kConsole : BoxWent::kPlugin)
      << "the plugin may load only once the capability is gone";

  EXPECT_TRUE(seen.gave_up);
  EXPECT_FALSE(seen.held_after);
  // CAP_SYS_TIME is gone from every set, and nothing else changed.
  EXPECT_EQ(seen.after.inheritable, seen.before.inheritable & ~kClockBit);
  EXPECT_EQ(seen.after.permitted, seen.before.permitted & ~kClockBit);
  EXPECT_EQ(seen.after.effective, seen.before.effective & ~kClockBit);
  EXPECT_EQ(seen.after.ambient, seen.before.ambient & ~kClockBit);
  EXPECT_EQ(seen.after.bounding,
            c.bounding_dropped ? seen.before.bounding & ~kClockBit : seen.before.bounding);
  EXPECT_EQ(seen.box_after, BoxWent::kPlugin);
}

INSTANTIATE_TEST_SUITE_P(
    Holders, ClockCapabilityGivenUp,
    ::testing::ValuesIn(std::vector<Case>{
        // As installed with `setcap cap_sys_time+p`, between clock calls.
        // The capability can be raised: the clock call is the program's own.
        {"PermittedOnly", false, {.permitted = true}, false, false},
        {"PermittedAndEffective", false, {.permitted = true, .effective = true}, false, false},
        // Ambient: would pass to every program it runs.
        {"InheritableAndAmbient",
         false,
         {.permitted = true, .inheritable = true, .ambient = true},
         false,
         false},
        // Of no use without permitted, but still held: the box waits; the
        // clock call can only be refused, so the service may be asked.
        {"InheritableOnly", false, {.inheritable = true}, false, true},
        // A desktop user's run: nothing held, the service is asked.
        {"NotHeld", false, {}, false, true},
        // Started without it in the bounding set: meant never to set the
        // clock, not even through the service.
        {"NotHeldNorBounded", false, {}, false, false, true},
        {"Root", true, {}, true, false},
    }),
    RowName<Case>);

}  // namespace
}  // namespace quorvane::testing
