/*
 * Opens the freshly written file through ImageParts and compares its part headers with the ones
 * handed to the writer, throwing a std::runtime_error prefixed with path at the first mismatch.
 * Parse failure, part count, then each part's width, height and channel count are checked, in that
 * order.
 */
#include "host/files/image_verify.hpp"

#include <optional>
#include <stdexcept>
#include <string>

#include "host/files/image_parts.hpp"
#include "host/files/library_messages.hpp"

namespace zeb::host {
namespace {

// Gives text such as "640x480 pixels of 3 channels"; one channel reads "1 channel".
std::string shape(const OIIO::ImageSpec& header) {
  return std::to_string(header.width) + "x" + std::to_string(header.height) + " pixels of " +
         std::to_string(header.nchannels) + (header.nchannels == 1 ? " channel" : " channels");
}

}  // namespace

void check_written_file(const std::string& path, const std::string& format,
                        const std::string& written, const std::vector<OIIO::ImageSpec>& headers) {
  std::optional<ImageParts> parts;
  try {
    parts.emplace(written);
  } catch (const std::runtime_error& error) {
    // The reason names the temporary; it is renamed to path, and a leading "path: " is cut so the
    // message does not name path twice.
    std::string reason = named_as_destination(error.what(), written, path);
    if (reason.rfind(path + ": ", 0) == 0) reason.erase(0, path.size() + 2);
    throw std::runtime_error(path + ": the " + format +
                             " writer made a file that cannot be read back (" + reason + ")");
  }
  const std::vector<OIIO::ImageSpec>& kept = parts->headers();
  if (kept.size() != headers.size())
    throw std::runtime_error(path + ": the " + format + " writer kept " +
                             std::to_string(kept.size()) + " of " + std::to_string(headers.size()) +
                             " parts");
  for (std::size_t p = 0; p < kept.size(); ++p) {
    const OIIO::ImageSpec& in = headers[p];
    const OIIO::ImageSpec& out = kept[p];
    // A writer may leave out an alpha that is opaque everywhere (WebP does).
    const int least = in.nchannels - (in.alpha_channel >= 0 ? 1 : 0);
    if (out.width == in.width && out.height == in.height && out.nchannels >= least) continue;
    const std::string where = headers.size() > 1 ? "part " + std::to_string(p) : "image";
    throw std::runtime_error(path + ": the " + format + " writer made a file whose " + where +
                             " reads back as " + shape(out) + ", not the " + shape(in) +
                             " written");
  }
}

}  // namespace zeb::host
