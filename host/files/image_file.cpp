#include "host/files/image_file.hpp"

#include <OpenImageIO/filesystem.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <memory>
#include <stdexcept>

#include "host/files/atomic_file.hpp"
#include "host/files/file_checks.hpp"
#include "host/files/library_messages.hpp"

namespace zeb::host {
namespace fs = std::filesystem;
namespace {

// OpenImageIO's messages may span lines; the host reports one line per problem.
std::string one_line(std::string text) {
  std::replace(text.begin(), text.end(), '\n', ' ');
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text.empty() ? std::string("unknown reason") : text;
}

// A reader's complaint about damaged data repeats itself line after line, one per strip; the
// first says what went wrong.
std::string first_line(const std::string& text) {
  const std::size_t end = text.find('\n');
  return one_line(end == std::string::npos ? text : text.substr(0, end));
}

bool is_float_type(OIIO::TypeDesc type) {
  return type.basetype == OIIO::TypeDesc::HALF || type.basetype == OIIO::TypeDesc::FLOAT ||
         type.basetype == OIIO::TypeDesc::DOUBLE;
}

int channel_named(const OIIO::ImageSpec& header, const char* name) {
  for (int c = 0; c < header.nchannels; ++c) {
    if (c < static_cast<int>(header.channelnames.size()) && header.channelnames[c] == name)
      return c;
  }
  return -1;
}

// The pixel type written for a format: float formats keep the input's precision, integer formats
// keep its depth, and an image without a file behind it is written as float or 8-bit.
OIIO::TypeDesc output_type(const std::string& format, const ImageFile& image) {
  const OIIO::TypeDesc in = image.header.format;
  const bool from_file = !image.format_name.empty();
  if (format == "openexr")
    return from_file && in.basetype == OIIO::TypeDesc::HALF ? OIIO::TypeDesc::HALF
                                                            : OIIO::TypeDesc::FLOAT;
  if (format == "hdr") return OIIO::TypeDesc::FLOAT;
  if (format == "png")
    return from_file && in.basetype == OIIO::TypeDesc::UINT16 ? OIIO::TypeDesc::UINT16
                                                              : OIIO::TypeDesc::UINT8;
  if (format == "jpeg") return OIIO::TypeDesc::UINT8;
  if (format == "tiff") {
    if (!from_file) return OIIO::TypeDesc::FLOAT;
    if (in.basetype == OIIO::TypeDesc::DOUBLE) return OIIO::TypeDesc::FLOAT;
    if (is_float_type(in) || in.basetype == OIIO::TypeDesc::UINT16) return in;
    return OIIO::TypeDesc::UINT8;
  }
  return from_file ? in : OIIO::TypeDesc(OIIO::TypeDesc::UINT8);
}

// Metadata that describes how the input file was coded, not the picture, stays behind when the
// picture moves to another format or another coding.
bool keep_attribute(const std::string& name, const std::string& in_format,
                    const std::string& out_format, bool coding_changes) {
  if (name.rfind("oiio:", 0) == 0) return false;
  if (in_format != out_format) {
    if (name.rfind(in_format + ":", 0) == 0) return false;
    if (name == "compression" || name == "Compression") return false;
  }
  if (coding_changes && name == "ICCProfile") return false;
  return true;
}

// Where the red, green, blue and alpha values of a file's pixel are, and the channels kept aside.
struct ChannelMap {
  int red = 0, green = 0, blue = 0, alpha = -1;
  std::vector<int> extras;
};

ChannelMap channel_map(const OIIO::ImageSpec& header) {
  ChannelMap map;
  map.alpha = header.alpha_channel;
  if (header.nchannels >= 3) {
    map.red = channel_named(header, "R");
    map.green = channel_named(header, "G");
    map.blue = channel_named(header, "B");
    if (map.red < 0 || map.green < 0 || map.blue < 0) map.red = 0, map.green = 1, map.blue = 2;
    if (map.alpha < 0) map.alpha = channel_named(header, "A");
  }
  if (map.alpha == map.red || map.alpha == map.green || map.alpha == map.blue) map.alpha = -1;
  for (int c = 0; c < header.nchannels; ++c) {
    if (c != map.red && c != map.green && c != map.blue && c != map.alpha) map.extras.push_back(c);
  }
  return map;
}

// Rows are read and written a few megabytes at a time.
constexpr std::size_t STRIP_BYTES = std::size_t{4} << 20;

std::string byte_text(uint64_t bytes) {
  char text[32];
  const double gib = static_cast<double>(bytes) / double(uint64_t{1} << 30);
  if (gib >= 1.0)
    std::snprintf(text, sizeof text, "%.1f GiB", gib);
  else
    std::snprintf(text, sizeof text, "%.0f MiB", static_cast<double>(bytes) / double(1 << 20));
  return text;
}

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

float clamp_code(float value) {
  if (!(value > 0.0f)) return 0.0f;  // NaN as well
  return value < 1.0f ? value : 1.0f;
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

uint64_t physical_memory() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page_size = ::sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page_size <= 0) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(pages) * static_cast<uint64_t>(page_size);
}

uint64_t processing_bytes(int64_t width, int64_t height, int channels) {
  const auto pixels = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
  const uint64_t kept_aside = channels > 4 ? static_cast<uint64_t>(channels - 4) * 4 : 0;
  return pixels * (16 + 32 + 16 + kept_aside);
}

void check_declared_size(const std::string& path, const OIIO::ImageSpec& header, uint64_t limit) {
  const bool machine = limit == 0;
  if (machine) limit = physical_memory();
  const uint64_t need = processing_bytes(header.width, header.height, header.nchannels);
  if (need > limit)
    throw std::runtime_error(path + ": declares " + std::to_string(header.width) + "x" +
                             std::to_string(header.height) + " pixels of " +
                             std::to_string(header.nchannels) + " channels, which need about " +
                             byte_text(need) + " to process, more than " +
                             (machine ? "the " + byte_text(limit) + " of memory this machine has"
                                      : "the memory limit of " + byte_text(limit)));
}

void check_pending_error(OIIO::ImageInput& input, const std::string& path) {
  const std::string pending = input.geterror();
  if (!pending.empty())
    throw std::runtime_error(path + ": damaged or cut short: " + first_line(pending));
}

void read_pixels_in_strips(OIIO::ImageInput& input, const std::string& path, ImageFile& image) {
  const OIIO::ImageSpec& header = input.spec();
  const auto width = static_cast<std::size_t>(header.width);
  const auto channels = static_cast<std::size_t>(header.nchannels);
  const ChannelMap map = channel_map(header);
  image.has_alpha = map.alpha >= 0;
  image.extra_names.clear();
  for (const int c : map.extras)
    image.extra_names.push_back(c < static_cast<int>(header.channelnames.size())
                                    ? header.channelnames[c]
                                    : "channel " + std::to_string(c));
  const std::size_t extra_count = map.extras.size();
  const bool srgb = !is_float_type(header.format);

  // Capacity is address space only; pages are taken as the rows are appended.
  const std::size_t pixels = width * static_cast<std::size_t>(header.height);
  image.rgba.clear();
  image.rgba.reserve(pixels * 4);
  image.extra.clear();
  image.extra.reserve(pixels * extra_count);

  const std::size_t row_bytes = width * channels * sizeof(float);
  const int rows_per_strip =
      static_cast<int>(std::clamp<std::size_t>(STRIP_BYTES / std::max<std::size_t>(row_bytes, 1), 1,
                                               static_cast<std::size_t>(header.height)));
  std::vector<float> strip(static_cast<std::size_t>(rows_per_strip) * width * channels);
  for (int y = 0; y < header.height; y += rows_per_strip) {
    const int end = std::min(header.height, y + rows_per_strip);
    if (!input.read_scanlines(0, 0, header.y + y, header.y + end, 0, 0, header.nchannels,
                              OIIO::TypeDesc::FLOAT, strip.data()))
      throw std::runtime_error(path + ": damaged or cut short: " + first_line(input.geterror()));
    check_pending_error(input, path);
    const std::size_t count = static_cast<std::size_t>(end - y) * width;
    const std::size_t first = image.rgba.size() / 4;
    image.rgba.resize((first + count) * 4);
    image.extra.resize((first + count) * extra_count);
    for (std::size_t p = 0; p < count; ++p) {
      const float* in = &strip[p * channels];
      float* out = &image.rgba[(first + p) * 4];
      out[0] = in[map.red];
      out[1] = in[map.green];
      out[2] = in[map.blue];
      if (srgb) {
        for (int c = 0; c < 3; ++c) out[c] = srgb_to_linear(out[c]);
      }
      out[3] = map.alpha >= 0 ? in[map.alpha] : 1.0f;
      for (std::size_t e = 0; e < extra_count; ++e)
        image.extra[(first + p) * extra_count + e] = in[map.extras[e]];
    }
  }
}

ImageFile read_image_file(const std::string& path, const ReadOptions& options) {
  check_regular_readable(path, "an image");
  // libpng prints its own line beside the error it hands on; the host's refusal says it all.
  LibraryMessages quiet;
  // Colour values are taken as the file stores them: no premultiplying of straight alpha on the
  // way in, none undone on the way out, so that a pass changes only what the effectors change.
  OIIO::ImageSpec config;
  config.attribute("oiio:UnassociatedAlpha", 1);
  auto input = OIIO::ImageInput::open(path, &config);
  if (!input)
    throw std::runtime_error(path + ": cannot read the image: " + one_line(OIIO::geterror()));
  const OIIO::ImageSpec& header = input->spec();
  if (header.deep) throw std::runtime_error(path + ": deep images are not supported");
  if (header.width <= 0 || header.height <= 0 || header.depth > 1 || header.nchannels < 1)
    throw std::runtime_error(path + ": the image has no pixels the host can use");
  check_declared_size(path, header, options.memory_limit);

  ImageFile image;
  image.width = header.width;
  image.height = header.height;
  image.header = header;
  image.format_name = input->format_name();
  try {
    read_pixels_in_strips(*input, path, image);
  } catch (const std::bad_alloc&) {
    throw std::runtime_error(path + ": not enough memory to read its " +
                             std::to_string(header.width) + "x" + std::to_string(header.height) +
                             " pixels");
  }
  input->close();
  check_pending_error(*input, path);
  return image;
}

void check_writable_image_path(const std::string& path) {
  check_replaceable(path);
  const fs::path target(path);
  auto output = OIIO::ImageOutput::create(path);
  if (!output) {
    OIIO::geterror();  // drop the pending message; ours names the extension
    throw std::runtime_error(path + ": cannot write images of this kind (extension \"" +
                             target.extension().string() + "\")");
  }
}

bool writes_float(const std::string& path) {
  check_writable_image_path(path);
  auto output = OIIO::ImageOutput::create(path);
  return is_float_type(output_type(output->format_name(), ImageFile{}));
}

std::unique_ptr<AtomicFile> stage_image_file(const std::string& path, const ImageFile& image,
                                             const WriteOptions& options,
                                             std::vector<std::string>& notes) {
  check_writable_image_path(path);
  auto output = OIIO::ImageOutput::create(path);
  const std::string format = output->format_name();

  const bool want_alpha = image.has_alpha;
  const bool alpha = want_alpha && output->supports("alpha");
  if (want_alpha && !alpha)
    notes.push_back(path + ": the " + format + " format holds no alpha; alpha left out");
  const bool extras = !image.extra_names.empty() && output->supports("nchannels");
  if (!image.extra_names.empty() && !extras)
    notes.push_back(path + ": the " + format + " format holds no extra channels; " +
                    std::to_string(image.extra_names.size()) + " left out");

  const OIIO::TypeDesc type = output_type(format, image);
  const bool integer = !is_float_type(type);
  const int channels =
      3 + (alpha ? 1 : 0) + (extras ? static_cast<int>(image.extra_names.size()) : 0);
  OIIO::ImageSpec header(image.width, image.height, channels, type);
  header.channelnames = {"R", "G", "B"};
  if (alpha) {
    header.channelnames.push_back("A");
    header.alpha_channel = 3;
  }
  if (extras)
    header.channelnames.insert(header.channelnames.end(), image.extra_names.begin(),
                               image.extra_names.end());
  if (image.header.width == image.width && image.header.height == image.height) {
    header.x = image.header.x;
    header.y = image.header.y;
    header.full_x = image.header.full_x;
    header.full_y = image.header.full_y;
    header.full_width = image.header.full_width;
    header.full_height = image.header.full_height;
  }
  const bool coding_changes =
      image.format_name.empty() || is_float_type(image.header.format) != !integer;
  for (const OIIO::ParamValue& attribute : image.header.extra_attribs) {
    if (keep_attribute(attribute.name().string(), image.format_name, format, coding_changes))
      header.extra_attribs.push_back(attribute);
  }
  if (!options.display_referred) header.attribute("oiio:ColorSpace", integer ? "sRGB" : "Linear");
  if (alpha) header.attribute("oiio:UnassociatedAlpha", 1);
  // This TIFF writer fails on every Exif directory (the data never lands in the file) and leaves
  // a pending error that would refuse a good file.
  if (format == "tiff") header.attribute("tiff:write_exif", 0);

  auto file = std::make_unique<AtomicFile>(path);
  TemporaryProxy proxy(*file);
  // The writer goes before its proxy on every way out: a writer left open finishes its file
  // from its destructor, through the proxy.
  struct CloseWriterFirst {
    std::unique_ptr<OIIO::ImageOutput>& output;
    ~CloseWriterFirst() { output.reset(); }
  } close_writer_first{output};
  const bool through_proxy = output->supports("ioproxy") && output->set_ioproxy(&proxy);
  const auto fail = [&](const std::string& reason) {
    if (!proxy.failure().empty()) throw std::runtime_error(proxy.failure());
    throw std::runtime_error(path + ": cannot write the image: " + one_line(reason));
  };
  // A writer that cannot take the proxy writes the temporary by name; its errors come back
  // through the writer only.
  if (!output->open(through_proxy ? path : file->temporary(), header)) fail(output->geterror());
  try {
    const std::size_t extra_count = image.extra_names.size();
    const auto width = static_cast<std::size_t>(image.width);
    const std::size_t row_bytes = width * static_cast<std::size_t>(channels) * sizeof(float);
    const int rows_per_strip =
        static_cast<int>(std::clamp<std::size_t>(STRIP_BYTES / std::max<std::size_t>(row_bytes, 1),
                                                 1, static_cast<std::size_t>(image.height)));
    std::vector<float> strip(static_cast<std::size_t>(rows_per_strip) * width *
                             static_cast<std::size_t>(channels));
    for (int y = 0; y < image.height; y += rows_per_strip) {
      const int end = std::min(image.height, y + rows_per_strip);
      float* out = strip.data();
      for (std::size_t p = static_cast<std::size_t>(y) * width;
           p < static_cast<std::size_t>(end) * width; ++p) {
        const float* in = &image.rgba[p * 4];
        for (int c = 0; c < 3; ++c) {
          float value = in[c];
          if (integer)
            value =
                clamp_code(options.display_referred ? value : linear_to_srgb(clamp_code(value)));
          *out++ = value;
        }
        if (alpha) *out++ = integer ? clamp_code(in[3]) : in[3];
        if (extras) {
          for (std::size_t e = 0; e < extra_count; ++e) {
            const float value = image.extra[p * extra_count + e];
            *out++ = integer ? clamp_code(value) : value;
          }
        }
      }
      if (!output->write_scanlines(header.y + y, header.y + end, 0, OIIO::TypeDesc::FLOAT,
                                   strip.data()))
        fail(output->geterror());
      if (!proxy.failure().empty()) fail("");
    }
  } catch (const std::bad_alloc&) {
    output->close();
    throw std::runtime_error(path + ": not enough memory to write the image");
  }
  if (!output->close()) fail(output->geterror());
  if (const std::string pending = output->geterror(); !pending.empty()) fail(pending);
  if (!proxy.failure().empty()) fail("");
  file->finish();
  return file;
}

std::vector<std::string> write_image_file(const std::string& path, const ImageFile& image,
                                          const WriteOptions& options) {
  std::vector<std::string> notes;
  stage_image_file(path, image, options, notes)->commit();
  return notes;
}

}  // namespace zeb::host
