// The size of the bloom's kernel as the host works it out, with the same products as the bloom
// itself: psf prints it, and the refusal of a pass says with it why the bloom refused an F-value
// it would take on a smaller image.
//
// The bloom builds a kernel of aperture side x Airy radius / pixel pitch pixels per side of its
// aperture picture (512 x 512 in the module's resources), the pitch being 24 mm of film over the
// image's smaller side and the Airy radius 1.22 x 555 nm x F. It refuses a kernel wider than
// BLOOM_MAX_KERNEL_SIDE with "[error] Invalid F-value.", as it refuses an F-value that is not
// finite and above 0.
#pragma once

#include <cstdint>
#include <string>

#include "camera/camera_optics.hpp"

namespace zeb::host {

// The bloom's own cap: 8192 x 8192 doubles are 512 MiB before the filtering starts.
inline constexpr int32_t BLOOM_MAX_KERNEL_SIDE = 8192;

// The kernel's side along an aperture picture side of aperture_side pixels, for an F-value as
// the camera record stores it (a 32-bit float) and an image whose smaller side is smaller_side:
// truncated, at least 1, at most INT32_MAX.
int32_t bloom_kernel_side(int32_t aperture_side, float f_value, int32_t smaller_side);

struct ApertureSize {
  int32_t width = 0;
  int32_t height = 0;
};
// The size of the aperture picture the bloom samples for shape, read from the module's
// resources in resource_dir. Throws std::runtime_error naming the file when it cannot be read,
// std::invalid_argument for a shape outside 0..2.
ApertureSize aperture_picture_size(const std::string& resource_dir, int32_t shape);

// Why the bloom refuses record's F-value on a width x height image, in words, or empty when it
// would take it: "the camera's F-value -5 is not above 0", "F/1e+06 on a 1920x1080 image needs a
// kernel of 6880893x6880893 pixels, more than the bloom's cap of 8192 a side". The aperture
// picture is read from resource_dir when the size matters; empty when it cannot be.
std::string f_value_refusal_reason(const CameraOpticsRecord& record, int32_t width, int32_t height,
                                   const std::string& resource_dir);

}  // namespace zeb::host
