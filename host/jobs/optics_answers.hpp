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

// "circle", "hexagon", "heptagon" in any case -> 0, 1, 2; throws std::runtime_error otherwise.
int32_t parse_shape(const std::string& name);
const char* shape_name(int32_t shape);  // "circle", ...; null outside 0..2

}  // namespace zeb::host
