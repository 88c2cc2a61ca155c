// What the work on a frame takes in memory, besides the file it was read from: the reader
// counts it against the memory limit before it reads a pixel (ReadOptions::processing_bytes).
#pragma once

#include <cstdint>

namespace zeb::host {

// About what processing a frame of that size takes at its peak, in bytes: the host's float RGBA
// image (16 bytes a pixel), the bloom's three-channel matrix of doubles and its alpha (32) and
// its transform workspace (about 16 more). 0 for an empty frame; a size beyond 64 bits answers
// the largest uint64_t.
uint64_t frame_processing_bytes(int64_t width, int64_t height);

}  // namespace zeb::host
