/*
 * Keeps one reference on the host services from construction, answers the SDK build, and stores
 * each effect context the host sets.
 */
#include "plugin/effector_base.hpp"

#include "plugin/version.hpp"

namespace zeb {

zeb_effector_base::zeb_effector_base(HostServices& host) : host_services(&host) {}

int32_t zeb_effector_base::get_sdk_build(void*) { return SDK_BUILD; }

void zeb_effector_base::set_effect_context(EffectContext* context, void*) {
  effect_context = context;
}

}  // namespace zeb
