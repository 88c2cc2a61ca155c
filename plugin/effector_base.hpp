// What the module's two image effectors share: the host services each keeps for its whole life,
// the effect context the host lends it before a pass, and the SDK build it answers with. An
// effector derives from this, adds its identifier and its pass, and overrides nothing else of the
// SDK's defaults.
#pragma once

#include <cstdint>

#include "plugin/host.hpp"
#include "plugin/host_ref.hpp"
#include "sxsdk/plugin_interface.hpp"

namespace zeb {

class zeb_effector_base : public sxsdk::effector_interface {
 public:
  int32_t get_sdk_build(void* aux) override;
  // Keeps the context for the passes to come, in place of the one before. Borrowed: no reference
  // is taken or given back, and nothing is checked or logged.
  void set_effect_context(EffectContext* context, void* aux) override;

 protected:
  // Takes one reference on the host services; the destructor gives it back.
  explicit zeb_effector_base(HostServices& host);

  HostServices& host() const { return *host_services; }
  // The context the host set last; null until it sets one.
  EffectContext* context() const { return effect_context; }

 private:
  HostRef<HostServices> host_services;
  EffectContext* effect_context = nullptr;  // borrowed
};

}  // namespace zeb
