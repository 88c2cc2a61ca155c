#include "host/files/image_file.hpp"

#include <OpenImageIO/filesystem.h>
#include <OpenImageIO/imagebuf.h>
#include <OpenImageIO/imagebufalgo.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>

#include "host/files/atomic_file.hpp"
#include "host/files/file_checks.hpp"
#include "host/files/library_messages.hpp"
#include "host/files/message_text.hpp"

namespace zeb::host {
namespace fs = std::filesystem;
namespace {

constexpr const char* UNKNOWN_REASON = "unknown reason";

// A reader's complaint about damaged data repeats itself line after line, one per strip; the
// first says what went wrong.
std::string first_line(const std::string& text) {
  const std::size_t end = text.find('\n');
  return one_line(end == std::string::npos ? text : text.substr(0, end), UNKNOWN_REASON);
}

// Rows are read a few megabytes at a time.
constexpr std::size_t STRIP_BYTES = std::size_t{4} << 20;

// Whole bytes, KiB and MiB; a tenth from GiB on.
std::string byte_text(uint64_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
  static constexpr const char* UNITS[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  double value = static_cast<double>(bytes) / 1024.0;
  std::size_t unit = 0;
  while (value >= 1024.0 && unit + 1 < std::size(UNITS)) {
    value /= 1024.0;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.*f %s", unit >= 2 ? 1 : 0, value, UNITS[unit]);
  return text;
}

// Sizes a header declares are multiplied and added without wrapping around: a sum or product
// that does not fit is the largest value, which no limit lets through.
uint64_t saturated_product(uint64_t a, uint64_t b) {
  uint64_t product = 0;
  return __builtin_mul_overflow(a, b, &product) ? std::numeric_limits<uint64_t>::max() : product;
}

uint64_t saturated_sum(uint64_t a, uint64_t b) {
  uint64_t sum = 0;
  return __builtin_add_overflow(a, b, &sum) ? std::numeric_limits<uint64_t>::max() : sum;
}

std::string joined(const std::vector<std::string>& items) {
  std::string text;
  for (const std::string& item : items) text += (text.empty() ? "" : ", ") + item;
  return text;
}

bool is_float_type(OIIO::TypeDesc type) {
  return type.basetype == OIIO::TypeDesc::HALF || type.basetype == OIIO::TypeDesc::FLOAT ||
         type.basetype == OIIO::TypeDesc::DOUBLE;
}

float clamp_code(float value) {
  if (!(value > 0.0f)) return 0.0f;  // NaN as well
  return value < 1.0f ? value : 1.0f;
}

float srgb_code(float value) { return clamp_code(linear_to_srgb(clamp_code(value))); }

// --- what each output format can hold ---

struct FormatTraits {
  std::string name;
  bool names = false;          // keeps channel names, so the input's layout goes out unchanged
  bool many_channels = false;  // channels beyond RGBA
  bool alpha = false;
  bool channel_types = false;  // a data type per channel
  bool parts = false;          // several subimages in one file
  bool display_window = false;
  bool origin = false;
  bool negative_origin = false;
  bool tiles = false;
  bool rgb_only = false;        // exactly red, green and blue
  bool straight_alpha = false;  // stores colour not multiplied by alpha
  bool tiff_alpha = false;      // stores either, as marked
  bool one_frame = false;       // all parts share one display window and pixel aspect
  // The channel types it holds, the one it falls back on first; empty when not known here.
  std::vector<OIIO::TypeDesc> types;
};

FormatTraits traits_of(OIIO::ImageOutput& output) {
  using T = OIIO::TypeDesc;
  FormatTraits traits;
  traits.name = output.format_name();
  traits.many_channels = output.supports("nchannels");
  traits.alpha = output.supports("alpha");
  traits.channel_types = output.supports("channelformats");
  traits.parts = output.supports("multiimage");
  traits.display_window = output.supports("displaywindow");
  traits.origin = output.supports("origin");
  traits.negative_origin = output.supports("negativeorigin");
  traits.tiles = output.supports("tiles");
  const std::string& f = traits.name;
  traits.names = f == "openexr";
  traits.rgb_only = f == "hdr";
  traits.tiff_alpha = f == "tiff";
  traits.one_frame = f == "openexr";
  for (const char* straight : {"png", "targa", "webp", "gif", "ico", "bmp", "pnm", "jpeg"})
    traits.straight_alpha = traits.straight_alpha || f == straight;
  if (f == "openexr") traits.types = {T::FLOAT, T::HALF, T::UINT};
  // OpenImageIO writes half TIFF as float.
  if (f == "tiff") traits.types = {T::FLOAT, T::UINT8, T::UINT16, T::UINT};
  if (f == "hdr") traits.types = {T::FLOAT};
  if (f == "png" || f == "pnm") traits.types = {T::UINT8, T::UINT16};
  for (const char* eight : {"jpeg", "targa", "webp", "gif", "ico", "bmp"})
    if (f == eight) traits.types = {T::UINT8};
  return traits;
}

bool holds(const FormatTraits& traits, OIIO::TypeDesc type) {
  return std::find(traits.types.begin(), traits.types.end(), type) != traits.types.end();
}

// The type a channel of type `in` is written as. An image made in memory has float channels but
// no type of its own to keep: formats not known here get 8 bits, as pictures.
OIIO::TypeDesc output_type(const FormatTraits& traits, OIIO::TypeDesc in, bool from_file,
                           const WriteOptions& options) {
  if (options.data_type != OIIO::TypeUnknown) return options.data_type;
  if (traits.types.empty()) return from_file ? in : OIIO::TypeDesc(OIIO::TypeDesc::UINT8);
  if (holds(traits, in)) return in;
  if (in.basetype == OIIO::TypeDesc::DOUBLE && holds(traits, OIIO::TypeDesc::FLOAT))
    return OIIO::TypeDesc::FLOAT;
  return traits.types.front();
}

// The one type standing for channels of several types, for formats of one type per image: the
// widest float if any channel is float, else the widest integer.
OIIO::TypeDesc widest(const std::vector<OIIO::TypeDesc>& types) {
  OIIO::TypeDesc best = types.empty() ? OIIO::TypeDesc(OIIO::TypeDesc::FLOAT) : types.front();
  for (const OIIO::TypeDesc& type : types) {
    if (is_float_type(type) != is_float_type(best)) {
      if (is_float_type(type)) best = type;
    } else if (type.size() > best.size()) {
      best = type;
    }
  }
  return best;
}

// The compressions OpenImageIO writes, by format; some take a level or quality after a colon.
struct CompressionChoice {
  const char* format;
  std::vector<std::string> names;
  std::vector<std::string> with_level;
  const char* example;  // of a name with a level
};

const std::vector<CompressionChoice>& compression_choices() {
  static const std::vector<CompressionChoice> choices = {
      {"openexr",
       {"none", "rle", "zips", "zip", "piz", "pxr24", "b44", "b44a", "dwaa", "dwab"},
       {"zips", "zip", "dwaa", "dwab"},
       "dwaa:45"},
      {"tiff", {"none", "lzw", "zip", "packbits", "ccittrle"}, {"zip"}, "zip:9"},
      {"jpeg", {"jpeg"}, {"jpeg"}, "jpeg:90"},
      {"targa", {"none", "rle"}, {}, ""},
  };
  return choices;
}

// "a", "a or b", "a, b or c".
std::string either(const std::vector<std::string>& items) {
  std::string text;
  for (std::size_t i = 0; i < items.size(); ++i)
    text += (i == 0 ? "" : i + 1 == items.size() ? " or " : ", ") + items[i];
  return text;
}

void check_compression(const std::string& path, const std::string& format,
                       const std::string& compression) {
  const auto& choices = compression_choices();
  const auto choice = std::find_if(choices.begin(), choices.end(),
                                   [&format](const auto& c) { return format == c.format; });
  if (choice == choices.end())
    throw std::runtime_error(path + ": the " + format + " format offers no choice of compression");
  const std::size_t colon = compression.find(':');
  const std::string name = compression.substr(0, colon);
  const std::string level = colon == std::string::npos ? "" : compression.substr(colon + 1);
  const bool known =
      std::find(choice->names.begin(), choice->names.end(), name) != choice->names.end();
  const bool level_ok =
      colon == std::string::npos ||
      (!level.empty() && level.size() <= 3 &&
       std::all_of(level.begin(), level.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
       std::find(choice->with_level.begin(), choice->with_level.end(), name) !=
           choice->with_level.end());
  if (!known || !level_ok) {
    std::string levels;
    if (!choice->with_level.empty())
      levels = "; a level may follow " + either(choice->with_level) + ", as in " + choice->example;
    throw std::runtime_error(path + ": unknown compression \"" + compression + "\" for the " +
                             format + " format (" + either(choice->names) + levels + ")");
  }
}

// --- channel data, moved by OpenImageIO's conversions ---

// Byte offsets of the channels within one pixel as the file stores it.
std::vector<std::size_t> channel_offsets(const OIIO::ImageSpec& header) {
  std::vector<std::size_t> offsets;
  std::size_t offset = 0;
  for (int c = 0; c < header.nchannels; ++c) {
    offsets.push_back(offset);
    offset += header.channelformat(c).size();
  }
  return offsets;
}

// Where one channel's values lie in memory: the first value, its type and the steps between
// pixels and between rows.
struct Plane {
  const void* data;
  OIIO::TypeDesc type;
  OIIO::stride_t pixel;
  OIIO::stride_t row;
};

void convert_plane(const Plane& from, void* to, OIIO::TypeDesc type, OIIO::stride_t pixel,
                   OIIO::stride_t row, int width, int height) {
  if (!OIIO::convert_image(1, width, height, 1, from.data, from.type, from.pixel, from.row,
                           OIIO::AutoStride, to, type, pixel, row, OIIO::AutoStride))
    throw std::runtime_error("cannot convert " + std::string(from.type.c_str()) + " pixels to " +
                             type.c_str());
}

OIIO::ROI data_window(const OIIO::ImageSpec& header) {
  return OIIO::ROI(header.x, header.x + header.width, header.y, header.y + header.height);
}

// The frame the effectors see: the display window, or the data window where a file has none.
OIIO::ROI display_window(const OIIO::ImageSpec& header) {
  if (header.full_width <= 0 || header.full_height <= 0) return data_window(header);
  return OIIO::ROI(header.full_x, header.full_x + header.full_width, header.full_y,
                   header.full_y + header.full_height);
}

// A float RGBA buffer over roi, on memory the caller owns.
OIIO::ImageBuf rgba_buffer(const OIIO::ROI& roi, bool alpha, float* pixels) {
  OIIO::ImageSpec layout(roi.width(), roi.height(), 4, OIIO::TypeDesc::FLOAT);
  layout.x = roi.xbegin;
  layout.y = roi.ybegin;
  layout.channelnames = {"R", "G", "B", "A"};
  layout.alpha_channel = alpha ? 3 : -1;
  return OIIO::ImageBuf(layout, pixels);
}

void for_each_value(OIIO::ImageBuf& buffer, const OIIO::ROI& roi, int channel, float (*f)(float)) {
  for (int y = roi.ybegin; y < roi.yend; ++y) {
    auto* value = static_cast<float*>(buffer.pixeladdr(roi.xbegin, y, 0, channel));
    for (int x = roi.xbegin; x < roi.xend; ++x, value += 4) *value = f(*value);
  }
}

// The layer's colour and alpha from the pixels of a part's data window, described by header, into
// the float RGBA buffer `to`, where the two overlap: linear, premultiplied, a missing alpha as 1.
void decode_layer(const OIIO::ImageSpec& header, const unsigned char* pixels,
                  const LayerChannels& layer, bool straight, OIIO::ImageBuf& to) {
  const OIIO::ROI region = OIIO::roi_intersection(data_window(header), to.roi());
  if (!region.defined() || region.width() <= 0 || region.height() <= 0) return;
  const auto offsets = channel_offsets(header);
  const auto pixel = static_cast<OIIO::stride_t>(header.pixel_bytes(true));
  const OIIO::stride_t row = pixel * header.width;
  const unsigned char* first =
      pixels + (region.ybegin - header.y) * row + (region.xbegin - header.x) * pixel;
  auto* out = static_cast<float*>(to.pixeladdr(region.xbegin, region.ybegin));
  const auto plane = [&](int c) {
    return Plane{first + offsets[static_cast<std::size_t>(c)], header.channelformat(c), pixel, row};
  };
  for (int slot = 0; slot < 3; ++slot) {
    const int c = layer.colour[layer.grey() ? 0 : static_cast<std::size_t>(slot)];
    convert_plane(plane(c), out + slot, OIIO::TypeDesc::FLOAT, to.pixel_stride(),
                  to.scanline_stride(), region.width(), region.height());
    if (!is_float_type(header.channelformat(c))) for_each_value(to, region, slot, srgb_to_linear);
  }
  if (layer.alpha >= 0) {
    convert_plane(plane(layer.alpha), out + 3, OIIO::TypeDesc::FLOAT, to.pixel_stride(),
                  to.scanline_stride(), region.width(), region.height());
    if (straight) OIIO::ImageBufAlgo::premult(to, to, region);
  } else {
    OIIO::ROI alpha = region;
    alpha.chbegin = 3;
    alpha.chend = 4;
    OIIO::ImageBufAlgo::fill(to, {1.0f, 1.0f, 1.0f, 1.0f}, alpha);
  }
}

// --- reading ---

// Full-resolution descriptions of every part, and how many MIP levels each has.
std::vector<OIIO::ImageSpec> part_headers(OIIO::ImageInput& input, std::vector<int>& levels) {
  std::vector<OIIO::ImageSpec> headers;
  for (int s = 0; input.seek_subimage(s, 0); ++s) {
    headers.push_back(input.spec());
    int level = 1;
    while (input.seek_subimage(s, level)) ++level;
    levels.push_back(level);
  }
  (void)input.geterror();  // the failed seeks that ended the loops are no error
  return headers;
}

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
void read_strips(OIIO::ImageInput& input, const std::string& path, const OIIO::ImageSpec& header,
                 int index, const Into& into, const Take& take) {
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
ImagePart read_part(OIIO::ImageInput& input, const std::string& path, const OIIO::ImageSpec& header,
                    int index) {
  ImagePart part;
  part.header = header;
  const auto row_bytes = static_cast<std::size_t>(header.scanline_bytes(true));
  // Capacity is address space only; pages are taken as the strips are appended.
  part.pixels.reserve(static_cast<std::size_t>(header.image_bytes(true)));
  read_strips(
      input, path, header, index,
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
void read_into_image(OIIO::ImageInput& input, const std::string& path,
                     const OIIO::ImageSpec& header, int index, const LayerChannels& layer,
                     bool straight, ImageFile& image) {
  const auto row_bytes = static_cast<std::size_t>(header.scanline_bytes(true));
  const auto row_floats = static_cast<std::size_t>(header.width) * 4;
  std::vector<unsigned char> strip;
  image.rgba.reserve(row_floats * static_cast<std::size_t>(header.height));
  read_strips(
      input, path, header, index,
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

// --- writing ---

// A part as it goes out: its description and its pixels in the description's channel types,
// either the input's own bytes (nothing to change) or converted ones.
struct OutputPart {
  OIIO::ImageSpec header;
  std::vector<unsigned char> owned;
  const unsigned char* pixels = nullptr;
};

// The writers hand every byte to this proxy, which writes it into the temporary and keeps the
// first failure with the system's reason: not every writer reports a short write (the JPEG
// writer does not), and none should be trusted to name the cause.
class TemporaryProxy final : public OIIO::Filesystem::IOProxy {
 public:
  explicit TemporaryProxy(AtomicFile& file) : IOProxy(file.destination(), Write), file_(file) {}
  const char* proxytype() const override { return "zeb-temporary"; }
  size_t write(const void* data, size_t size) override {
    const size_t done = pwrite(data, size, m_pos);
    m_pos += static_cast<int64_t>(done);
    return done;
  }
  size_t pwrite(const void* data, size_t size, int64_t offset) override {
    if (!failure_.empty()) return 0;
    try {
      file_.write_at(data, size, offset);
    } catch (const std::runtime_error& error) {
      failure_ = error.what();
      return 0;
    }
    size_ = std::max(size_, static_cast<size_t>(offset) + size);
    return size;
  }
  size_t read(void* data, size_t size) override {
    const size_t got = pread(data, size, m_pos);
    m_pos += static_cast<int64_t>(got);
    return got;
  }
  size_t pread(void* data, size_t size, int64_t offset) override {
    return file_.read_at(data, size, offset);
  }
  size_t size() const override { return size_; }
  // The failure with its reason, naming the destination; empty while all went well.
  const std::string& failure() const { return failure_; }

 private:
  AtomicFile& file_;
  size_t size_ = 0;
  std::string failure_;
};

// Writes the parts into file's temporary and flushes it to the disk; every call's result, every
// byte's write and the writer's pending error are checked. Throws naming path and the reason.
void write_output(const std::string& path, std::unique_ptr<OIIO::ImageOutput>& output,
                  const std::vector<OutputPart>& parts, AtomicFile& file) {
  TemporaryProxy proxy(file);
  // The writer goes before its proxy on every way out: a writer left open finishes its file
  // from its destructor, through the proxy.
  struct CloseWriterFirst {
    std::unique_ptr<OIIO::ImageOutput>& output;
    ~CloseWriterFirst() { output.reset(); }
  } close_writer_first{output};
  // Writers that take the proxy write through it. The name they are given is the temporary's all
  // the same: a writer without a proxy, or one that opens files by name after all (the multi-part
  // EXR writer does), writes the same file, and its errors come back through the writer only.
  // The TIFF writer keeps only the last of several pages when it writes through a proxy, so it
  // writes pages by name. The temporary stays the same file, so its flush below covers them.
  const bool pages_by_name = output->format_name() == std::string("tiff") && parts.size() > 1;
  if (output->supports("ioproxy") && !pages_by_name) output->set_ioproxy(&proxy);
  const std::string& name = file.temporary();
  const auto fail = [&](const std::string& reason) {
    if (!proxy.failure().empty()) throw std::runtime_error(proxy.failure());
    throw std::runtime_error(path + ": cannot write the image: " +
                             one_line(named_as_destination(reason, name, path), UNKNOWN_REASON));
  };
  std::vector<OIIO::ImageSpec> headers;
  for (const OutputPart& part : parts) headers.push_back(part.header);
  if (!output->open(name, static_cast<int>(headers.size()), headers.data()))
    fail(output->geterror());
  for (std::size_t p = 0; p < parts.size(); ++p) {
    if (p > 0 && !output->open(name, headers[p], OIIO::ImageOutput::AppendSubimage))
      fail(output->geterror());
    // A writer may store another type than asked; it converts what it is told the data is. Data
    // of several types is passed as such only to a writer that kept them.
    const OIIO::ImageSpec& header = headers[p];
    OIIO::TypeDesc data = header.format;
    if (!header.channelformats.empty()) {
      if (output->spec().channelformats != header.channelformats)
        throw std::runtime_error(path + ": the " + output->format_name() +
                                 " writer did not keep the channels' data types");
      data = OIIO::TypeUnknown;
    }
    if (!output->write_image(data, parts[p].pixels)) fail(output->geterror());
    if (!proxy.failure().empty()) fail("");
  }
  if (!output->close()) fail(output->geterror());
  if (const std::string pending = output->geterror(); !pending.empty()) fail(pending);
  if (!proxy.failure().empty()) fail("");
  check_written_parts(path, output->format_name(), name, parts.size());
  file.finish();
}

// Metadata that describes how the input file was coded, not the picture, stays behind when the
// picture moves to another format or another coding. Only the full-resolution level is written,
// so what would make a writer lay out MIP levels stays behind too.
bool keep_attribute(const std::string& name, const std::string& in_format,
                    const std::string& out_format, bool coding_changes) {
  if (name.rfind("oiio:", 0) == 0) return false;
  if (name == "textureformat" || name == "openexr:levelmode" || name == "openexr:roundingmode")
    return false;
  if (in_format != out_format) {
    if (name.rfind(in_format + ":", 0) == 0) return false;
    if (name == "compression" || name == "Compression") return false;
  }
  if (coding_changes && name == "ICCProfile") return false;
  return true;
}

// What goes into one output channel: an input channel as it was, or a slot of the float RGBA
// result.
struct OutChannel {
  std::string name;
  int input = -1;
  int slot = -1;
  OIIO::TypeDesc type;
};

// Formats of one data type per image (TIFF, PNG) take one type for all the channels: the widest
// of the input's, or the format's own. Answers the channels that the format would hold in their
// own type and that take another, "object_id: uint written as float", as nobody expects ids or
// codes to change.
std::vector<std::string> give_one_type(std::vector<OutChannel>& channels,
                                       const std::vector<OIIO::TypeDesc>& input_types,
                                       const FormatTraits& traits, bool from_file,
                                       const WriteOptions& options) {
  const OIIO::TypeDesc one = output_type(traits, widest(input_types), from_file, options);
  std::vector<std::string> changed;
  for (OutChannel& channel : channels) {
    if (channel.type != one)
      changed.push_back(channel.name + ": " + channel.type.c_str() + " written as " + one.c_str());
    channel.type = one;
  }
  return changed;
}

std::string one_type_note(const std::string& path, const FormatTraits& traits,
                          const std::string& where, const std::vector<std::string>& changed) {
  return path + ": the " + traits.name + " format holds one data type per image; " + where +
         joined(changed);
}

// The description of a part as written: windows as far as the format holds them, the channels
// named and typed, the metadata that still applies.
OIIO::ImageSpec output_header(const OIIO::ImageSpec& in, const std::vector<OutChannel>& channels,
                              const FormatTraits& traits, const std::string& in_format,
                              bool coding_changes, const WriteOptions& options) {
  OIIO::ImageSpec out(in.width, in.height, static_cast<int>(channels.size()), channels[0].type);
  out.channelnames.clear();
  for (const OutChannel& channel : channels) {
    out.channelnames.push_back(channel.name);
    out.channelformats.push_back(channel.type);
  }
  if (!traits.channel_types ||
      std::all_of(channels.begin(), channels.end(),
                  [&](const OutChannel& c) { return c.type == channels[0].type; }))
    out.channelformats.clear();
  const bool negative = in.x < 0 || in.y < 0;
  if (traits.origin && (traits.negative_origin || !negative)) {
    out.x = in.x;
    out.y = in.y;
  }
  out.full_x = out.x;
  out.full_y = out.y;
  out.full_width = out.width;
  out.full_height = out.height;
  if (traits.display_window) {
    const OIIO::ROI frame = display_window(in);
    out.full_x = frame.xbegin;
    out.full_y = frame.ybegin;
    out.full_width = frame.width();
    out.full_height = frame.height();
  }
  if (traits.tiles && in.tile_width > 0 && in.tile_height > 0) {
    out.tile_width = in.tile_width;
    out.tile_height = in.tile_height;
  }
  for (const OIIO::ParamValue& attribute : in.extra_attribs) {
    if (keep_attribute(attribute.name().string(), in_format, traits.name, coding_changes))
      out.extra_attribs.push_back(attribute);
  }
  if (!options.compression.empty()) {
    out.erase_attribute("compression");  // and "Compression": names compare without case
    out.attribute("compression", options.compression);
  }
  return out;
}

// The pixels of a part that the pass did not touch, in the output's channel types: the input's
// own bytes when nothing changes.
void fill_untouched(OutputPart& out, const ImagePart& in, const std::vector<OutChannel>& channels) {
  const OIIO::ImageSpec& header = in.header;
  bool same = static_cast<int>(channels.size()) == header.nchannels;
  for (std::size_t k = 0; same && k < channels.size(); ++k)
    same = channels[k].input == static_cast<int>(k) &&
           channels[k].type == header.channelformat(static_cast<int>(k));
  if (same) {
    out.pixels = in.pixels.data();
    return;
  }
  out.owned.resize(static_cast<std::size_t>(out.header.image_bytes(true)));
  out.pixels = out.owned.data();
  const auto in_offsets = channel_offsets(header);
  const auto out_offsets = channel_offsets(out.header);
  const auto in_pixel = static_cast<OIIO::stride_t>(header.pixel_bytes(true));
  const auto out_pixel = static_cast<OIIO::stride_t>(out.header.pixel_bytes(true));
  for (std::size_t k = 0; k < channels.size(); ++k) {
    const int c = channels[k].input;
    if (c < 0) continue;
    convert_plane(Plane{in.pixels.data() + in_offsets[static_cast<std::size_t>(c)],
                        header.channelformat(c), in_pixel, in_pixel * header.width},
                  out.owned.data() + out_offsets[k], channels[k].type, out_pixel,
                  out_pixel * header.width, header.width, header.height);
  }
}

// An image made in memory, as if it had been read from a float file of one part: R, G, B, the
// alpha if it has one, then its extra channels.
std::shared_ptr<const ImageSource> memory_source(const ImageFile& image) {
  auto source = std::make_shared<ImageSource>();
  source->format_name = image.format_name;
  ImagePart part;
  const int extras = static_cast<int>(image.extra_names.size());
  const int base = image.has_alpha ? 4 : 3;
  part.header = OIIO::ImageSpec(image.width, image.height, base + extras, OIIO::TypeDesc::FLOAT);
  part.header.channelnames = {"R", "G", "B"};
  if (image.has_alpha) part.header.channelnames.push_back("A");
  part.header.channelnames.insert(part.header.channelnames.end(), image.extra_names.begin(),
                                  image.extra_names.end());
  part.header.alpha_channel = image.has_alpha ? 3 : -1;
  part.header.extra_attribs = image.header.extra_attribs;
  part.pixels.assign(static_cast<std::size_t>(part.header.image_bytes(true)), 0);
  const auto pixel = static_cast<OIIO::stride_t>(part.header.pixel_bytes(true));
  for (int e = 0; e < extras; ++e) {
    const auto step = static_cast<OIIO::stride_t>(extras * sizeof(float));
    convert_plane(Plane{image.extra.data() + e, OIIO::TypeDesc::FLOAT, step, step * image.width},
                  part.pixels.data() + static_cast<std::size_t>(base + e) * sizeof(float),
                  OIIO::TypeDesc::FLOAT, pixel, pixel * image.width, image.width, image.height);
  }
  source->parts.push_back(std::move(part));
  source->layer = LayerChannels{"", {0, 1, 2}, image.has_alpha ? 3 : -1};
  source->premultiplied = true;
  return source;
}

// How a layer's colour and alpha are stored in the output.
struct LayerCoding {
  bool integer = false;        // the colour is written in 8 or 16 bits
  bool integer_alpha = false;  // so is the alpha
  bool straight = false;       // the colour is written divided by alpha
};

// Codes a layer's float RGBA (linear, premultiplied) in place as the output stores it: divided
// by alpha for straight formats; a grey layer as the luminance, in the first channel; sRGB codes
// for 8- and 16-bit colour (or clamped codes, when the values are display codes already).
void encode_layer(OIIO::ImageBuf& result, bool grey, const LayerCoding& coding,
                  bool display_referred) {
  const OIIO::ROI data = result.roi();
  if (coding.straight) OIIO::ImageBufAlgo::unpremult(result, result);
  if (grey) {
    // Equal channels are the grey itself, bit for bit: the weighted sum of three equal values
    // can miss it by a unit in the last place (0.7 gives 0.69999993).
    auto* pixel = static_cast<float*>(result.localpixels());
    for (OIIO::imagesize_t i = 0; i < result.spec().image_pixels(); ++i, pixel += 4) {
      const float r = pixel[0], g = pixel[1], b = pixel[2];
      pixel[0] = r == g && g == b ? r : 0.2126f * r + 0.7152f * g + 0.0722f * b;
    }
  }
  if (coding.integer) {
    for (int slot = 0; slot < (grey ? 1 : 3); ++slot)
      for_each_value(result, data, slot, display_referred ? clamp_code : srgb_code);
  }
  if (coding.integer_alpha) for_each_value(result, data, 3, clamp_code);
}

// Rows of the layer coded at a time: a strip of float RGBA stays in the core's cache from its
// coding to its conversion into the output's types.
constexpr std::size_t CODED_STRIP_BYTES = std::size_t{1} << 20;

// Codes a part's data window a strip of rows at a time and puts each strip into the output
// channels that carry one of its slots, in their types: code(strip) fills the float RGBA buffer
// over the strip's rows as the output stores it. Every step works pixel by pixel, so a strip
// comes out as it would as part of the whole, without a float copy of the whole part.
template <class Code>
void write_coded(OutputPart& out, const OIIO::ROI& data, bool alpha,
                 const std::vector<OutChannel>& channels, bool grey, const Code& code) {
  const OIIO::ImageSpec& header = out.header;
  const auto offsets = channel_offsets(header);
  const auto pixel = static_cast<OIIO::stride_t>(header.pixel_bytes(true));
  const OIIO::stride_t row = pixel * header.width;
  const auto step = static_cast<OIIO::stride_t>(4 * sizeof(float));
  const std::size_t row_floats = static_cast<std::size_t>(data.width()) * 4;
  const int rows_per_strip =
      static_cast<int>(std::clamp<std::size_t>(CODED_STRIP_BYTES / (row_floats * sizeof(float)), 1,
                                               static_cast<std::size_t>(data.height())));
  std::vector<float> coded(row_floats * static_cast<std::size_t>(rows_per_strip));
  for (int y = data.ybegin; y < data.yend; y += rows_per_strip) {
    OIIO::ROI strip = data;
    strip.ybegin = y;
    strip.yend = std::min(data.yend, y + rows_per_strip);
    std::fill(coded.begin(), coded.end(), 0.0f);
    OIIO::ImageBuf buffer = rgba_buffer(strip, alpha, coded.data());
    code(buffer);
    unsigned char* first = out.owned.data() + (y - data.ybegin) * row;
    for (std::size_t k = 0; k < channels.size(); ++k) {
      const OutChannel& channel = channels[k];
      if (channel.slot < 0) continue;
      const int slot = grey && channel.slot < 3 ? 0 : channel.slot;
      convert_plane(Plane{coded.data() + slot, OIIO::TypeDesc::FLOAT, step, step * data.width()},
                    first + offsets[k], channel.type, pixel, row, data.width(), strip.height());
    }
  }
}

// How the part the image came from goes out: which channels carry the result and which the
// input's own values, in what types, and what the format cannot hold.
struct LayerPlan {
  std::vector<OutChannel> channels;
  std::vector<std::string> notes;
  LayerCoding coding;
  int alpha = -1;  // output channel of the alpha, or -1
  int z = -1;      // output channel of the depth, or -1
};

LayerPlan plan_layer(const std::string& path, const FormatTraits& traits, const ImageSource& source,
                     bool from_file, const WriteOptions& options) {
  const OIIO::ImageSpec& header = source.parts[static_cast<std::size_t>(source.part)].header;
  const LayerChannels& layer = source.layer;
  const auto type_of = [&](int c) {
    return output_type(traits, header.channelformat(c), from_file, options);
  };
  const auto slot_of = [&](int c) {
    for (std::size_t s = 0; s < layer.colour.size(); ++s)
      if (layer.colour[s] == c) return static_cast<int>(s);
    return c == layer.alpha ? 3 : -1;
  };
  LayerPlan plan;
  std::vector<OutChannel>& channels = plan.channels;
  const bool alpha = layer.alpha >= 0 && traits.alpha;
  if (layer.alpha >= 0 && !alpha)
    plan.notes.push_back(path + ": the " + traits.name + " format holds no alpha; alpha left out");
  if (traits.names) {
    // The input's layout as it was.
    for (int c = 0; c < header.nchannels; ++c) {
      const int slot = slot_of(c);
      channels.push_back(
          {header.channelnames[static_cast<std::size_t>(c)], slot < 0 ? c : -1, slot, type_of(c)});
    }
  } else {
    // Without names, position says what a channel is: the layer first, then the others.
    const OIIO::TypeDesc colour = type_of(layer.colour[0]);
    if (layer.grey() && !traits.rgb_only) {
      channels.push_back({"Y", -1, 0, colour});
    } else {
      for (int s = 0; s < 3; ++s) channels.push_back({std::string(1, "RGB"[s]), -1, s, colour});
    }
    if (alpha) channels.push_back({"A", -1, 3, type_of(layer.alpha)});
    std::vector<std::string> left_out;
    for (int c = 0; c < header.nchannels; ++c) {
      if (slot_of(c) >= 0) continue;
      const std::string& name = header.channelnames[static_cast<std::size_t>(c)];
      if (traits.many_channels)
        channels.push_back({name, c, -1, type_of(c)});
      else
        left_out.push_back(name);
    }
    if (!left_out.empty())
      plan.notes.push_back(path + ": the " + traits.name + " format holds no other channels; " +
                           std::to_string(left_out.size()) + " left out: " + joined(left_out));
  }
  if (!traits.channel_types) {
    std::vector<OIIO::TypeDesc> types;
    for (const OutChannel& channel : channels) {
      const int c = channel.input >= 0  ? channel.input
                    : channel.slot == 3 ? layer.alpha
                                        : layer.colour[0];
      types.push_back(header.channelformat(c));
    }
    const std::vector<std::string> changed =
        give_one_type(channels, types, traits, from_file, options);
    if (!changed.empty()) plan.notes.push_back(one_type_note(path, traits, "", changed));
  }
  for (std::size_t k = 0; k < channels.size(); ++k) {
    if (channels[k].slot == 0) plan.coding.integer = !is_float_type(channels[k].type);
    if (channels[k].slot == 3) {
      plan.alpha = static_cast<int>(k);
      plan.coding.integer_alpha = !is_float_type(channels[k].type);
    }
    if (channels[k].input >= 0 && channels[k].input == header.z_channel)
      plan.z = static_cast<int>(k);
  }
  plan.coding.straight =
      alpha && (traits.straight_alpha || (traits.tiff_alpha && !source.premultiplied));
  return plan;
}

// The pass's result over the part's data window, coded as the output stores it, into the output
// channels that carry it: the pass's frame where the two overlap, the file's own pixels (decoded
// the same way) where the data window reaches beyond the frame.
void write_result(OutputPart& out, const ImageFile& image, const ImageSource& source,
                  const LayerPlan& plan, const WriteOptions& options) {
  const ImagePart& part = source.parts[static_cast<std::size_t>(source.part)];
  const LayerChannels& layer = source.layer;
  const OIIO::ROI frame = display_window(part.header);
  const OIIO::ROI data = data_window(part.header);
  // Only read from: ImageBuf has no constructor for constant memory.
  const OIIO::ImageBuf pass =
      rgba_buffer(frame, layer.alpha >= 0, const_cast<float*>(image.rgba.data()));
  write_coded(out, data, layer.alpha >= 0, plan.channels, layer.grey(), [&](OIIO::ImageBuf& strip) {
    const OIIO::ROI rows = strip.roi();
    if (data == frame) {
      const auto row_floats = static_cast<std::size_t>(frame.width()) * 4;
      const auto first = image.rgba.begin() +
                         static_cast<std::ptrdiff_t>((rows.ybegin - frame.ybegin) * row_floats);
      std::copy(first, first + static_cast<std::ptrdiff_t>(rows.height() * row_floats),
                static_cast<float*>(strip.localpixels()));
    } else {
      decode_layer(part.header, part.pixels.data(), layer, !source.premultiplied, strip);
      OIIO::ROI common = OIIO::roi_intersection(rows, frame);
      if (common.defined() && common.width() > 0 && common.height() > 0) {
        common.chbegin = 0;
        common.chend = 4;
        OIIO::ImageBufAlgo::copy(strip, pass, OIIO::TypeUnknown, common);
      }
    }
    encode_layer(strip, layer.grey(), plan.coding, options.display_referred);
  });
}

OutputPart layer_part(const ImageFile& image, const ImageSource& source, const FormatTraits& traits,
                      const LayerPlan& plan, bool from_file, const WriteOptions& options) {
  const ImagePart& part = source.parts[static_cast<std::size_t>(source.part)];
  const OIIO::TypeDesc colour_in = part.header.channelformat(source.layer.colour[0]);
  const bool coding_changes = !from_file || is_float_type(colour_in) == plan.coding.integer;
  OutputPart out;
  out.header = output_header(part.header, plan.channels, traits, source.format_name, coding_changes,
                             options);
  out.header.alpha_channel = plan.alpha;
  out.header.z_channel = plan.z;
  if (!options.display_referred)
    out.header.attribute("oiio:ColorSpace", plan.coding.integer ? "sRGB" : "Linear");
  if (plan.coding.straight) out.header.attribute("oiio:UnassociatedAlpha", 1);
  fill_untouched(out, part, plan.channels);  // converts: the layer's channels have no input
  write_result(out, image, source, plan, options);
  return out;
}

// A colour layer of a part the pass did not see, and how its coding changes on the way out.
// Colour that is straight in both files stays so: it is neither multiplied by alpha nor divided.
struct OtherLayer {
  LayerChannels layer;
  bool premultiply = false;  // straight in the input, premultiplied in the output
  LayerCoding coding;        // straight: premultiplied in the input, straight in the output
};

// The colour layers of a part whose coding the output changes: from sRGB codes to linear float
// or back, from straight colour to premultiplied or back.
std::vector<OtherLayer> recoded_layers(const OIIO::ImageSpec& header,
                                       const std::vector<OutChannel>& channels, bool straight_in,
                                       bool straight_out) {
  std::vector<OtherLayer> recoded;
  const auto integer = [&](int c) {
    return !is_float_type(channels[static_cast<std::size_t>(c)].type);
  };
  for (const LayerListing& listing : list_layers(header)) {
    const std::optional<LayerChannels> layer = find_layer(header, listing.name);
    if (!layer) continue;
    const bool alpha = layer->alpha >= 0;
    OtherLayer other{*layer, alpha && straight_in && !straight_out, {}};
    other.coding.integer = integer(layer->colour[0]);
    other.coding.integer_alpha = alpha && integer(layer->alpha);
    other.coding.straight = alpha && !straight_in && straight_out;
    const bool was_integer = !is_float_type(header.channelformat(layer->colour[0]));
    if (other.coding.integer != was_integer || other.premultiply || other.coding.straight)
      recoded.push_back(other);
  }
  return recoded;
}

// Decodes each layer as the processed part's layer is decoded, and codes it as the output
// stores it.
void recode(OutputPart& out, const ImagePart& in, const std::vector<OutChannel>& kept,
            const std::vector<OtherLayer>& layers, bool display_referred) {
  if (layers.empty()) return;
  if (out.owned.empty()) {  // it shared the input's bytes
    out.owned.assign(in.pixels.begin(), in.pixels.end());
    out.pixels = out.owned.data();
  }
  const OIIO::ROI data = data_window(in.header);
  for (const OtherLayer& other : layers) {
    const LayerChannels& layer = other.layer;
    std::vector<OutChannel> slots = kept;
    for (OutChannel& channel : slots) channel.slot = -1;
    for (std::size_t s = 0; s < layer.colour.size(); ++s)
      slots[static_cast<std::size_t>(layer.colour[s])].slot = static_cast<int>(s);
    if (layer.alpha >= 0) slots[static_cast<std::size_t>(layer.alpha)].slot = 3;
    write_coded(out, data, layer.alpha >= 0, slots, layer.grey(), [&](OIIO::ImageBuf& strip) {
      decode_layer(in.header, in.pixels.data(), layer, other.premultiply, strip);
      encode_layer(strip, layer.grey(), other.coding, display_referred);
    });
  }
}

// A part the pass did not see: every channel under its name, bit for bit unless the format or
// -d asks for another type. Its colour layers are then coded as the processed part's would be:
// sRGB codes become linear float and back, straight colour is premultiplied for formats that
// store premultiplied colour.
OutputPart other_part(const std::string& path, const ImagePart& in, int index,
                      const std::string& in_format, const FormatTraits& traits, bool from_file,
                      const WriteOptions& options, std::vector<std::string>& notes) {
  const OIIO::ImageSpec& header = in.header;
  std::vector<OutChannel> kept;
  std::vector<OIIO::TypeDesc> types;
  for (int c = 0; c < header.nchannels; ++c) {
    kept.push_back({header.channelnames[static_cast<std::size_t>(c)], c, -1,
                    output_type(traits, header.channelformat(c), from_file, options)});
    types.push_back(header.channelformat(c));
  }
  if (!traits.channel_types) {
    const std::vector<std::string> changed = give_one_type(kept, types, traits, from_file, options);
    if (!changed.empty())
      notes.push_back(
          one_type_note(path, traits, "in part " + std::to_string(index) + ", ", changed));
  }
  const bool straight_in = header.get_int_attribute("oiio:UnassociatedAlpha", 0) != 0;
  const bool straight_out = traits.straight_alpha || (traits.tiff_alpha && straight_in);
  const std::vector<OtherLayer> layers = recoded_layers(header, kept, straight_in, straight_out);
  const auto new_coding = std::find_if(layers.begin(), layers.end(), [&](const OtherLayer& l) {
    return l.coding.integer == is_float_type(header.channelformat(l.layer.colour[0]));
  });
  OutputPart out;
  out.header = output_header(header, kept, traits, in_format, new_coding != layers.end(), options);
  out.header.alpha_channel = header.alpha_channel;
  out.header.z_channel = header.z_channel;
  if (new_coding != layers.end() && !options.display_referred)
    out.header.attribute("oiio:ColorSpace", new_coding->coding.integer ? "sRGB" : "Linear");
  if (straight_out) out.header.attribute("oiio:UnassociatedAlpha", 1);
  fill_untouched(out, in, kept);
  recode(out, in, kept, layers, options.display_referred);
  return out;
}

std::string window_text(const OIIO::ROI& roi) {
  const auto offset = [](int v) { return (v < 0 ? "-" : "+") + std::to_string(std::abs(v)); };
  return std::to_string(roi.width()) + "x" + std::to_string(roi.height()) + offset(roi.xbegin) +
         offset(roi.ybegin);
}

std::string number_text(float value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", static_cast<double>(value));
  return text;
}

// A format whose parts share one display window and pixel aspect (OpenEXR) cannot take pages of
// different sizes as they are. The other parts take the processed part's; their data windows,
// and so their pixels, stay as they were. Answers the note, or empty.
std::string share_frame(const std::string& path, const FormatTraits& traits,
                        std::vector<OutputPart>& parts, int processed) {
  const OIIO::ImageSpec& chosen = parts[static_cast<std::size_t>(processed)].header;
  const OIIO::ROI frame = display_window(chosen);
  const float aspect = chosen.get_float_attribute("PixelAspectRatio", 1.0f);
  std::vector<std::string> moved;
  bool aspects = false;
  for (std::size_t p = 0; p < parts.size(); ++p) {
    OIIO::ImageSpec& header = parts[p].header;
    const OIIO::ROI own = display_window(header);
    const float own_aspect = header.get_float_attribute("PixelAspectRatio", 1.0f);
    if (own == frame && own_aspect == aspect) continue;
    header.full_x = frame.xbegin;
    header.full_y = frame.ybegin;
    header.full_width = frame.width();
    header.full_height = frame.height();
    header.attribute("PixelAspectRatio", aspect);
    aspects = aspects || own_aspect != aspect;
    moved.push_back("part " + std::to_string(p) + " (" + window_text(own) +
                    (own_aspect == aspect ? "" : ", pixel aspect " + number_text(own_aspect)) +
                    ")");
  }
  if (moved.empty()) return {};
  return path + ": the " + traits.name + " format holds one display window for all parts; " +
         joined(moved) + " written in the " + window_text(frame) + " window" +
         (aspects ? " and pixel aspect " + number_text(aspect) : "") + " of part " +
         std::to_string(processed) + ", pixels unchanged";
}

}  // namespace

float srgb_to_linear(float code) {
  if (code <= 0.04045f) return code / 12.92f;
  return std::pow((code + 0.055f) / 1.055f, 2.4f);
}

float linear_to_srgb(float value) {
  if (value <= 0.0031308f) return value * 12.92f;
  return 1.055f * std::pow(value, 1.0f / 2.4f) - 0.055f;
}

ImageFile make_image(int32_t width, int32_t height) {
  ImageFile image;
  image.width = width;
  image.height = height;
  image.rgba.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4, 0.0f);
  for (std::size_t i = 3; i < image.rgba.size(); i += 4) image.rgba[i] = 1.0f;
  image.header = OIIO::ImageSpec(width, height, 4, OIIO::TypeDesc::FLOAT);
  return image;
}

namespace {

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
ImageFile read_pixels(OIIO::ImageInput& input, const std::string& path,
                      const std::vector<OIIO::ImageSpec>& headers, const std::vector<int>& levels,
                      const LayerChoice& choice) {
  auto source = std::make_shared<ImageSource>();
  source->format_name = input.format_name();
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
      read_into_image(input, path, header, p, choice.layer, !source->premultiplied, image);
      source->parts.push_back(std::move(part));
    } else {
      source->parts.push_back(read_part(input, path, headers[static_cast<std::size_t>(p)], p));
    }
    source->parts.back().mip_levels = levels[static_cast<std::size_t>(p)];
  }
  input.close();
  check_pending_error(input, path);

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

uint64_t physical_memory() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page_size = ::sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page_size <= 0) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(pages) * static_cast<uint64_t>(page_size);
}

uint64_t processing_bytes(int64_t width, int64_t height) {
  if (width <= 0 || height <= 0) return 0;
  return saturated_product(
      saturated_product(static_cast<uint64_t>(width), static_cast<uint64_t>(height)), 16 + 32 + 16);
}

uint64_t declared_bytes(const std::vector<OIIO::ImageSpec>& parts, int part) {
  const OIIO::ROI frame = display_window(parts[static_cast<std::size_t>(part)]);
  uint64_t need = processing_bytes(frame.width(), frame.height());
  // image_bytes is the largest value already where its product does not fit.
  for (const OIIO::ImageSpec& header : parts) need = saturated_sum(need, header.image_bytes(true));
  return need;
}

void check_declared_size(const std::string& path, const std::vector<OIIO::ImageSpec>& parts,
                         int part, uint64_t limit) {
  const bool machine = limit == 0;
  if (machine) limit = physical_memory();
  // No buffer holds more than this, whatever the limit says.
  const auto addressable = static_cast<uint64_t>(std::numeric_limits<std::ptrdiff_t>::max());
  const uint64_t need = declared_bytes(parts, part);
  if (need <= limit && need <= addressable) return;
  const OIIO::ImageSpec& worked = parts[static_cast<std::size_t>(part)];
  const OIIO::ROI frame = display_window(worked);
  std::string declared = std::to_string(worked.width) + "x" + std::to_string(worked.height) +
                         " pixels of " + std::to_string(worked.nchannels) + " channels";
  if (frame != data_window(worked))
    declared +=
        " in a " + std::to_string(frame.width()) + "x" + std::to_string(frame.height()) + " frame";
  const std::string needs = need == std::numeric_limits<uint64_t>::max()
                                ? "over " + byte_text(need)
                                : "about " + byte_text(need);
  const std::string than = need > limit
                               ? machine ? "the " + byte_text(limit) + " of memory this machine has"
                                         : "the memory limit of " + byte_text(limit)
                               : std::string("a process can address");
  throw std::runtime_error(path + ": declares " + declared + ", which need " + needs +
                           " to process, more than " + than);
}

void check_pending_error(OIIO::ImageInput& input, const std::string& path) {
  const std::string pending = input.geterror();
  if (!pending.empty())
    throw std::runtime_error(path + ": damaged or cut short: " + first_line(pending));
}

std::unique_ptr<OIIO::ImageInput> open_image_input(const std::string& path) {
  check_regular_readable(path, "an image");
  check_openexr_headers(path);
  // Colour is read as the file stores it; the reader premultiplies straight colour itself, after
  // the sRGB decoding that must come first.
  OIIO::ImageSpec config;
  config.attribute("oiio:UnassociatedAlpha", 1);
  auto input = OIIO::ImageInput::open(path, &config);
  if (!input)
    throw std::runtime_error(
        path + ": cannot read the image: " + one_line(OIIO::geterror(), UNKNOWN_REASON));
  return input;
}

ImageFile read_image_file(const std::string& path, const ReadOptions& options) {
  check_regular_readable(path, "an image");
  // libpng prints its own line beside the error it hands on; the host's refusal says it all.
  // Only a PNG's reading is diverted: meanwhile the whole process's stderr waits, and a sequence
  // reads its next frame while the progress line is being drawn.
  std::optional<LibraryMessages> quiet;
  if (has_png_signature(path)) quiet.emplace();
  auto input = open_image_input(path);
  std::vector<int> levels;
  const std::vector<OIIO::ImageSpec> headers = part_headers(*input, levels);
  const LayerChoice choice = choose_layer(headers, options.part, options.layer, path);
  for (int p = 0; p < static_cast<int>(headers.size()); ++p)
    check_part(path, headers[static_cast<std::size_t>(p)], part_or_image(headers, p));
  check_declared_size(path, headers, choice.part, options.memory_limit);

  try {
    return read_pixels(*input, path, headers, levels, choice);
  } catch (const std::bad_alloc&) {
    // Memory the machine has but this process may not take (ulimit -v), or taken by others.
    throw std::runtime_error(path + ": not enough memory to read it (the work on it needs about " +
                             byte_text(declared_bytes(headers, choice.part)) + ")");
  }
}

OIIO::TypeDesc parse_data_type(const std::string& name) {
  for (const auto type : {OIIO::TypeDesc::UINT8, OIIO::TypeDesc::UINT16, OIIO::TypeDesc::HALF,
                          OIIO::TypeDesc::FLOAT}) {
    if (name == OIIO::TypeDesc(type).c_str()) return type;
  }
  throw std::runtime_error("unknown data type \"" + name + "\" (uint8, uint16, half or float)");
}

void check_writable_image_path(const std::string& path, const WriteOptions& options) {
  check_replaceable(path);
  const fs::path target(path);
  auto output = OIIO::ImageOutput::create(path);
  if (!output) {
    OIIO::geterror();  // drop the pending message; ours names the extension
    throw std::runtime_error(path + ": cannot write images of this kind (extension \"" +
                             target.extension().string() + "\")");
  }
  const FormatTraits traits = traits_of(*output);
  if (options.data_type != OIIO::TypeUnknown && !traits.types.empty() &&
      !holds(traits, options.data_type)) {
    std::vector<std::string> choices;
    for (const auto type : {OIIO::TypeDesc::UINT8, OIIO::TypeDesc::UINT16, OIIO::TypeDesc::HALF,
                            OIIO::TypeDesc::FLOAT})
      if (holds(traits, type)) choices.push_back(OIIO::TypeDesc(type).c_str());
    throw std::runtime_error(path + ": the " + traits.name + " format holds no " +
                             options.data_type.c_str() + " channels (-d " + either(choices) + ")");
  }
  if (!options.compression.empty()) check_compression(path, traits.name, options.compression);
}

bool writes_float(const std::string& path) {
  check_writable_image_path(path);
  auto output = OIIO::ImageOutput::create(path);
  return is_float_type(output_type(traits_of(*output), OIIO::TypeDesc::FLOAT, false, {}));
}

void check_written_parts(const std::string& path, const std::string& format,
                         const std::string& written, std::size_t count) {
  if (count < 2) return;
  std::size_t kept = 0;
  if (auto input = OIIO::ImageInput::open(written)) {
    while (input->seek_subimage(static_cast<int>(kept), 0)) ++kept;
    (void)input->geterror();  // the seek past the last part is no error
  } else {
    (void)OIIO::geterror();
    throw std::runtime_error(path + ": the " + format +
                             " writer made a file that cannot be read back to count its parts");
  }
  if (kept != count)
    throw std::runtime_error(path + ": the " + format + " writer kept " + std::to_string(kept) +
                             " of " + std::to_string(count) + " parts");
}

namespace {

// spent, when given, holds the image's pixels, which nothing needs once they are coded for the
// file: they are let go before the file is written.
std::unique_ptr<AtomicFile> stage_image(const std::string& path, const ImageFile& image,
                                        const WriteOptions& options,
                                        std::vector<std::string>& notes,
                                        std::vector<float>* spent) {
  check_writable_image_path(path, options);
  auto output = OIIO::ImageOutput::create(path);
  const FormatTraits traits = traits_of(*output);
  const bool from_file = image.source != nullptr;
  const std::shared_ptr<const ImageSource> source = from_file ? image.source : memory_source(image);
  const ImagePart& part = source->parts[static_cast<std::size_t>(source->part)];
  const OIIO::ROI frame = display_window(part.header);
  const OIIO::ROI data = data_window(part.header);
  if (frame.width() != image.width || frame.height() != image.height ||
      image.rgba.size() != static_cast<std::size_t>(frame.npixels()) * 4)
    throw std::runtime_error(path + ": the image is " + std::to_string(image.width) + "x" +
                             std::to_string(image.height) + ", not the " + window_text(frame) +
                             " frame of the file it came from");

  LayerPlan plan = plan_layer(path, traits, *source, from_file, options);
  notes.insert(notes.end(), plan.notes.begin(), plan.notes.end());
  std::vector<OutputPart> parts;
  std::vector<std::string> other_parts;
  for (std::size_t p = 0; p < source->parts.size(); ++p) {
    const ImagePart& in = source->parts[p];
    if (in.mip_levels > 1)
      notes.push_back(path + ": " + std::to_string(in.mip_levels - 1) + " smaller MIP levels of " +
                      (source->parts.size() > 1 ? "part " + std::to_string(p) : "the image") +
                      " left out");
    if (static_cast<int>(p) == source->part) {
      parts.push_back(layer_part(image, *source, traits, plan, from_file, options));
    } else if (traits.parts) {
      parts.push_back(other_part(path, in, static_cast<int>(p), source->format_name, traits,
                                 from_file, options, notes));
    } else {
      const std::string name = part_name(in.header);
      other_parts.push_back("part " + std::to_string(p) +
                            (name.empty() ? "" : " \"" + name + "\""));
    }
  }
  if (spent) std::vector<float>().swap(*spent);
  if (!other_parts.empty())
    notes.push_back(path + ": the " + traits.name + " format holds one image; left out " +
                    joined(other_parts));
  if (traits.one_frame && parts.size() > 1)
    if (std::string note = share_frame(path, traits, parts, source->part); !note.empty())
      notes.push_back(std::move(note));
  if (data != frame && !traits.display_window)
    notes.push_back(path + ": the " + traits.name + " format holds no display window; wrote the " +
                    window_text(data) + " data window of the " + window_text(frame) + " frame");

  // This TIFF writer fails on every Exif directory (the data never lands in the file) and leaves
  // a pending error that would refuse a good file.
  if (traits.name == "tiff")
    for (OutputPart& part : parts) part.header.attribute("tiff:write_exif", 0);

  auto file = std::make_unique<AtomicFile>(path);
  write_output(path, output, parts, *file);
  return file;
}

}  // namespace

namespace {

std::unique_ptr<AtomicFile> stage_within_memory(const std::string& path, const ImageFile& image,
                                                const WriteOptions& options,
                                                std::vector<std::string>& notes,
                                                std::vector<float>* spent) {
  try {
    return stage_image(path, image, options, notes, spent);
  } catch (const std::bad_alloc&) {
    throw std::runtime_error(path + ": not enough memory to write the image");
  }
}

}  // namespace

std::unique_ptr<AtomicFile> stage_image_file(const std::string& path, const ImageFile& image,
                                             const WriteOptions& options,
                                             std::vector<std::string>& notes) {
  return stage_within_memory(path, image, options, notes, nullptr);
}

std::unique_ptr<AtomicFile> stage_image_file(const std::string& path, ImageFile&& image,
                                             const WriteOptions& options,
                                             std::vector<std::string>& notes) {
  return stage_within_memory(path, image, options, notes, &image.rgba);
}

std::vector<std::string> write_image_file(const std::string& path, const ImageFile& image,
                                          const WriteOptions& options) {
  std::vector<std::string> notes;
  stage_image_file(path, image, options, notes)->commit();
  return notes;
}

std::vector<std::string> write_image_file(const std::string& path, ImageFile&& image,
                                          const WriteOptions& options) {
  std::vector<std::string> notes;
  stage_image_file(path, std::move(image), options, notes)->commit();
  return notes;
}

}  // namespace zeb::host
