/*
 * Works out the bloom's kernel size as the bloom does and turns it into a refusal in words.
 * f_value_refusal_reason first checks the F-value alone. When the image and shape allow, it reads
 * the aperture picture's size, sizes the kernel along each side with bloom_kernel_side, and
 * compares both with the cap.
 */
#include "host/jobs/bloom_kernel.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <memory>
#include <stdexcept>

#include "host/app/memory_host.hpp"
#include "host/app/resource_image.hpp"

namespace zeb::host {
namespace {

constexpr const char* APERTURE_RESOURCES[] = {"IMG_CIRCLE", "IMG_HEXAGON", "IMG_HEPTAGON"};

// to_chars writes the shortest text that reads back as the same float, so the refusal shows the
// value as the record stores it; 32 characters hold any float.
std::string float_text(float value) {
  char text[32];
  const auto result = std::to_chars(text, text + sizeof text, value);
  return std::string(text, result.ptr);
}

}  // namespace

// For example, F 8 on a 1920x1080 image with a 512-pixel side: the pitch is 0.024/1080, the Airy
// radius 8 x 6.771e-7 = 5.4168e-6, and 512 x 5.4168e-6 x 45000 = 124.8, truncated to 124.
int32_t bloom_kernel_side(int32_t aperture_side, float f_value, int32_t smaller_side) {
  // The same products in the same order as the bloom's own, so the truncation agrees.
  const double pitch = 0.024 / static_cast<double>(smaller_side);
  const double airy_radius = static_cast<double>(f_value) * (1.22 * 5.55e-7);
  const double side = (static_cast<double>(aperture_side) * airy_radius) / pitch;
  // The negated test also catches NaN, and a smaller side of 0 (infinite pitch) yields 0, so both
  // answer 1.
  if (!(side >= 1.0)) return 1;
  // The clamp comes before the cast because converting a double beyond INT32_MAX to int32_t is
  // undefined.
  if (side >= 2147483647.0) return 2147483647;
  return static_cast<int32_t>(side);
}

ApertureSize aperture_picture_size(const std::string& resource_dir, int32_t shape) {
  // The range check comes first because shape indexes the three-name table.
  if (shape < 0 || shape > 2)
    throw std::invalid_argument("no aperture picture for shape " + std::to_string(shape));
  RefLedger scratch;
  const std::unique_ptr<MemoryImage> picture =
      read_resource_image(scratch, resource_dir + "/TARGA/" + APERTURE_RESOURCES[shape] + ".tga");
  return {picture->width(), picture->height()};
}

std::string f_value_refusal_reason(const CameraOpticsRecord& record, int32_t width, int32_t height,
                                   const std::string& resource_dir) {
  const std::string f = float_text(record.f_value);
  if (!std::isfinite(record.f_value)) return "the camera's F-value " + f + " is not finite";
  if (!(record.f_value > 0)) return "the camera's F-value " + f + " is not above 0";
  const int32_t smaller = std::min(width, height);
  // No kernel can be sized for an empty image or an unknown shape, so no reason is given.
  if (smaller < 1 || record.aperture_shape < 0 || record.aperture_shape > 2) return std::string();
  ApertureSize aperture;
  try {
    aperture = aperture_picture_size(resource_dir, record.aperture_shape);
  } catch (const std::runtime_error&) {
    return std::string();  // the module could not have read it either; its line says enough
  }
  const int32_t columns = bloom_kernel_side(aperture.width, record.f_value, smaller);
  const int32_t rows = bloom_kernel_side(aperture.height, record.f_value, smaller);
  // Both sides must be within the cap; a kernel too large along either side is refused.
  if (columns <= BLOOM_MAX_KERNEL_SIDE && rows <= BLOOM_MAX_KERNEL_SIDE) return std::string();
  const std::string cap = std::to_string(BLOOM_MAX_KERNEL_SIDE);
  return "F/" + f + " on a " + std::to_string(width) + "x" + std::to_string(height) +
         " image needs a kernel of " + std::to_string(columns) + "x" + std::to_string(rows) +
         " pixels, more than the bloom's cap of " + cap + " a side";
}

}  // namespace zeb::host
