#include <OpenImageIO/filesystem.h>
#include <OpenImageIO/imagebuf.h>
#include <OpenImageIO/imagebufalgo.h>
#include <OpenImageIO/strutil.h>

#include <algorithm>
#include <exception>
#include <functional>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/files/atomic_file.hpp"
#include "host/files/image_coding.hpp"
#include "host/files/image_file.hpp"
#include "host/files/image_formats.hpp"
#include "host/files/image_metadata.hpp"
#include "host/files/image_plan.hpp"
#include "host/files/image_tiff.hpp"
#include "host/files/image_verify.hpp"
#include "host/files/library_messages.hpp"
#include "host/files/message_text.hpp"

namespace zeb::host {
namespace {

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
      thrown_ = std::current_exception();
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
  // Throws the failure again as it was thrown (a FileError keeps its errno value).
  [[noreturn]] void rethrow_failure() const { std::rethrow_exception(thrown_); }

 private:
  AtomicFile& file_;
  size_t size_ = 0;
  std::string failure_;
  std::exception_ptr thrown_;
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
  // writes pages by name. The temporary stays the same file, so its flush below covers them, and
  // the host reaches it beside the writer to keep the page chain's walk short (image_tiff.hpp).
  const bool pages_by_name = output->format_name() == std::string("tiff") && parts.size() > 1;
  if (output->supports("ioproxy") && !pages_by_name) output->set_ioproxy(&proxy);
  const std::string& name = file.temporary();
  const auto fail = [&](const std::string& reason) {
    if (!proxy.failure().empty()) proxy.rethrow_failure();
    throw std::runtime_error(path + ": cannot write the image: " +
                             one_line(named_as_destination(reason, name, path), UNKNOWN_REASON));
  };
  std::vector<OIIO::ImageSpec> headers;
  for (const OutputPart& part : parts) headers.push_back(part.header);
  if (!output->open(name, static_cast<int>(headers.size()), headers.data()))
    fail(output->geterror());
  TiffAppendShortcut shortcut(
      [&file](void* data, std::size_t size, uint64_t offset) {
        return file.read_at(data, size, static_cast<int64_t>(offset));
      },
      [&file](const void* data, std::size_t size, uint64_t offset) {
        file.write_at(data, size, static_cast<int64_t>(offset));
      });
  for (std::size_t p = 0; p < parts.size(); ++p) {
    if (p > 0 && !output->open(name, headers[p], OIIO::ImageOutput::AppendSubimage))
      fail(output->geterror());
    if (p > 0 && pages_by_name) shortcut.after_page();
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
  if (pages_by_name) shortcut.finish();
  check_written_file(path, output->format_name(), name, headers);
  file.finish();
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

// A part as it will go out: its description first, its pixels coded by fill() once every part's
// description has been checked.
struct PlannedPart {
  OutputPart out;
  std::function<void(OutputPart&)> fill;
};

PlannedPart layer_part(const ImageFile& image, const ImageSource& source,
                       const FormatTraits& traits, const LayerPlan& plan, bool from_file,
                       const WriteOptions& options) {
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
  return {std::move(out), [&image, &source, &part, &plan, &options](OutputPart& planned) {
            fill_untouched(planned, part, plan.channels);  // converts: the layer has no input
            write_result(planned, image, source, plan, options);
          }};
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
PlannedPart other_part(const std::string& path, const ImagePart& in, int index,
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
  return {std::move(out),
          [&in, kept, layers, display_referred = options.display_referred](OutputPart& planned) {
            fill_untouched(planned, in, kept);
            recode(planned, in, kept, layers, display_referred);
          }};
}

// The parts as they go out: their descriptions, decided before any pixel is coded, and how each
// one's pixels are coded. Parts the format cannot hold are left out with a note.
struct OutputPlan {
  std::vector<OutputPart> parts;
  std::vector<std::function<void(OutputPart&)>> fills;
};

OutputPlan plan_output(const std::string& path, const ImageFile& image, const ImageSource& source,
                       const FormatTraits& traits, const LayerPlan& plan,
                       const WriteOptions& options, std::vector<std::string>& notes) {
  const bool from_file = image.source != nullptr;
  OutputPlan planned;
  std::vector<std::string> other_parts;
  for (std::size_t p = 0; p < source.parts.size(); ++p) {
    const ImagePart& in = source.parts[p];
    if (in.mip_levels > 1)
      notes.push_back(path + ": " + std::to_string(in.mip_levels - 1) + " smaller MIP levels of " +
                      (source.parts.size() > 1 ? "part " + std::to_string(p) : "the image") +
                      " left out");
    PlannedPart part;
    if (static_cast<int>(p) == source.part) {
      part = layer_part(image, source, traits, plan, from_file, options);
    } else if (traits.parts) {
      part = other_part(path, in, static_cast<int>(p), source.format_name, traits, from_file,
                        options, notes);
    } else {
      const std::string name = part_name(in.header);
      other_parts.push_back("part " + std::to_string(p) +
                            (name.empty() ? "" : " \"" + name + "\""));
      continue;
    }
    planned.parts.push_back(std::move(part.out));
    planned.fills.push_back(std::move(part.fill));
  }
  if (!other_parts.empty())
    notes.push_back(path + ": the " + traits.name + " format holds one image; left out " +
                    OIIO::Strutil::join(other_parts, ", "));
  if (traits.one_frame && planned.parts.size() > 1)
    if (std::string note = share_frame(path, traits, planned.parts, source.part); !note.empty())
      notes.push_back(std::move(note));
  for (std::size_t p = 0; p < planned.parts.size(); ++p)
    fit_metadata(path, traits.name, planned.parts.size() > 1 ? "part " + std::to_string(p) : "",
                 planned.parts[p].header, notes);
  // This TIFF writer fails on every Exif directory (the data never lands in the file) and leaves
  // a pending error that would refuse a good file.
  if (traits.name == "tiff")
    for (OutputPart& part : planned.parts) part.header.attribute("tiff:write_exif", 0);
  return planned;
}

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

  const LayerPlan plan = plan_layer(path, traits, *source, from_file, options);
  notes.insert(notes.end(), plan.notes.begin(), plan.notes.end());
  OutputPlan planned = plan_output(path, image, *source, traits, plan, options, notes);
  std::vector<OIIO::ImageSpec> headers;
  for (const OutputPart& out : planned.parts) headers.push_back(out.header);
  check_output_parts(path, traits, headers);
  if (data != frame && !traits.display_window)
    notes.push_back(path + ": the " + traits.name + " format holds no display window; wrote the " +
                    window_text(data) + " data window of the " + window_text(frame) + " frame");

  for (std::size_t p = 0; p < planned.parts.size(); ++p) planned.fills[p](planned.parts[p]);
  if (spent) std::vector<float>().swap(*spent);
  auto file = std::make_unique<AtomicFile>(path);
  write_output(path, output, planned.parts, *file);
  return file;
}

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

ImageFile make_image(int32_t width, int32_t height) {
  ImageFile image;
  image.width = width;
  image.height = height;
  image.rgba.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4, 0.0f);
  for (std::size_t i = 3; i < image.rgba.size(); i += 4) image.rgba[i] = 1.0f;
  image.header = OIIO::ImageSpec(width, height, 4, OIIO::TypeDesc::FLOAT);
  return image;
}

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
