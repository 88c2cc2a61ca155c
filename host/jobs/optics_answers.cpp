#include "host/jobs/optics_answers.hpp"

#include <cctype>
#include <stdexcept>

namespace zeb::host {
namespace {

constexpr const char* SHAPE_NAMES[] = {"circle", "hexagon", "heptagon"};

}  // namespace

int32_t parse_shape(const std::string& name) {
  std::string lower = name;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (int32_t shape = 0; shape < 3; ++shape)
    if (lower == SHAPE_NAMES[shape]) return shape;
  throw std::runtime_error("unknown aperture shape \"" + name + "\" (circle, hexagon or heptagon)");
}

const char* shape_name(int32_t shape) {
  return shape >= 0 && shape < 3 ? SHAPE_NAMES[shape] : nullptr;
}

}  // namespace zeb::host
