// The camera optics record as the host keeps it in a camera's attribute stream: found on a
// camera, decoded, and described for people.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/app/memory_host.hpp"

namespace zeb::host {

// The record's bytes on camera; null when it has none.
const std::vector<uint8_t>* record_bytes(const MemoryCamera& camera);

// The camera record as scene show prints it: "hexagon, F-value 5.6", "none", or what is wrong.
std::string describe_record(const std::vector<uint8_t>* bytes);
// The camera record's values as the module reads them from the stream's bytes (null: no
// stream): each value the bytes do not hold keeps its default, circle and 16.
struct StoredOptics {
  int32_t shape = 0;
  float f_value = 16.0f;
};
StoredOptics stored_optics(const std::vector<uint8_t>* bytes);

}  // namespace zeb::host
