// The listing of an image file that `zeb-host info FILE` prints.
#pragma once

#include <string>

namespace zeb::host {

// What a file holds, for a user looking for the part or layer to name: the format, each part
// with its name, windows, alpha and compression, its layers with their channels and data types,
// and the part and layer that apply takes by default. Lines end in '\n'. Throws
// std::runtime_error naming the file when it cannot be read.
std::string describe_image_file(const std::string& path);

}  // namespace zeb::host
