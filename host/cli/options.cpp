#include "host/cli/options.hpp"

#include <cctype>
#include <charconv>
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

std::pair<int32_t, int32_t> parse_size(const std::string& text) {
  int width = 0, height = 0;
  const char* end = text.data() + text.size();
  const auto first = std::from_chars(text.data(), end, width);
  if (first.ec == std::errc() && first.ptr != end && (*first.ptr == 'x' || *first.ptr == 'X')) {
    const auto second = std::from_chars(first.ptr + 1, end, height);
    if (second.ec == std::errc() && second.ptr == end && width >= 1 && height >= 1 &&
        width <= 65535 && height <= 65535)
      return {width, height};
  }
  throw std::runtime_error("size \"" + text + "\" is not WIDTHxHEIGHT with sides 1 to 65535");
}

}  // namespace zeb::host
