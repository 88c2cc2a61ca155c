#include "host/files/image_read.hpp"

#include <OpenImageIO/filesystem.h>
#include <OpenImageIO/imagebuf.h>
#include <OpenImageIO/strutil.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <vector>

#include "host/files/file_checks.hpp"
#include "host/files/image_budget.hpp"
#include "host/files/image_coding.hpp"
#include "host/files/image_file.hpp"
#include "host/files/image_layers.hpp"
#include "host/files/image_parts.hpp"
#include "host/files/library_messages.hpp"
#include "host/files/message_text.hpp"

namespace zeb::host {
namespace {

// A reader's complaint about damaged data repeats itself line after line, one per strip; the
// first says what went wrong.
std::string first_line(const std::string& text) {
  const std::size_t end = text.find('\n');
  return one_line(end == std::string::npos ? text : text.substr(0, end), UNKNOWN_REASON);
}

// Rows are read a few megabytes at a time.
constexpr std::size_t STRIP_BYTES = std::size_t{4} << 20;

std::string part_or_image(const std::vector<OIIO::ImageSpec>& headers, int p) {
  if (headers.size() == 1) return "the image";
  return part_label(headers[static_cast<std::size_t>(p)], p);
}

// A part the host can hold: flat, with pixels, its windows within the coordinates of an int.
// Its size is check_declared_size's affair.
void check_part(const std::string& path, const OIIO::ImageSpec& header, const std::string& label) {
  if (header.deep)
    throw std::runtime_error(path + ": " + label +
                             " holds deep data; deep images are not supported");
  if (header.width <= 0 || header.height <= 0 || header.depth > 1 || header.nchannels < 1)
    throw std::runtime_error(path + ": " + label + " has no pixels the host can use");
  const auto beyond = [](int begin, int size) {
    return int64_t{begin} + size > std::numeric_limits<int>::max();
  };
  if (beyond(header.x, header.width) || beyond(header.y, header.height) ||
      beyond(header.full_x, header.full_width) || beyond(header.full_y, header.full_height))
    throw std::runtime_error(path + ": " + label +
                             " has a window that ends beyond the coordinates images can have");
}

// Reads one part's pixels at full resolution, in the file's own channel types, strip by strip:
// into(y, end) answers where rows [y, end) of the data window (counted from its top) go, and
// take(y, end, rows) has them once read. Every strip's result and the input's pending error are
// checked.
template <class Into, class Take>
void read_strips(ImageParts& parts, int p, const std::string& path, const Into& into,
                 const Take& take) {
  const OIIO::ImageSpec& header = parts.headers()[static_cast<std::size_t>(p)];
  int index = 0;
  OIIO::ImageInput& input = parts.input_for(p, index);
  const auto row_bytes = static_cast<std::size_t>(header.scanline_bytes(true));
  // A tiled part is read a row of tiles at a time.
  const int step = std::max(header.tile_width > 0 ? header.tile_height : 1, 1);
  int rows_per_strip =
      static_cast<int>(std::clamp<std::size_t>(STRIP_BYTES / std::max<std::size_t>(row_bytes, 1), 1,
                                               static_cast<std::size_t>(header.height)));
  rows_per_strip = std::max(rows_per_strip / step, 1) * step;
  for (int y = 0; y < header.height; y += rows_per_strip) {
    const int end = std::min(header.height, y + rows_per_strip);
    unsigned char* strip = into(y, end);
    const bool read = header.tile_width > 0
                          ? input.read_tiles(index, 0, header.x, header.x + header.width,
                                             header.y + y, header.y + end, header.z, header.z + 1,
                                             0, header.nchannels, OIIO::TypeUnknown, strip)
                          : input.read_scanlines(index, 0, header.y + y, header.y + end, header.z,
                                                 0, header.nchannels, OIIO::TypeUnknown, strip);
    if (!read)
      throw std::runtime_error(path + ": damaged or cut short: " + first_line(input.geterror()));
    check_pending_error(input, path);
    take(y, end, strip);
  }
}

// One part's pixels, kept for writing. Memory is taken only as rows arrive, so that a damaged
// file declaring a large image fails at its first bad strip without having taken memory for all
// it declares.
ImagePart read_part(ImageParts& parts, const std::string& path, int p) {
  const OIIO::ImageSpec& header = parts.headers()[static_cast<std::size_t>(p)];
  ImagePart part;
  part.header = header;
  const auto row_bytes = static_cast<std::size_t>(header.scanline_bytes(true));
  // Capacity is address space only; pages are taken as the strips are appended.
  part.pixels.reserve(static_cast<std::size_t>(header.image_bytes(true)));
  read_strips(
      parts, p, path,
      [&](int y, int end) {
        part.pixels.resize(static_cast<std::size_t>(end) * row_bytes);
        return part.pixels.data() + static_cast<std::size_t>(y) * row_bytes;
      },
      [](int, int, const unsigned char*) {});
  return part;
}

// The layer of a part that the image holds all of (its data window is the frame), decoded into
// the image a strip at a time as the strips are read, so that the part's own pixels are never
// held whole. The image's memory too is taken as rows arrive.
void read_into_image(ImageParts& parts, const std::string& path, int p, const LayerChannels& layer,
                     bool straight, ImageFile& image) {
  const OIIO::ImageSpec& header = parts.headers()[static_cast<std::size_t>(p)];
  const auto row_bytes = static_cast<std::size_t>(header.scanline_bytes(true));
  const auto row_floats = static_cast<std::size_t>(header.width) * 4;
  std::vector<unsigned char> strip;
  image.rgba.reserve(row_floats * static_cast<std::size_t>(header.height));
  read_strips(
      parts, p, path,
      [&](int y, int end) {
        strip.resize(static_cast<std::size_t>(end - y) * row_bytes);
        return strip.data();
      },
      [&](int y, int end, const unsigned char* rows) {
        image.rgba.resize(row_floats * static_cast<std::size_t>(end));
        OIIO::ImageSpec rows_header = header;
        rows_header.y = header.y + y;
        rows_header.height = end - y;
        OIIO::ImageBuf to =
            rgba_buffer(data_window(rows_header), layer.alpha >= 0,
                        image.rgba.data() + row_floats * static_cast<std::size_t>(y));
        decode_layer(rows_header, rows, layer, straight, to);
      });
}

// The first eight bytes of every PNG file, whatever its name.
bool has_png_signature(const std::string& path) {
  static constexpr unsigned char SIGNATURE[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  unsigned char head[8] = {};
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return false;
  const std::size_t got = std::fread(head, 1, sizeof head, file);
  std::fclose(file);
  return got == sizeof head && std::equal(head, head + sizeof head, SIGNATURE);
}

// Whether the image of the layer holds all that writing takes from its part: every channel of
// the part is the layer's, and the data window is the frame. Writing then takes nothing from the
// part's own pixels.
bool image_holds_part(const OIIO::ImageSpec& header, const LayerChannels& layer) {
  if (data_window(header) != display_window(header)) return false;
  for (int c = 0; c < header.nchannels; ++c)
    if (c != layer.alpha &&
        std::find(layer.colour.begin(), layer.colour.end(), c) == layer.colour.end())
      return false;
  return true;
}

// Every part's pixels, and the image of the chosen layer in the frame. The image's own part is
// decoded as it is read, and its pixels not kept, where the image holds all of it.
ImageFile read_pixels(ImageParts& parts, const std::string& path, const LayerChoice& choice) {
  const std::vector<OIIO::ImageSpec>& headers = parts.headers();
  const std::vector<int>& levels = parts.levels();
  auto source = std::make_shared<ImageSource>();
  source->format_name = parts.format_name();
  source->part = choice.part;
  source->layer = choice.layer;
  const OIIO::ImageSpec& header = headers[static_cast<std::size_t>(choice.part)];
  source->premultiplied = header.get_int_attribute("oiio:UnassociatedAlpha", 0) == 0;

  ImageFile image;
  const OIIO::ROI frame = display_window(header);
  image.width = frame.width();
  image.height = frame.height();
  image.has_alpha = choice.layer.alpha >= 0;
  image.header = header;
  image.format_name = source->format_name;
  const bool streamed = image_holds_part(header, choice.layer);
  for (int p = 0; p < static_cast<int>(headers.size()); ++p) {
    if (p == choice.part && streamed) {
      ImagePart part;
      part.header = header;
      read_into_image(parts, path, p, choice.layer, !source->premultiplied, image);
      source->parts.push_back(std::move(part));
    } else {
      source->parts.push_back(read_part(parts, path, p));
    }
    source->parts.back().mip_levels = levels[static_cast<std::size_t>(p)];
  }
  parts.close();

  if (!streamed) {
    const ImagePart& part = source->parts[static_cast<std::size_t>(choice.part)];
    image.rgba.assign(static_cast<std::size_t>(frame.npixels()) * 4, 0.0f);
    OIIO::ImageBuf buffer = rgba_buffer(frame, image.has_alpha, image.rgba.data());
    decode_layer(part.header, part.pixels.data(), choice.layer, !source->premultiplied, buffer);
  }
  image.source = std::move(source);
  return image;
}

}  // namespace

void check_pending_error(OIIO::ImageInput& input, const std::string& path) {
  const std::string pending = input.geterror();
  if (!pending.empty())
    throw std::runtime_error(path + ": damaged or cut short: " + first_line(pending));
}

OIIO::ImageSpec image_read_config() {
  OIIO::ImageSpec config;
  config.attribute("oiio:UnassociatedAlpha", 1);
  return config;
}

std::unique_ptr<OIIO::ImageInput> open_image_by_name(const std::string& path,
                                                     const OIIO::ImageSpec* config,
                                                     std::string& error) {
  if (path.find('?') == std::string::npos) {
    auto input = OIIO::ImageInput::open(path, config);
    if (!input) error = OIIO::geterror();
    return input;
  }
  std::vector<std::string> formats{OIIO::Filesystem::extension(path, false)};
  for (const std::string& format :
       OIIO::Strutil::splits(OIIO::get_string_attribute("input_format_list"), ","))
    if (format != "null") formats.push_back(format);  // "null" makes images of any name
  error.clear();
  for (const std::string& format : formats) {
    // A bare format name is looked up, not parsed: create() gives its reader unopened.
    auto input = format.empty() ? nullptr : OIIO::ImageInput::create(format);
    if (!input) {
      (void)OIIO::geterror();
      continue;
    }
    OIIO::ImageSpec header;
    if (config ? input->open(path, header, *config) : input->open(path, header)) return input;
    const std::string reason = input->geterror();
    if (error.empty()) error = reason;
  }
  if (error.empty()) error = "no image reader could open the file";
  return nullptr;
}

std::unique_ptr<OIIO::ImageInput> open_image_input(const std::string& path) {
  check_regular_readable(path, "an image");
  check_openexr_headers(path);
  const OIIO::ImageSpec config = image_read_config();
  std::string error;
  auto input = open_image_by_name(path, &config, error);
  if (!input)
    throw std::runtime_error(path + ": cannot read the image: " + one_line(error, UNKNOWN_REASON));
  return input;
}

ImageFile read_image_file(const std::string& path, const ReadOptions& options) {
  check_regular_readable(path, "an image");
  // libpng prints its own line beside the error it hands on; the host's refusal says it all.
  // Only a PNG's reading is diverted: meanwhile the whole process's stderr waits, and a sequence
  // reads its next frame while the progress line is being drawn.
  std::optional<LibraryMessages> quiet;
  if (has_png_signature(path)) quiet.emplace();
  ImageParts parts(path);
  const std::vector<OIIO::ImageSpec>& headers = parts.headers();
  const LayerChoice choice = choose_layer(headers, options.part, options.layer, path);
  for (int p = 0; p < static_cast<int>(headers.size()); ++p)
    check_part(path, headers[static_cast<std::size_t>(p)], part_or_image(headers, p));
  check_declared_size(path, headers, choice.part, options);

  try {
    return read_pixels(parts, path, choice);
  } catch (const std::bad_alloc&) {
    // Memory the machine has but this process may not take (ulimit -v), or taken by others.
    throw std::runtime_error(path + ": not enough memory to read it (the work on it needs about " +
                             byte_text(declared_bytes(headers, choice.part, options)) + ")");
  }
}

}  // namespace zeb::host
