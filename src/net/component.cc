#include "net/component.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <stdexcept>

namespace quorvane {
namespace {

// The socket layer as the pack's components share it. Never destroyed: a
// component that outlives the static destructors still finds it.
struct SocketLayer {
  std::mutex lock;
  SocketStack* stack = nullptr;  // nullptr: SystemSocketStack()
  bool started = false;
  bool stop_registered = false;
  int components = 0;

  SocketStack& Current() { return stack != nullptr ? *stack : SystemSocketStack(); }
};

SocketLayer& Layer() {
  static auto* layer = new SocketLayer;
  return *layer;
}

// At process end: WSACleanup before the library goes, as Stop() orders them.
void StopSocketLayerAtExit() {
  SocketLayer& layer = Layer();
  std::lock_guard guard(layer.lock);
  if (layer.started) layer.Current().Stop();
  layer.started = false;
}

SocketStack& AddComponent() {
  SocketLayer& layer = Layer();
  std::lock_guard guard(layer.lock);
  SocketStack& stack = layer.Current();
  if (!layer.started) {
    stack.Start();  // raises on failure; nothing is counted then
    layer.started = true;
    if (!layer.stop_registered) {
      std::atexit(StopSocketLayerAtExit);
      layer.stop_registered = true;
    }
  }
  ++layer.components;
  return stack;
}

void RemoveComponent() {
  SocketLayer& layer = Layer();
  std::lock_guard guard(layer.lock);
  --layer.components;
}

}  // namespace

void UseSocketStack(SocketStack* stack) {
  SocketLayer& layer = Layer();
  std::lock_guard guard(layer.lock);
  if (layer.components != 0) {
    throw std::logic_error("UseSocketStack: network components still exist");
  }
  if (layer.started) layer.Current().Stop();
  layer.started = false;
  layer.stack = stack;
}

TComponent::TComponent(TComponent* owner) : owner_(owner) {
  if (owner_ != nullptr) owner_->components_.push_back(this);
}

TComponent::~TComponent() {
  // Children leave the list in their own destructors, so take from the back.
  while (!components_.empty()) delete components_.back();
  if (owner_ != nullptr) {
    auto& siblings = owner_->components_;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
  }
}

TIdBaseComponent::TIdBaseComponent(TComponent* owner) : TComponent(owner), stack_(AddComponent()) {}

TIdBaseComponent::~TIdBaseComponent() { RemoveComponent(); }

}  // namespace quorvane
