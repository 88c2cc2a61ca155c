// The camera optics a caller asks for: the answers given to the module's camera options dialog,
// and the names of the aperture shapes. Nothing here touches a file or the module, so the
// command-line parser (and its fuzzer) links it alone.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace zeb::host {

// Answers given to the camera options dialog. What is not given is answered with the edited
// camera's own stored value, not with the active camera's that the dialog opens with.
struct OpticsAnswers {
  std::optional<int32_t> shape;  // 0 circle, 1 hexagon, 2 heptagon
  std::optional<double> f_value;
  bool any() const { return shape || f_value; }
};

// Why the bloom would refuse value as the camera's F-value, or empty when it takes it. The record
// stores a 32-bit float, which the bloom needs finite and above 0: NaN, the infinities, 0, -0
// and negatives are refused, and so are values a float cannot hold (1e39 would be stored as inf,
// 1e-50 as 0). "not above 0", "not finite", "too large for the camera record (at most
// 3.4028235e+38)", "too small for the camera record (stored as 0)".
std::string f_value_problem(double value);

// An F-value as text (a command line's, "5.6"): the number, when f_value_problem takes it.
// Throws std::runtime_error "not a number: TEXT", "not above 0: TEXT", ... otherwise.
double parse_f_value(const std::string& text);

// Refuses optics whose F-value f_value_problem refuses, before any dialog is answered with it:
// throws std::invalid_argument "F-value -5: not above 0". An F-value not given is the camera's
// own, which is passed on as stored.
void check_optics(const OpticsAnswers& optics);

// "circle", "hexagon", "heptagon" in any case -> 0, 1, 2; throws std::runtime_error otherwise.
int32_t parse_shape(const std::string& name);
const char* shape_name(int32_t shape);  // "circle", ...; null outside 0..2

}  // namespace zeb::host
