// Image files as the reference host reads and writes them, through OpenImageIO.
//
// The effectors see one float RGBA image: the R, G, B (and A) of one layer of one part of the
// file (image_layers.hpp says which), as large as the file's display window, row 0 at the top.
//
// Reading:
// - Windows: a data window smaller than the display window (a region render) is placed in the
//   display window, with zero colour and zero alpha around it, so the pass works at the pixel
//   pitch of the whole frame. Where the data window reaches beyond the display window
//   (overscan), the pass sees the display window only; the pixels outside it are written back
//   as they were.
// - Alpha: colour in memory is premultiplied by alpha, as renderers make it. Files whose colour
//   is straight (PNG, TIFF marked unassociated, and whatever OpenImageIO reports through
//   "oiio:UnassociatedAlpha") are premultiplied on reading; a missing alpha reads as 1.
// - Coding: float channels (EXR half or float, Radiance HDR, float TIFF) carry linear values as
//   they are, unclamped; 8- and 16-bit colour (PNG, JPEG, integer TIFF) is decoded from sRGB.
//   Alpha and other channels are never sRGB-coded.
// - A grey layer (Y, or a single channel) reads as grey in red, green and blue.
// - Every other channel and part of the file is kept, as stored, for writing.
//
// Writing gives back the file as it was read, with the layer's channels replaced by the image:
// every channel under its own name, in its order, with its own data type, and every other part
// or page, bit for bit, where the output format can hold them; the data and display windows of
// the input. Where the format cannot hold something (channels beyond RGBA in PNG, alpha in JPEG,
// several parts in one PNG, a display window, a channel's own type in TIFF's one type per image,
// a display window per part in EXR), the returned notes say what was left out or changed.
// Where another part's colour changes between 8/16 bits and float (a TIFF page into an EXR, -d),
// or between straight and premultiplied, it is coded as the processed part's is: decoded from
// sRGB and premultiplied, or encoded.
//
// Colour is divided by alpha for formats that store it straight (PNG, TIFF read straight); where
// alpha is 0 it is written as it is, so premultiplied light without coverage (an EXR glow) keeps
// its colour, while a straight input's colour there was 0 once premultiplied on reading. Formats
// without alpha get the premultiplied colour, that is the image over black.
//
// This is the one header of image files for the rest of the host. The work is done one job a
// file, each with an internal header of what the others take from it: image_formats (what each
// output format holds), image_coding (sRGB and alpha, channel planes and windows), image_budget
// (the memory a file declares, checked before reading), image_read, image_plan (how the parts go
// out, decided before any pixel is coded), image_write and image_verify (the written file read
// back).
#pragma once

#include <OpenImageIO/imageio.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/files/atomic_file.hpp"
#include "host/files/image_layers.hpp"

namespace zeb::host {

// One part (subimage, page) of a file as stored: its description and the pixels of its data
// window at full resolution, in the file's own channel types, one pixel after the other. The
// part the image comes from keeps no pixels when the image holds all of it (its channels are all
// the layer's and its data window is the frame): writing takes everything from the image then.
struct ImagePart {
  OIIO::ImageSpec header;
  std::vector<unsigned char> pixels;
  int mip_levels = 1;  // levels the file has; only the first is kept
};

// The file an image was read from, kept whole for writing.
struct ImageSource {
  std::string format_name;
  std::vector<ImagePart> parts;
  int part = 0;         // the part the image comes from
  LayerChannels layer;  // its colour and alpha channels in that part
  bool premultiplied = true;
};

struct ImageFile {
  int32_t width = 0;  // the frame: the file's display window
  int32_t height = 0;
  std::vector<float> rgba;  // 4 floats per pixel, rows from the top, premultiplied colour

  bool has_alpha = false;                // the layer had an alpha channel
  std::vector<std::string> extra_names;  // for images made in memory: channels beyond RGBA,
  std::vector<float> extra;              // extra_names.size() floats per pixel, written after A
  OIIO::ImageSpec header;                // the part's description and metadata
  std::string format_name;               // OpenImageIO's name of the file format, e.g. "openexr"
  // The whole file behind the image; null for images made in memory. Shared, because copies of
  // the image for writing should not copy the file.
  std::shared_ptr<const ImageSource> source;
};

// A black, opaque image of that size, with no file behind it.
ImageFile make_image(int32_t width, int32_t height);

struct ReadOptions {
  std::string layer;  // empty: the default layer
  std::string part;   // empty: the first part that has the layer; digits: its index; else its name
  // Bytes the host may take for the file and the work on it; 0: the machine's physical memory.
  uint64_t memory_limit = 0;
  // What the work on the image takes besides the file's own pixels, for a frame (the chosen
  // part's display window) of that size; counted against memory_limit with the pixels of every
  // part before anything is read. Null: only the file's own bytes are counted.
  std::function<uint64_t(int64_t width, int64_t height)> processing_bytes = nullptr;
  // Bytes the caller holds already for other work (a sequence's frames being worked on and
  // written while this one is read ahead), counted with the file's whole need, the work on it
  // included, against memory_limit.
  uint64_t memory_held = 0;
};

// The refusal of a file whose need, with the memory held beside it, is more than the limit
// allows; what() names the file and the sizes. A caller that held memory may try again
// once it holds less, where need() fits the limit alone.
class ImageMemoryError : public std::runtime_error {
 public:
  ImageMemoryError(const std::string& what, uint64_t need)
      : std::runtime_error(what), need_(need) {}
  uint64_t need() const { return need_; }  // the file's own need, without the memory held

