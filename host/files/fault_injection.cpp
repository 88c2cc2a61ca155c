#include "host/files/fault_injection.hpp"

#include <atomic>

namespace zeb::host {
namespace {

FaultHook& hook() {
  static FaultHook installed;
  return installed;
}
// Read without a lock on every step; the hook itself is only swapped while nothing is written.
std::atomic<bool> hook_set{false};

}  // namespace

void set_fault_hook(FaultHook new_hook) {
  hook_set = false;
  hook() = std::move(new_hook);
  hook_set = static_cast<bool>(hook());
}

int injected_fault(FileStep step, const std::string& path) {
  if (!hook_set) return 0;
  return hook()(step, path);
}

}  // namespace zeb::host
