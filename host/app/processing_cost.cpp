#include "host/app/processing_cost.hpp"

#include <limits>

namespace zeb::host {
namespace {

// A frame's size comes from a header the host does not trust yet: a product that does not fit
// is the largest value, which no limit lets through.
uint64_t saturated_product(uint64_t a, uint64_t b) {
  uint64_t product = 0;
  return __builtin_mul_overflow(a, b, &product) ? std::numeric_limits<uint64_t>::max() : product;
}

}  // namespace

uint64_t frame_processing_bytes(int64_t width, int64_t height) {
  if (width <= 0 || height <= 0) return 0;
  return saturated_product(
      saturated_product(static_cast<uint64_t>(width), static_cast<uint64_t>(height)), 16 + 32 + 16);
}

}  // namespace zeb::host
