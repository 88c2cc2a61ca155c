// Internal to host/files: the memory an image file asks for, judged from its headers before any
// pixel is read.
#pragma once

#include <OpenImageIO/imageio.h>

#include <cstdint>
#include <string>
#include <vector>

namespace zeb::host {

// Whole bytes, KiB and MiB; a tenth from GiB on.
std::string byte_text(uint64_t bytes);

// About what processing a frame of that size takes at its peak, in bytes: the host's float RGBA
// image (16 bytes a pixel), the bloom's three-channel matrix of doubles and its alpha (32) and
// its transform workspace (about 16 more). A size beyond 64 bits answers the largest uint64_t.
uint64_t processing_bytes(int64_t width, int64_t height);

// What a file of these parts needs, the work on `part` included: the stored pixels of every part
// and processing_bytes of that part's frame; the largest uint64_t when that is beyond 64 bits.
uint64_t declared_bytes(const std::vector<OIIO::ImageSpec>& parts, int part);

// Refuses, before any pixel is read, a file whose declared_bytes exceed limit (0: physical
// memory) or what a process can address. The message names the file, that part's declared size
// and frame, and the need.
void check_declared_size(const std::string& path, const std::vector<OIIO::ImageSpec>& parts,
                         int part, uint64_t limit);

}  // namespace zeb::host
