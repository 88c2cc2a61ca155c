/*
 * Parses and checks camera optics values: F-values given as text, aperture shape names, and
 * whether an F-value survives being stored as a positive finite float. parse_f_value and
 * check_optics both end in f_value_problem, so command-line text and programmatic answers are
 * refused by the same rule.
 */
#include "host/jobs/optics_answers.hpp"

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <stdexcept>

namespace zeb::host {
namespace {

constexpr const char* SHAPE_NAMES[] = {"circle", "hexagon", "heptagon"};

template <class Number>
std::string number_text(Number value) {
  char text[32];
  const auto result = std::to_chars(text, text + sizeof text, value);
  return std::string(text, result.ptr);
}

std::string too_large() {
  return "too large for the camera record (at most " +
         number_text(std::numeric_limits<float>::max()) + ")";
}

const char* const TOO_SMALL = "too small for the camera record (stored as 0)";

}  // namespace

std::string f_value_problem(double value) {
  if (std::isnan(value) || std::isinf(value)) return "not finite";
  // NaN and infinities are already out, so this catches 0, -0 and negatives.
  if (!(value > 0)) return "not above 0";
  const auto stored = static_cast<float>(value);
  if (std::isinf(stored)) return too_large();
  // A positive double can still round to 0 as a float, such as 1e-50.
  if (!(stored > 0)) return TOO_SMALL;
  return std::string();
}

double parse_f_value(const std::string& text) {
  errno = 0;
  char* end = nullptr;
  // strtod is skipped for empty text, which goes straight to the not-a-number refusal.
  const double value = text.empty() ? 0.0 : std::strtod(text.c_str(), &end);
  // Trailing characters, as in "5.6x", leave end short of the text's end, and the text is refused
  // as not a number.
  if (text.empty() || end != text.c_str() + text.size())
    throw std::runtime_error("not a number: " + text);
  // Beyond a double is too large (or too small) for the record as well, not malformed.
  const bool out_of_range = errno == ERANGE;
  std::string problem;
  // "1e400" sets ERANGE with +inf and is too large; "1e-400" gives +0 and is too small. "-1e400"
  // falls through to "not finite", and "-1e-400" to "not above 0".
  if (out_of_range && std::isinf(value) && value > 0)
    problem = too_large();
  else if (out_of_range && value == 0 && !std::signbit(value))
    problem = TOO_SMALL;
  else
    problem = f_value_problem(value);
  if (!problem.empty()) throw std::runtime_error(problem + ": " + text);
  return value;
}

void check_optics(const OpticsAnswers& optics) {
  if (!optics.f_value) return;
  const std::string problem = f_value_problem(*optics.f_value);
  if (!problem.empty())
    throw std::invalid_argument("F-value " + number_text(*optics.f_value) + ": " + problem);
}

int32_t parse_shape(const std::string& name) {
  std::string lower = name;
  // Each char goes through unsigned char so bytes above 127 never reach tolower as negative
  // values.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (int32_t shape = 0; shape < 3; ++shape)
    if (lower == SHAPE_NAMES[shape]) return shape;
  throw std::runtime_error("unknown aperture shape \"" + name + "\" (circle, hexagon or heptagon)");
}

const char* shape_name(int32_t shape) {
  return shape >= 0 && shape < 3 ? SHAPE_NAMES[shape] : nullptr;
}

}  // namespace zeb::host
