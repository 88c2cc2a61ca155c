// Internal to host/files: the memory an image file asks for, judged from its headers before any
// pixel is read.
#pragma once

#include <OpenImageIO/imageio.h>

#include <cstdint>
#include <string>
#include <vector>

#include "host/files/image_file.hpp"

namespace zeb::host {

// What a file of these parts needs, the work on `part` included: the stored pixels of every part
// and the options' processing_bytes of that part's frame (none when null); the largest uint64_t
// when that is beyond 64 bits.
uint64_t declared_bytes(const std::vector<OIIO::ImageSpec>& parts, int part,
                        const ReadOptions& options);

// Refuses, before any pixel is read, a file whose declared_bytes, with the options' memory_held,
// exceed the options' memory_limit (0: physical memory), or whose declared_bytes exceed what a
// process can address. Throws ImageMemoryError naming the file, that part's declared size and
// frame, and the need.
void check_declared_size(const std::string& path, const std::vector<OIIO::ImageSpec>& parts,
                         int part, const ReadOptions& options);

}  // namespace zeb::host
