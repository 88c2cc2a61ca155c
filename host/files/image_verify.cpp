#include "host/files/image_verify.hpp"

#include <OpenImageIO/imageio.h>

#include <stdexcept>
#include <string>

#include "host/files/image_read.hpp"

namespace zeb::host {

void check_written_parts(const std::string& path, const std::string& format,
                         const std::string& written, std::size_t count) {
  if (count < 2) return;
  std::size_t kept = 0;
  std::string error;
  if (auto input = open_image_by_name(written, nullptr, error)) {
    while (input->seek_subimage(static_cast<int>(kept), 0)) ++kept;
    (void)input->geterror();  // the seek past the last part is no error
  } else {
    throw std::runtime_error(path + ": the " + format +
                             " writer made a file that cannot be read back to count its parts");
  }
  if (kept != count)
    throw std::runtime_error(path + ": the " + format + " writer kept " + std::to_string(kept) +
                             " of " + std::to_string(count) + " parts");
}

}  // namespace zeb::host
