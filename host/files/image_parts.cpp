#include "host/files/image_parts.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>

#include "host/files/image_read.hpp"

namespace zeb::host {
namespace {

// How far the host walks a TIFF page chain to say how many pages a file has that it refuses.
constexpr std::size_t COUNTED_PAGES = 1000000;

ReadAt read_from(int fd) {
  return [fd](void* data, std::size_t size, uint64_t offset) -> std::size_t {
    std::size_t got = 0;
    while (got < size) {
      const ssize_t n =
          ::pread(fd, static_cast<char*>(data) + got, size - got, static_cast<off_t>(offset + got));
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    return got;
  };
}

}  // namespace

std::string too_many_parts(const std::string& path, uint64_t count, const std::string& what,
                           bool beyond) {
  return path + ": " + (beyond ? "more than " : "") + std::to_string(count) + " " + what +
         "; zeb-host takes at most " + std::to_string(MAX_IMAGE_PARTS) +
         " parts or pages in a file";
}

ImageParts::ImageParts(const std::string& path) : path_(path), input_(open_image_input(path)) {
  if (input_->format_name() == std::string("tiff")) {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat status {};
    if (fd_ >= 0 && ::fstat(fd_, &status) == 0) {
      size_ = static_cast<uint64_t>(status.st_size);
      const ReadAt read = read_from(fd_);
      if (const std::optional<TiffLayout> layout = tiff_layout(read)) {
        TiffPages pages = walk_tiff_pages(read, *layout, size_, COUNTED_PAGES);
        if (pages.more || pages.offsets.size() > MAX_IMAGE_PARTS)
          throw std::runtime_error(too_many_parts(path, pages.offsets.size(), "pages", pages.more));
        if (pages.offsets.size() > 1) {
          list_pages(pages);
          return;
        }
      }
    }
  }
  list_parts();
}

ImageParts::~ImageParts() {
  page_.reset();
  if (input_) (void)input_->geterror();
  if (fd_ >= 0) ::close(fd_);
}

// A TIFF file of several pages: each page is opened on its own view of the file, and its header
// read there. OpenImageIO reads a TIFF whose pages are the levels of one MIP-mapped texture as
// one part of many levels: it has no pages then, but the levels are counted from the chain.
void ImageParts::list_pages(const TiffPages& pages) {
  if (input_->seek_subimage(0, 1)) {
    input_->seek_subimage(0, 0);
    headers_.push_back(input_->spec());
    levels_.push_back(static_cast<int>(pages.offsets.size()));
    return;
  }
  (void)input_->geterror();
  pages_ = pages;
  headers_.push_back(input_->spec());
  levels_.push_back(1);
  const OIIO::ImageSpec config = image_read_config();
  for (std::size_t k = 1; k < pages.offsets.size(); ++k) {
    // The pages end, as for the library's own walk, at the first it cannot open.
    const std::unique_ptr<TiffPageInput> page =
        open_tiff_page(fd_, size_, pages.layout, pages.offsets[k], config);
    if (!page) break;
    headers_.push_back(page->input->spec());
    levels_.push_back(1);
  }
  pages_.offsets.resize(headers_.size());
}

void ImageParts::list_parts() {
  // OpenEXR says how many parts it has read.
  const int declared = input_->spec().get_int_attribute("oiio:subimages", 0);
  if (declared > MAX_IMAGE_PARTS)
    throw std::runtime_error(
        too_many_parts(path_, static_cast<uint64_t>(declared), "parts", false));
  for (int s = 0; input_->seek_subimage(s, 0); ++s) {
    if (s == MAX_IMAGE_PARTS)
      throw std::runtime_error(too_many_parts(path_, MAX_IMAGE_PARTS, "parts", true));
    headers_.push_back(input_->spec());
    int level = 1;
    while (input_->seek_subimage(s, level)) ++level;
    levels_.push_back(level);
  }
  (void)input_->geterror();  // the failed seeks that ended the loops are no error
}

OIIO::ImageInput& ImageParts::input_for(int p, int& subimage) {
  if (pages_.offsets.empty() || p == 0) {
    page_.reset();
    subimage = p;
    return *input_;
  }
  subimage = 0;
  page_.reset();
  page_ = open_tiff_page(fd_, size_, pages_.layout, pages_.offsets[static_cast<std::size_t>(p)],
                         image_read_config());
  if (!page_)
    throw std::runtime_error(path_ + ": damaged or cut short: page " + std::to_string(p) +
                             " cannot be read again");
  return *page_->input;
}

void ImageParts::close() {
  if (page_) {
    check_pending_error(*page_->input, path_);
    page_.reset();
  }
  input_->close();
  check_pending_error(*input_, path_);
}

}  // namespace zeb::host
