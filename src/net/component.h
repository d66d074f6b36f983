// The component base classes: ownership as the class library has it, the
// network pack's base, whose first instance in the process starts the socket
// layer, and the door through which tests give the components a stack.
#pragma once

#include <vector>

#include "platform/socket_stack.h"

namespace quorvane {

// The test door: the stack that network components use from now on (nullptr =
// SystemSocketStack()). A stack already started for the components is
// stopped first. Call it only while no network component exists.
// Notes: raises std::logic_error when a component exists.
void UseSocketStack(SocketStack* stack);

// A component owned by `owner` is destroyed with it; one destroyed earlier
// leaves its owner's list first.
class TComponent {
 public:
  explicit TComponent(TComponent* owner);
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;
  virtual ~TComponent();

  TComponent* Owner() const { return owner_; }
  int ComponentCount() const { return static_cast<int>(components_.size()); }

 private:
  TComponent* owner_;
  std::vector<TComponent*> components_;
};

// Counts the pack's components under a process-wide lock. The first one ever
// created (or the first after UseSocketStack) starts the socket layer; the
// layer is stopped at process end, never when the count drops to 0.
// Notes: when the start fails, its EIdWS2StubError or
// EIdStackInitializationFailed leaves the constructor, nothing is counted,
// and the next component tries again.
class TIdBaseComponent : public TComponent {
 public:
  explicit TIdBaseComponent(TComponent* owner);
  ~TIdBaseComponent() override;

 protected:
  // The stack the socket layer was started on; fixed for this component's life.
  SocketStack& Stack() const { return stack_; }

 private:
  SocketStack& stack_;
};

class TIdComponent : public TIdBaseComponent {
 public:
  using TIdBaseComponent::TIdBaseComponent;
};

}  // namespace quorvane
