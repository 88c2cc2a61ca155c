// The camera optics record as the host keeps it in a camera's attribute stream: found on a
// camera, decoded as the module reads it, and described for people.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "camera/camera_optics.hpp"

namespace zeb::host {

// The record's bytes among a camera's streams; null when it has none.
const std::vector<uint8_t>* record_bytes(const std::map<int32_t, std::vector<uint8_t>>& streams);

// The record's values as the module reads them from the stream's bytes (null: no stream), in
// the host's stream encoding: each value the bytes do not hold keeps its default, circle and 16.
CameraOpticsRecord stored_optics(const std::vector<uint8_t>* bytes);

// The camera record as scene show prints it: "hexagon, F-value 5.6", "none", or what is wrong.
std::string describe_record(const std::vector<uint8_t>* bytes);

}  // namespace zeb::host
