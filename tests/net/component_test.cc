// The pack's component base: the first component starts the socket layer
// once, a failed start leaves the constructor with its message and is tried
// again, and the owner frees what it owns.
#include <ostream>
#include <stdexcept>

#include <gtest/gtest.h>

#include "fakes/fake_socket_stack.h"
#include "net/component.h"
#include "netbase/exceptions.h"
#include "support/expect_raises.h"
#include "support/table_rows.h"

namespace quorvane::testing {
namespace {

class SocketLayerStart : public ::testing::Test {
 protected:
  FakeSocketStack stack_;
  InstalledSocketStack installed_{stack_};
};

TEST_F(SocketLayerStart, StartsOnceAndStaysUpWithoutComponents) {
  {
    TIdComponent first(nullptr);
    TIdComponent second(nullptr);
    EXPECT_EQ(stack_.start_calls, 1);
    EXPECT_EQ(stack_.starts, 1);
    EXPECT_THROW(UseSocketStack(nullptr), std::logic_error);
  }
  // No component left: the layer stays up until the process ends...
  TIdComponent third(nullptr);
  EXPECT_EQ(stack_.start_calls, 1);
}

TEST_F(SocketLayerStart, ReplacingTheStackStopsTheStartedOne) {
  { TIdComponent component(nullptr); }
  UseSocketStack(nullptr);
  EXPECT_EQ(stack_.starts, 0);
}

struct StartFailureRow {
  const char* name;
  FakeSocketStack::StartOutcome outcome;
  uint32_t system_code;
  const char* system_text;
  const char* class_name;
  const char* message;
};

class StartFailures : public SocketLayerStart,
                      public ::testing::WithParamInterface<StartFailureRow> {};

TEST_P(StartFailures, LeaveTheConstructorAndAreTriedAgain) {
  stack_.start_outcome = GetParam().outcome;
  stack_.load_error_code = GetParam().system_code;
  stack_.load_error_text = GetParam().system_text;
  EXPECT_EQ(ExpectRaises<EIdException>([] { TIdComponent component(nullptr); }, GetParam().message),
            GetParam().class_name);
  // Nothing was counted: the door is open, and the next component tries again.
  stack_.start_outcome = FakeSocketStack::StartOutcome::kStarts;
  TIdComponent component(nullptr);
  EXPECT_EQ(stack_.start_calls, 2);
  EXPECT_EQ(stack_.starts, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, StartFailures,
    ::testing::Values(
        StartFailureRow{"LibraryMissingWithText", FakeSocketStack::StartOutcome::kLibraryMissing,
                        126, "Module not found.", "EIdWS2StubError",
                        "Error on loading Winsock2 library (ws2_32.dll): Module not found."},
        // A code with no text keeps the separator; no code, no separator.
        StartFailureRow{"LibraryMissingWithCodeButNoText",
                        FakeSocketStack::StartOutcome::kLibraryMissing, 126, "", "EIdWS2StubError",
                        "Error on loading Winsock2 library (ws2_32.dll): "},
        StartFailureRow{"LibraryMissingWithoutCode", FakeSocketStack::StartOutcome::kLibraryMissing,
                        0, "", "EIdWS2StubError", "Error on loading Winsock2 library (ws2_32.dll)"},
        StartFailureRow{"StartCallFails", FakeSocketStack::StartOutcome::kStartupFails, 0, "",
                        "EIdStackInitializationFailed", "Winsock Initialization Error."}),
    RowName<StartFailureRow>);

TEST(ComponentOwnership, OwnerFreesWhatItOwnsAndForgetsWhatWasFreedFirst) {
  FakeSocketStack stack;
  InstalledSocketStack installed(stack);
  int destroyed = 0;
  struct Counted : TIdComponent {
    Counted(TComponent* owner, int& counter) : TIdComponent(owner), counter_(counter) {}
    ~Counted() override { ++counter_; }
    int& counter_;
  };
  {
    TComponent owner(nullptr);
    auto* early = new Counted(&owner, destroyed);
    new Counted(&owner, destroyed);
    new Counted(&owner, destroyed);
    EXPECT_EQ(owner.ComponentCount(), 3);
    delete early;
    EXPECT_EQ(owner.ComponentCount(), 2);
  }
  EXPECT_EQ(destroyed, 3);
}

}  // namespace
}  // namespace quorvane::testing