 private:
  uint64_t need_;
};

// The bytes a memory limit allows: memory_limit, or the machine's physical memory for 0.
uint64_t memory_allowed(uint64_t memory_limit);
// How messages name a limit: "the memory limit of 700 MiB", or for 0 "the 7.7 GiB of memory
// this machine has".
std::string memory_limit_text(uint64_t memory_limit);
// Whole bytes, KiB and MiB; a tenth from GiB on: "700 MiB", "1.5 GiB".
std::string byte_text(uint64_t bytes);

// The bytes an image holds in memory: its pixels and those it keeps of the file it came from.
uint64_t image_memory_bytes(const ImageFile& image);
// What of those it holds besides its float RGBA: its extra channels and the file's pixels.
uint64_t image_kept_bytes(const ImageFile& image);
// About what writing the image takes at its peak: what it holds, and its file's parts once more,
// converted for the output.
uint64_t image_writing_bytes(const ImageFile& image);

// Throws std::runtime_error naming the file: missing, not a regular file, not readable (with the
// system's reason), an unknown format, no such part or layer (naming the layers there are), an
// image the host cannot take (deep data, volumes, no pixels, more than 10000 parts or pages),
// damaged or cut short anywhere in its pixels, or one for which memory runs out while reading;
// ImageMemoryError for one larger than the memory allows.
ImageFile read_image_file(const std::string& path, const ReadOptions& options = {});

struct WriteOptions {
  // The values are display codes 0..1 already, not linear light: an 8/16-bit output takes them
  // as they are, without sRGB encoding (pictures made for looking at, like log-scaled plots).
  bool display_referred = false;
  // The channel type of the whole output: uint8, uint16, half or float. Unknown: each channel
  // keeps its type where the format holds it, else takes the format's own (8 bits in PNG).
  OIIO::TypeDesc data_type = OIIO::TypeUnknown;
  // Empty: the input's compression when the format stays the same, else the format's default.
  std::string compression;
};

// "uint8", "uint16", "half", "float" -> the type; throws std::runtime_error otherwise.
OIIO::TypeDesc parse_data_type(const std::string& name);

// Throws std::runtime_error naming the file when path's extension names no format OpenImageIO
// can write, its folder does not exist, or the format cannot take the options' data type or
// compression. Checked before any work is done.
void check_writable_image_path(const std::string& path, const WriteOptions& options = {});

// Writes the image into a temporary beside path and makes it ready to replace path: every
// call's result and the writer's pending error checked after opening, writing and closing, the
// temporary flushed to the disk. Nothing is replaced until the caller commits the answer; the
// temporary is removed if it does not. Notes worth telling the user (channels, parts or windows
// the format cannot hold) are added to notes. Throws std::runtime_error naming path and the
// reason (a full disk: "No space left on device").
std::unique_ptr<AtomicFile> stage_image_file(const std::string& path, const ImageFile& image,
                                             const WriteOptions& options,
                                             std::vector<std::string>& notes);

// The same for an image given up: its pixels (image.rgba) are let go once they are coded for the
// file, so that writing it out, which takes longest (compression), holds the file's copy alone.
std::unique_ptr<AtomicFile> stage_image_file(const std::string& path, ImageFile&& image,
                                             const WriteOptions& options,
                                             std::vector<std::string>& notes);

// Writes the whole image or nothing: stage_image_file, then the rename into place. Returns the
// notes. Given up, the image's pixels are let go early, as above.
std::vector<std::string> write_image_file(const std::string& path, const ImageFile& image,
                                          const WriteOptions& options = {});
std::vector<std::string> write_image_file(const std::string& path, ImageFile&& image,
                                          const WriteOptions& options = {});

// True when a fresh image written to path keeps float values (EXR, HDR, TIFF), false when it is
// coded in 8 or 16 bits. Throws like check_writable_image_path.
bool writes_float(const std::string& path);

}  // namespace zeb::host
