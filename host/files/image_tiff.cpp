#include "host/files/image_tiff.hpp"

#include <OpenImageIO/filesystem.h>
#include <unistd.h>

#include <limits>
#include <unordered_set>
#include <utility>

namespace zeb::host {
namespace {

// An unsigned number of `size` bytes (2, 4 or 8) in the file's byte order.
uint64_t decode(const unsigned char* bytes, std::size_t size, bool big_endian) {
  uint64_t value = 0;
  for (std::size_t i = 0; i < size; ++i) {
    const std::size_t k = big_endian ? i : size - 1 - i;
    value = (value << 8) | bytes[k];
  }
  return value;
}

void encode(uint64_t value, unsigned char* bytes, std::size_t size, bool big_endian) {
  for (std::size_t i = 0; i < size; ++i) {
    const std::size_t k = big_endian ? size - 1 - i : i;
    bytes[k] = static_cast<unsigned char>(value & 0xff);
    value >>= 8;
  }
}

// A number of `size` bytes at offset; none past the end of the file.
std::optional<uint64_t> read_number(const ReadAt& read, uint64_t offset, std::size_t size,
                                    bool big_endian) {
  unsigned char bytes[8] = {};
  if (read(bytes, size, offset) != size) return std::nullopt;
  return decode(bytes, size, big_endian);
}

// The directory at offset: the offset of the next one (0 after the last), or none when the
// directory does not lie whole within the file.
std::optional<uint64_t> next_page(const ReadAt& read, const TiffLayout& layout, uint64_t offset,
                                  uint64_t file_size) {
  const std::size_t count_size = layout.big ? 8 : 2;
  const uint64_t entry_size = layout.big ? 20 : 12;
  const std::optional<uint64_t> count = read_number(read, offset, count_size, layout.big_endian);
  if (!count || *count > file_size / entry_size) return std::nullopt;
  const uint64_t next_at = offset + count_size + *count * entry_size;
  if (next_at > file_size) return std::nullopt;
  return read_number(read, next_at, layout.offset_size(), layout.big_endian);
}

// The file on fd as it is, but for the header's offset of the first page, which names another.
class PageView final : public OIIO::Filesystem::IOProxy {
 public:
  PageView(int fd, uint64_t size, const TiffLayout& layout, uint64_t first)
      : IOProxy("", Read),
        fd_(fd),
        size_(size),
        at_(layout.first_offset_at()),
        length_(layout.offset_size()) {
    encode(first, offset_, length_, layout.big_endian);
  }
  const char* proxytype() const override { return "zeb-tiff-page"; }
  size_t read(void* data, size_t size) override {
    const size_t got = pread(data, size, m_pos);
    m_pos += static_cast<int64_t>(got);
    return got;
  }
  size_t pread(void* data, size_t size, int64_t offset) override {
    if (offset < 0) return 0;
    size_t got = 0;
    while (got < size) {
      const ssize_t n = ::pread(fd_, static_cast<char*>(data) + got, size - got,
                                static_cast<off_t>(static_cast<uint64_t>(offset) + got));
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    // The replaced offset, where the bytes read overlap it.
    const auto begin = static_cast<uint64_t>(offset);
    for (std::size_t k = 0; k < length_; ++k) {
      const uint64_t at = at_ + k;
      if (at >= begin && at < begin + got)
        static_cast<unsigned char*>(data)[at - begin] = offset_[k];
    }
    return got;
  }
  size_t size() const override { return static_cast<size_t>(size_); }

 private:
  int fd_;
  uint64_t size_;
  std::size_t at_;
  std::size_t length_;
  unsigned char offset_[8] = {};
};

}  // namespace

std::optional<TiffLayout> tiff_layout(const ReadAt& read) {
  unsigned char head[8] = {};
  if (read(head, sizeof head, 0) != sizeof head) return std::nullopt;
  TiffLayout layout;
  if (head[0] == 'M' && head[1] == 'M')
    layout.big_endian = true;
  else if (head[0] != 'I' || head[1] != 'I')
    return std::nullopt;
  const uint64_t magic = decode(head + 2, 2, layout.big_endian);
  if (magic == 43) {
    // BigTIFF: 8-byte offsets, two bytes of zero after the size.
    if (decode(head + 4, 2, layout.big_endian) != 8 || decode(head + 6, 2, layout.big_endian) != 0)
      return std::nullopt;
    layout.big = true;
  } else if (magic != 42) {
    return std::nullopt;
  }
  return layout;
}

TiffPages walk_tiff_pages(const ReadAt& read, const TiffLayout& layout, uint64_t file_size,
                          std::size_t max_pages) {
  TiffPages pages;
  pages.layout = layout;
  std::unordered_set<uint64_t> seen;
  std::optional<uint64_t> offset =
      read_number(read, layout.first_offset_at(), layout.offset_size(), layout.big_endian);
  while (offset && *offset != 0 && seen.insert(*offset).second) {
    const std::optional<uint64_t> next = next_page(read, layout, *offset, file_size);
    if (!next) break;
    if (pages.offsets.size() == max_pages) {
      pages.more = true;
      break;
    }
    pages.offsets.push_back(*offset);
    offset = next;
  }
  return pages;
}

std::unique_ptr<TiffPageInput> open_tiff_page(int fd, uint64_t size, const TiffLayout& layout,
                                              uint64_t offset, const OIIO::ImageSpec& config) {
  auto page = std::make_unique<TiffPageInput>();
  page->view = std::make_unique<PageView>(fd, size, layout, offset);
  // The attribute holds the proxy's address.
  OIIO::ImageSpec with_view = config;
  const void* proxy = page->view.get();
  with_view.attribute("oiio:ioproxy", OIIO::TypeDesc::PTR, &proxy);
  page->input = OIIO::ImageInput::open("page.tif", &with_view, page->view.get());
  if (!page->input) {
    (void)OIIO::geterror();  // the caller judges a page that does not open
    return nullptr;
  }
  return page;
}

void TiffAppendShortcut::point_header_at(uint64_t offset) {
  unsigned char bytes[8] = {};
  encode(offset, bytes, layout_->offset_size(), layout_->big_endian);
  write_(bytes, layout_->offset_size(), layout_->first_offset_at());
}

void TiffAppendShortcut::after_page() {
  if (given_up_) return;
  if (!layout_) {
    layout_ = tiff_layout(read_);
    const std::optional<uint64_t> first =
        layout_ ? read_number(read_, layout_->first_offset_at(), layout_->offset_size(),
                              layout_->big_endian)
                : std::nullopt;
    if (!first || *first == 0) {
      layout_.reset();  // nothing linked yet: look again after the next page
      return;
    }
    first_ = settled_ = *first;
  }
  // From the last settled directory to the end of the chain: the last directory may be the page
  // being written (the library writes it early and rewrites it when the page is done), so the
  // one before it is the latest that stays where it is.
  uint64_t before_last = settled_;
  uint64_t last = settled_;
  for (int steps = 0;; ++steps) {
    const std::optional<uint64_t> next =
        next_page(read_, *layout_, last, std::numeric_limits<uint64_t>::max());
    if (!next || steps == MAX_STEPS) {
      // Not the chain this shortcut expects: the library walks it whole from here on.
      point_header_at(first_);
      given_up_ = true;
      return;
    }
    if (*next == 0) break;
    before_last = last;
    last = *next;
  }
  settled_ = before_last;
  point_header_at(settled_);
}

void TiffAppendShortcut::finish() {
  if (layout_) point_header_at(first_);
}

}  // namespace zeb::host
