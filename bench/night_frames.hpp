// Frames for the benchmarks that run zeb-host on a sequence: the demo's night scene, moved right
// by 8 pixels a frame (wrapping round), as half-float EXR files, the same on every machine.
#pragma once

#include <cstdint>
#include <string>

namespace zeb::bench {

// FOLDER/STEM.0007.exr
std::string frame_name(const std::string& folder, const char* stem, int frame);

// Writes frames 1 to `frames` as FOLDER/in.####.exr.
void write_night_frames(const std::string& folder, int frames, int32_t width, int32_t height);

}  // namespace zeb::bench
