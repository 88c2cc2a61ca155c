// Internal to host/files: the parts of an image file (OpenEXR parts, TIFF pages, the images of a
// GIF or a DPX), found in time linear in their number, and the cap on how many the host takes.
//
// A file of more than MAX_IMAGE_PARTS parts is refused before their headers are read: every part
// is held in memory with its description and written back, and ten thousand already make a file
// no renderer writes. TIFF pages are reached through the host's own walk of the page chain
// (image_tiff.hpp): each page's header is read by the library once to list the parts, and once
// more when its pixels are read, instead of the library walking the chain from the first page to
// reach each one.
#pragma once

#include <OpenImageIO/imageio.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/files/image_tiff.hpp"

namespace zeb::host {

// The most parts or pages a file may have, for reading and so for writing.
constexpr int MAX_IMAGE_PARTS = 10000;

class ImageParts {
 public:
  // Opens path with the host's checks (open_image_input) and reads the full-resolution header
  // of every part, and how many MIP levels each has. Throws std::runtime_error naming the file:
  // as open_image_input, or "PATH: 20000 pages; zeb-host takes at most 10000 parts or pages in
  // a file".
  explicit ImageParts(const std::string& path);
  ~ImageParts();
  ImageParts(const ImageParts&) = delete;
  ImageParts& operator=(const ImageParts&) = delete;

  std::string format_name() const { return input_->format_name(); }
  const std::vector<OIIO::ImageSpec>& headers() const { return headers_; }
  const std::vector<int>& levels() const { return levels_; }

  // An input ready to read part p's pixels at full resolution, as subimage `subimage` of it.
  // Valid until the next call; parts are best taken in order. Throws naming the file when a page
  // listed before cannot be opened now.
  OIIO::ImageInput& input_for(int p, int& subimage);

  // Closes the inputs; throws naming the file when one holds an error no call reported.
  void close();

 private:
  void list_pages(const TiffPages& pages);
  void list_parts();

  std::string path_;
  std::unique_ptr<OIIO::ImageInput> input_;
  std::vector<OIIO::ImageSpec> headers_;
  std::vector<int> levels_;
  // TIFF pages reached through views: the file, its pages, the page open now (beyond the first).
  int fd_ = -1;
  uint64_t size_ = 0;
  TiffPages pages_;
  std::unique_ptr<TiffPageInput> page_;
};

// "PATH: 20000 pages; zeb-host takes at most 10000 parts or pages in a file": count is the
// number found (at least), what "pages" or "parts", beyond whether the count is a lower bound.
std::string too_many_parts(const std::string& path, uint64_t count, const std::string& what,
                           bool beyond);

}  // namespace zeb::host
