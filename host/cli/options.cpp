/*
 * Checks the values given on the zeb-host command line: a new scene's camera count and active
 * index, and the strings given as memory sizes, image sizes and chunk sizes. Each parser reads its
 * numbers with std::from_chars and throws std::runtime_error quoting the text when it is malformed
 * or out of range. scene_new_problem returns its message as a string instead of throwing.
 */
#include "host/cli/options.hpp"

#include <cctype>
#include <charconv>
#include <cstdint>
#include <stdexcept>

#include "host/cli/frame_pattern.hpp"

namespace zeb::host {
std::string scene_new_problem(const SceneNewOptions& options) {
  if (options.cameras < 0) return "--cameras must not be negative";
  // With no cameras only index 0 passes. With 3 cameras the active index must be 0, 1 or 2, so
  // cameras 2 with active 2 gives "--active 2 names no camera of 2".
  if (options.cameras == 0 ? options.active != 0
                           : options.active < 0 || options.active >= options.cameras)
    return "--active " + std::to_string(options.active) + " names no camera of " +
           std::to_string(options.cameras);
  return std::string();
}

uint64_t parse_memory_size(const std::string& text) {
  uint64_t value = 0;
  const char* end = text.data() + text.size();
  const auto parsed = std::from_chars(text.data(), end, value);
  std::string unit(parsed.ptr, end);
  for (char& c : unit) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // These two strips turn "GIB" and "GB" into "G". The size checks leave a lone "B" or "I" as it
  // is, so it matches no unit and is refused.
  if (unit.size() > 1 && unit.back() == 'B') unit.pop_back();
  if (unit.size() > 1 && unit.back() == 'I') unit.pop_back();
  const std::string units = "KMGT";
  // npos plus one wraps to 0, so an unknown unit gets power 0. A multi-letter leftover such as
  // "KM" would match at 0, but the size check below refuses it.
  const std::size_t power = unit.empty() ? 0 : units.find(unit) + 1;
  const bool digits = parsed.ptr != text.data() &&
                      (parsed.ec == std::errc() || parsed.ec == std::errc::result_out_of_range);
  if (digits && (unit.empty() || (unit.size() == 1 && power > 0))) {
    // A well-formed size that no machine has deserves to hear so, not that it is malformed.
    if (parsed.ec == std::errc::result_out_of_range || value > (UINT64_MAX >> (10 * power)))
      throw std::runtime_error("memory size \"" + text + "\" is too large (more than 2^64 bytes)");
    // Zero falls through to the error below; "4G" gives 4 << 30.
    if (value > 0) return value << (10 * power);
  }
  throw std::runtime_error("memory size \"" + text +
                           "\" is not a positive number with an optional K, M, G or T");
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

int32_t parse_chunk_size(const std::string& text) {
  int32_t value = 0;
  const char* end = text.data() + text.size();
  const auto parsed = std::from_chars(text.data(), end, value);
  if (parsed.ec == std::errc() && parsed.ptr == end && value >= 1 &&
      static_cast<std::size_t>(value) <= MAX_FRAMES)
    return value;
  throw std::runtime_error("chunk size \"" + text + "\" is not a whole number from 1 to " +
                           std::to_string(MAX_FRAMES));
}

}  // namespace zeb::host
