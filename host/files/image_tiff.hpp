// Internal to host/files: the chain of pages of a TIFF file, walked by the host itself.
//
// A TIFF file is a header followed, anywhere in the file, by its pages' directories (IFDs), each
// holding the offset of the next: the header holds the first's. libtiff 4.5 finds page n by
// walking that chain from the first page, and a new page's place by walking it to the last, so
// OpenImageIO's page-by-page reading and writing take time quadratic in the number of pages
// (20,000 pages of one pixel: minutes). What the host needs of the chain (how many pages, where
// each begins) is read here in one walk, and the readers and the writer are handed shortcuts:
// - reading: a view of the file in which page n is the first page (the header's offset
//   replaced), so that the library opens page n at once (open_tiff_page);
// - writing: the header pointed, while pages are appended, at the last page written, so that the
//   library's walk to the end of the chain is short (TiffAppendShortcut); the real first offset
//   is put back before the file is finished.
#pragma once

#include <OpenImageIO/filesystem.h>
#include <OpenImageIO/imageio.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zeb::host {

// Reads up to size bytes at offset; answers how many it read (fewer at the end of the file).
using ReadAt = std::function<std::size_t(void* data, std::size_t size, uint64_t offset)>;

// How a TIFF file writes its offsets: classic TIFF (4-byte offsets, the first page's offset at
// byte 4) or BigTIFF (8 bytes, at byte 8), in its byte order.
struct TiffLayout {
  bool big = false;
  bool big_endian = false;
  std::size_t first_offset_at() const { return big ? 8 : 4; }
  std::size_t offset_size() const { return big ? 8 : 4; }
};

// The layout of a file that begins with a TIFF header; none for any other file.
std::optional<TiffLayout> tiff_layout(const ReadAt& read);

// Where the pages begin, in the order of the chain. The walk ends at the last page, at a page
// whose directory does not lie whole within the file (the library cannot read it either), or at
// one met before (a loop). more is set when the chain goes on beyond max_pages.
struct TiffPages {
  TiffLayout layout;
  std::vector<uint64_t> offsets;
  bool more = false;
};
TiffPages walk_tiff_pages(const ReadAt& read, const TiffLayout& layout, uint64_t file_size,
                          std::size_t max_pages);

// An input that sees one page of a TIFF file as its first, at subimage 0, reading through a view
// of the file that it keeps (the input goes first).
struct TiffPageInput {
  std::unique_ptr<OIIO::Filesystem::IOProxy> view;
  std::unique_ptr<OIIO::ImageInput> input;
  ~TiffPageInput() { input.reset(); }
};

// Opens the page whose directory is at offset of the TIFF file open on fd (read only, size
// bytes); config as for OIIO::ImageInput::open. fd must stay open while the input lives. Null
// when the library cannot open that page.
std::unique_ptr<TiffPageInput> open_tiff_page(int fd, uint64_t size, const TiffLayout& layout,
                                              uint64_t offset, const OIIO::ImageSpec& config);

// Keeps the header of a TIFF file being written page after page pointed near the end of its
// chain, so that the library's walks from the header to the end, as it appends the next page and
// as it rewrites the page being written (libtiff writes a page's directory when the page begins
// and again when it is done, unlinking the first), take a step or two. The header points at the
// last directory that stays where it is: never at the one being written, which libtiff would
// take for the first page and make the only one. after_page() is called once the writer has
// been told of each page after the first (the library has then finished the page before);
// finish() puts the first page's offset back once the writer is closed. read and write reach
// the file being written, beside the library. A chain that is not as expected is left to the
// library's own walk from then on; the file read back after writing judges the result.
class TiffAppendShortcut {
 public:
  using WriteAt = std::function<void(const void* data, std::size_t size, uint64_t offset)>;
  TiffAppendShortcut(ReadAt read, WriteAt write)
      : read_(std::move(read)), write_(std::move(write)) {}
  void after_page();
  void finish();

 private:
  static constexpr int MAX_STEPS = 64;  // a walk a page should never need
  void point_header_at(uint64_t offset);
  ReadAt read_;
  WriteAt write_;
  std::optional<TiffLayout> layout_;
  uint64_t first_ = 0;    // the first page's offset, as the library wrote it
  uint64_t settled_ = 0;  // the last directory known to stay where it is
  bool given_up_ = false;
};

}  // namespace zeb::host
