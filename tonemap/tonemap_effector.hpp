// zeb tonemap: a global Reinhard-style operator driven by the image's mean luminance.
#pragma once

#include "plugin/effector_base.hpp"

namespace zeb {

class zeb_tonemap_interface : public zeb_effector_base {
 public:
  explicit zeb_tonemap_interface(HostServices& host) : zeb_effector_base(host) {}

  Uuid get_implementation_uuid(void* aux) override;
  void apply_effect(void* aux) override;
};

}  // namespace zeb
