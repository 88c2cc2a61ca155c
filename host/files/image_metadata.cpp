#include "host/files/image_metadata.hpp"

#include <OpenImageIO/strutil.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <utility>

// OpenImageIO's encoders of the metadata blocks its JPEG writer writes. Their header,
// tiffutils.h, needs libtiff's headers, which the host does not build against; they are
// declared here as the library exports them.
OIIO_NAMESPACE_BEGIN
OIIO_API void encode_exif(const ImageSpec& header, std::vector<char>& blob);
OIIO_API void encode_iptc_iim(const ImageSpec& header, std::vector<char>& iptc);
OIIO_API std::string encode_xmp(const ImageSpec& header, bool minimal);
OIIO_NAMESPACE_END

namespace zeb::host {
namespace {

// Room left in each block for what the writer adds itself (the colour space tag of an sRGB
// image, its resolution).
constexpr std::size_t WRITER_SLACK = 256;

// A block of metadata the JPEG writer writes as one marker, and its size for a header: the
// bytes OpenImageIO would hand to libjpeg, 0 when it writes none.
struct JpegBlock {
  const char* what;
  std::function<std::size_t(const OIIO::ImageSpec&)> size;
};

const std::vector<JpegBlock>& jpeg_blocks() {
  static const std::vector<JpegBlock> blocks = {
      {"comment",
       [](const OIIO::ImageSpec& header) -> std::size_t {
         const std::string text = header.get_string_attribute("ImageDescription");
         return text.empty() ? 0 : text.size() + 1;
       }},
      {"Exif",
       [](const OIIO::ImageSpec& header) -> std::size_t {
         std::vector<char> blob;
         OIIO::encode_exif(header, blob);
         return 6 + blob.size();  // after "Exif\0\0"
       }},
      {"IPTC",
       [](const OIIO::ImageSpec& header) -> std::size_t {
         std::vector<char> blob;
         OIIO::encode_iptc_iim(header, blob);
         return blob.empty() ? 0 : 26 + blob.size();  // after Photoshop's resource header
       }},
      {"XMP",
       [](const OIIO::ImageSpec& header) -> std::size_t {
         const std::string packet = OIIO::encode_xmp(header, true);
         return packet.empty() ? 0 : 29 + packet.size();  // after the namespace's name
       }},
  };
  return blocks;
}

// A name as a note shows it: characters that are not printable escaped.
std::string shown(const std::string& name) {
  std::string text;
  for (const unsigned char c : name) {
    if (c >= 0x20 && c != 0x7f) {
      text += static_cast<char>(c);
    } else {
      char code[8];
      std::snprintf(code, sizeof code, "\\x%02x", c);
      text += code;
    }
  }
  return "\"" + text + "\"";
}

// The bytes of an attribute's value, as a note gives them: a text's characters.
std::size_t value_bytes(const OIIO::ParamValue& attribute) {
  if (attribute.type() == OIIO::TypeDesc::STRING) return attribute.get_string().size();
  return attribute.datasize();
}

// The attributes that go into block, largest first by their values.
std::vector<std::pair<std::string, std::size_t>> block_attributes(const OIIO::ImageSpec& header,
                                                                  const JpegBlock& block) {
  const OIIO::ImageSpec bare(header.width, header.height, header.nchannels, header.format);
  const std::size_t base = block.size(bare);
  std::vector<std::pair<std::string, std::size_t>> found;
  for (const OIIO::ParamValue& attribute : header.extra_attribs) {
    OIIO::ImageSpec alone = bare;
    alone.extra_attribs.push_back(attribute);
    const std::size_t size = block.size(alone);
    if (size > base) found.emplace_back(attribute.name().string(), value_bytes(attribute));
  }
  std::stable_sort(found.begin(), found.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  return found;
}

void fit_jpeg(const std::string& path, const std::string& where, OIIO::ImageSpec& header,
              std::vector<std::string>& notes) {
  // The writer marks an sRGB image so in its Exif block.
  const auto size_of = [](const JpegBlock& block, OIIO::ImageSpec written) {
    written.attribute("Exif:ColorSpace", 1);
    return block.size(written);
  };
  for (const JpegBlock& block : jpeg_blocks()) {
    if (size_of(block, header) + WRITER_SLACK <= JPEG_MARKER_BYTES) continue;
    std::vector<std::string> dropped;
    for (const auto& [name, size] : block_attributes(header, block)) {
      header.erase_attribute(name);
      dropped.push_back(name + " (" + std::to_string(size) + " bytes)");
      if (size_of(block, header) + WRITER_SLACK <= JPEG_MARKER_BYTES) break;
    }
    notes.push_back(path + ": the jpeg format holds at most " + std::to_string(JPEG_MARKER_BYTES) +
                    " bytes of " + block.what + " metadata; " + where + "left out " +
                    OIIO::Strutil::join(dropped, ", "));
  }
}

// libpng takes a text key that has at least one character of Latin-1 other than a blank or a
// control character; it mends the rest.
bool makes_png_key(const std::string& name) {
  return std::any_of(name.begin(), name.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return (u > 0x20 && u < 0x7f) || u > 0xa0;
  });
}

void fit_png(const std::string& path, const std::string& where, OIIO::ImageSpec& header,
             std::vector<std::string>& notes) {
  std::vector<std::string> dropped;
  auto& attributes = header.extra_attribs;
  for (auto it = attributes.begin(); it != attributes.end();) {
    if (makes_png_key(it->name().string())) {
      ++it;
      continue;
    }
    dropped.push_back(shown(it->name().string()));
    it = attributes.erase(it);
  }
  if (!dropped.empty())
    notes.push_back(path + ": the png format names its metadata with printable characters; " +
                    where + "left out " + OIIO::Strutil::join(dropped, ", "));
}

}  // namespace

void fit_metadata(const std::string& path, const std::string& format, const std::string& where,
                  OIIO::ImageSpec& header, std::vector<std::string>& notes) {
  const std::string in = where.empty() ? "" : "in " + where + ", ";
  if (format == "jpeg") fit_jpeg(path, in, header, notes);
  if (format == "png") fit_png(path, in, header, notes);
}

}  // namespace zeb::host
