// zeb bloom: spreads the light of the rendered image the way the lens aperture diffracts it.
#pragma once

#include "plugin/effector_base.hpp"

namespace zeb {

class zeb_bloom_interface : public zeb_effector_base {
 public:
  explicit zeb_bloom_interface(HostServices& host) : zeb_effector_base(host) {}

  Uuid get_implementation_uuid(void* aux) override;
  void apply_effect(void* aux) override;
};

}  // namespace zeb
