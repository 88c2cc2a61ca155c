// Image files as the reference host reads and writes them, through OpenImageIO.
//
// In memory an image is float RGBA, row 0 at the top, as the host hands it to effectors. Reading:
// a missing alpha reads as 1, a single channel (or grey and alpha) as grey in red, green and
// blue; channels beyond those are kept aside and written back untouched where the output format
// can hold them. Float files (EXR half or float, Radiance HDR, float TIFF) carry linear values as
// they are, unclamped; 8- and 16-bit files (PNG, JPEG, integer TIFF) are decoded from sRGB on
// reading and encoded to sRGB, clamped to 0..1, on writing. Alpha and extra channels are never
// sRGB-coded, and colour is never premultiplied or divided by alpha: values are carried as the
// file stores them. The input's metadata travels with it where the output format can carry it.
#pragma once

#include <OpenImageIO/imageio.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/files/atomic_file.hpp"

namespace zeb::host {

struct ImageFile {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<float> rgba;  // 4 floats per pixel, rows from the top

  bool has_alpha = false;                // the file had an alpha channel
  std::vector<std::string> extra_names;  // channels kept aside, in file order
  std::vector<float> extra;              // extra_names.size() floats per pixel
  OIIO::ImageSpec header;                // the file's description and metadata
  std::string format_name;               // OpenImageIO's name of the file format, e.g. "openexr"
};

// A black, opaque image of that size, with no file behind it.
ImageFile make_image(int32_t width, int32_t height);

struct ReadOptions {
  // Bytes the host may take for the image and the work on it; 0: the machine's physical memory.
  uint64_t memory_limit = 0;
};

// Throws std::runtime_error naming the file: missing, not a regular file, not readable (with the
// system's reason), an unknown format, an image the host cannot take (deep data, no pixels),
// larger than the memory allows, or damaged or cut short anywhere in its pixels. Built of the
// steps below.
ImageFile read_image_file(const std::string& path, const ReadOptions& options = {});

// The machine's physical memory in bytes.
uint64_t physical_memory();

// About what processing an image of that size takes at its peak, in bytes: the host's float RGBA
// image (16 bytes a pixel), the bloom's three-channel matrix of doubles and its alpha (32), its
// transform workspace (about 16 more), and 4 bytes a pixel for each channel kept aside.
uint64_t processing_bytes(int64_t width, int64_t height, int channels);

// Refuses, before anything is allocated, an image whose declared size needs more than limit
// bytes (0: physical memory): the message names the file, its declared size and the need.
void check_declared_size(const std::string& path, const OIIO::ImageSpec& header, uint64_t limit);

// Reads the pixels of an opened input strip by strip into image (whose layout fields are set),
// converting as it goes. Memory is taken only as rows arrive, so that a damaged file declaring a
// large image fails at its first bad strip without having taken memory for all of it. Every
// strip's result and the input's pending error are checked; throws naming the file.
void read_pixels_in_strips(OIIO::ImageInput& input, const std::string& path, ImageFile& image);

// Throws naming the file when the input holds an error that a call did not report (a JPEG cut
// short reads "successfully" with a pending "Premature end of JPEG file").
void check_pending_error(OIIO::ImageInput& input, const std::string& path);

struct WriteOptions {
  // The values are display codes 0..1 already, not linear light: an 8/16-bit output takes them
  // as they are, without sRGB encoding (pictures made for looking at, like log-scaled plots).
  bool display_referred = false;
};

// Throws std::runtime_error naming the file when path's extension names no format OpenImageIO
// can write, or its folder does not exist. Checked before any work is done.
void check_writable_image_path(const std::string& path);

// Writes the image into a temporary beside path and makes it ready to replace path: every
// call's result and the writer's pending error checked after opening, writing and closing, the
// temporary flushed to the disk. Nothing is replaced until the caller commits the answer; the
// temporary is removed if it does not. Notes worth telling the user (alpha or extra channels the
// format cannot hold) are added to notes. Throws std::runtime_error naming path and the reason
// (a full disk: "No space left on device").
std::unique_ptr<AtomicFile> stage_image_file(const std::string& path, const ImageFile& image,
                                             const WriteOptions& options,
                                             std::vector<std::string>& notes);

// Writes the whole image or nothing: stage_image_file, then the rename into place. Returns the
// notes.
std::vector<std::string> write_image_file(const std::string& path, const ImageFile& image,
                                          const WriteOptions& options = {});

// True when a fresh image written to path keeps float values (EXR, HDR, TIFF), false when it is
// coded in 8 or 16 bits. Throws like check_writable_image_path.
bool writes_float(const std::string& path);

float srgb_to_linear(float code);
float linear_to_srgb(float value);

}  // namespace zeb::host
