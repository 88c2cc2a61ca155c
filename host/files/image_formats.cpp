/*
 * Decides what an output format can hold, and which channel types and compressions a write may
 * use, before any pixel is coded. traits_of starts from the writer's own supports() answers, then
 * overrides them by format name with channel counts, reader limits, side limits, alpha storage and
 * type lists. check_writable_image_path and writes_float create a writer from the path's extension
 * alone to read those traits. check_output_parts and output_type then apply the traits to each
 * part's header and channel type. The order of traits.types matters, because its first entry is
 * the type a channel falls back on.
 */
#include "host/files/image_formats.hpp"

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/files/file_checks.hpp"
#include "host/files/image_coding.hpp"

namespace zeb::host {
namespace fs = std::filesystem;
namespace {

// An empty list holds nothing, so callers test traits.types.empty() first wherever an unknown list
// should let any type through.
bool holds(const FormatTraits& traits, OIIO::TypeDesc type) {
  return std::find(traits.types.begin(), traits.types.end(), type) != traits.types.end();
}

// The compressions OpenImageIO writes, by format; some take a level or quality after a colon.
struct CompressionChoice {
  const char* format;
  std::vector<std::string> names;
  std::vector<std::string> with_level;
  const char* example;  // of a name with a level
};

// Built once on the first call and kept for the process. The keys are OpenImageIO's format names
// as traits.name gives them, and a format absent here refuses every compression option.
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
  // Each item after the first is preceded by ", ", except the last, which gets " or ". For {a, b,
  // c} the separators are "", ", ", " or ", and an empty list gives an empty string.
  std::string text;
  for (std::size_t i = 0; i < items.size(); ++i)
    text += (i == 0 ? "" : i + 1 == items.size() ? " or " : ", ") + items[i];
  return text;
}

// The option is split at its first colon into a name and a level. "dwaa:45" passes for openexr
// because dwaa is listed and takes a level; "piz:5" fails because piz takes none, and "zip:" fails
// on its empty level.
void check_compression(const std::string& path, const std::string& format,
                       const std::string& compression) {
  const auto& choices = compression_choices();
  const auto choice = std::find_if(choices.begin(), choices.end(),
                                   [&format](const auto& c) { return format == c.format; });
  if (choice == choices.end())
    throw std::runtime_error(path + ": the " + format + " format offers no choice of compression");
  const std::size_t colon = compression.find(':');
  const std::string name = compression.substr(0, colon);
  // With no colon the level is empty and level_ok is true at once. A second colon stays inside the
  // level, where the digit test refuses it: "zip:9:1".
  const std::string level = colon == std::string::npos ? "" : compression.substr(colon + 1);
  const bool known =
      std::find(choice->names.begin(), choice->names.end(), name) != choice->names.end();
  // A level is checked only for one to three decimal digits, so 0 to 999 passes; the value is not
  // bounded further here.
  const bool level_ok =
      colon == std::string::npos ||
      (!level.empty() && level.size() <= 3 &&
       std::all_of(level.begin(), level.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
       std::find(choice->with_level.begin(), choice->with_level.end(), name) !=
           choice->with_level.end());
  if (!known || !level_ok) {
    // Formats whose names take no level, such as targa, get a message that lists the names alone.
    std::string levels;
    if (!choice->with_level.empty())
      levels = "; a level may follow " + either(choice->with_level) + ", as in " + choice->example;
    throw std::runtime_error(path + ": unknown compression \"" + compression + "\" for the " +
                             format + " format (" + either(choice->names) + levels + ")");
  }
}

}  // namespace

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
  // Only OpenEXR counts as keeping channel names, so every other format places channels by
  // position.
  traits.names = f == "openexr";
  // A nonempty list is the exact set of channel counts the writer takes, and takes_channels reads
  // an empty list as any count.
  if (f == "hdr") traits.channel_counts = {3};
  if (f == "png" || f == "targa" || f == "ico" || f == "fits") traits.channel_counts = {1, 2, 3, 4};
  if (f == "bmp" || f == "dpx") traits.channel_counts = {1, 3, 4};
  if (f == "pnm") traits.channel_counts = {1, 3};
  if (f == "zfile") traits.channel_counts = {1};
  for (const char* colour_only : {"webp", "iff", "gif", "heif"})
    if (f == colour_only) traits.channel_counts = {3, 4};
  // These write other channels than R, G, B and A by position only, and not every count.
  if (!traits.channel_counts.empty()) traits.many_channels = false;
  // The TIFF limits are read from OpenImageIO's global attributes at each call. A failed query, or
  // a size of 0 or below, leaves the limit at 0, meaning none. A shift of 20 turns megabytes into
  // bytes: 1024 MB gives 1073741824.
  if (f == "tiff") {
    int channels = 0;
    int megabytes = 0;
    if (OIIO::getattribute("limits:channels", channels)) traits.max_channels = channels;
    if (OIIO::getattribute("limits:imagesize_MB", megabytes) && megabytes > 0)
      traits.max_part_bytes = static_cast<uint64_t>(megabytes) << 20;
  }
  // The RLA reader takes three colour channels, three mattes and 256 others at most.
  if (f == "rla") traits.max_channels = 3 + 1 + 256;
  // libjpeg ends the process on a side longer than it holds; the GIF and RLA writers write
  // sizes their readers read back as others (a side's last pixel is stored in 16 bits).
  if (f == "jpeg") traits.max_side = 65500;
  if (f == "gif") traits.max_side = 65535;
  if (f == "rla") traits.max_side = 32768;
  // TIFF alone may store either kind of alpha, as marked in the file. straight_alpha is ORed over
  // the list below, so it is true only for those eight names.
  traits.tiff_alpha = f == "tiff";
  traits.one_frame = f == "openexr";
  for (const char* straight : {"png", "targa", "webp", "gif", "ico", "bmp", "pnm", "jpeg"})
    traits.straight_alpha = traits.straight_alpha || f == straight;
  // The first type in each list is the one output_type falls back on for a type the format does
  // not hold: float for EXR and TIFF, uint8 for PNG and PNM. A half channel into TIFF therefore
  // goes out as float.
  if (f == "openexr") traits.types = {T::FLOAT, T::HALF, T::UINT};
  // OpenImageIO writes half TIFF as float.
  if (f == "tiff") traits.types = {T::FLOAT, T::UINT8, T::UINT16, T::UINT};
  if (f == "hdr") traits.types = {T::FLOAT};
  if (f == "png" || f == "pnm") traits.types = {T::UINT8, T::UINT16};
  // These take 8-bit channels only. Formats named nowhere here keep an empty list, which is read
  // as unknown.
  for (const char* eight : {"jpeg", "targa", "webp", "gif", "ico", "bmp"})
    if (f == eight) traits.types = {T::UINT8};
  return traits;
}

// With no list every count passes; otherwise the count must be listed. PNG takes 2 channels, but
// BMP does not.
bool takes_channels(const FormatTraits& traits, int count) {
  const auto& counts = traits.channel_counts;
  return counts.empty() || std::find(counts.begin(), counts.end(), count) != counts.end();
}

namespace {

// The reason a part is refused, or none: part is "the image" or "part 3".
std::string part_refusal(const FormatTraits& traits, const OIIO::ImageSpec& header,
                         const std::string& part) {
  const std::string channels = part + " has " + std::to_string(header.nchannels) + " channels";
  const std::string reader = "OpenImageIO's " + traits.name + " reader takes at most ";
  // The checks run in a fixed order, and the first that fails is the only reason given: channel
  // count, then the reader's channel limit, then side length, then bytes of pixels.
  if (!takes_channels(traits, header.nchannels)) {
    std::vector<std::string> counts;
    for (const int count : traits.channel_counts) counts.push_back(std::to_string(count));
    return channels + ", and the " + traits.name + " format holds " + either(counts) + " channels";
  }
  // Each limit of 0 means none, hence the > 0 tests here and below.
  if (traits.max_channels > 0 && header.nchannels > traits.max_channels)
    return channels + "; " + reader + std::to_string(traits.max_channels) +
           ", so the file could not be read back (OpenEXR takes them all)";
  // The longer side of the data window decides: a 70000x100 part into JPEG is refused, since 70000
  // exceeds 65500.
  if (traits.max_side > 0 && std::max(header.width, header.height) > traits.max_side)
    return part + " is " + std::to_string(header.width) + "x" + std::to_string(header.height) +
           " pixels; the " + traits.name + " format holds at most " +
           std::to_string(traits.max_side) + " pixels a side";
  // image_bytes(true) counts pixels at their native per-channel types, so a part with mixed types
  // is measured as stored.
  if (traits.max_part_bytes > 0 && header.image_bytes(true) > traits.max_part_bytes)
    return part + " has " + byte_text(header.image_bytes(true)) + " of pixels; " + reader +
           byte_text(traits.max_part_bytes) + " an image, so the file could not be read back";
  return "";
}

}  // namespace

// A lone header is labelled "the image", and several are labelled "part N" by index. The first
// refused part throws, so no later part is checked.
void check_output_parts(const std::string& path, const FormatTraits& traits,
                        const std::vector<OIIO::ImageSpec>& headers) {
  for (std::size_t p = 0; p < headers.size(); ++p) {
    const std::string part = headers.size() > 1 ? "part " + std::to_string(p) : "the image";
    const std::string refusal = part_refusal(traits, headers[p], part);
    if (!refusal.empty()) throw std::runtime_error(path + ": " + refusal);
  }
}

// The rules are tried in order. An explicit data_type wins outright. A format with no known list
// keeps a file's type but gives an in-memory image uint8. A held type is kept, and a double
// becomes float where float is held. Anything else takes the list's first type, so a half channel
// into PNG becomes uint8.
OIIO::TypeDesc output_type(const FormatTraits& traits, OIIO::TypeDesc in, bool from_file,
                           const WriteOptions& options) {
  if (options.data_type != OIIO::TypeUnknown) return options.data_type;
  if (traits.types.empty()) return from_file ? in : OIIO::TypeDesc(OIIO::TypeDesc::UINT8);
  if (holds(traits, in)) return in;
  if (in.basetype == OIIO::TypeDesc::DOUBLE && holds(traits, OIIO::TypeDesc::FLOAT))
    return OIIO::TypeDesc::FLOAT;
  return traits.types.front();
}

// Float beats integer whatever the sizes, and within one kind the larger size wins, with the
// earlier type keeping a tie. {uint16, half} gives half, {uint8, uint16} gives uint16, and an
// empty list gives float.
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

// Names are matched against OpenImageIO's own text for each of the four types, so the accepted
// spellings are exactly those the error lists.
OIIO::TypeDesc parse_data_type(const std::string& name) {
  for (const auto type : {OIIO::TypeDesc::UINT8, OIIO::TypeDesc::UINT16, OIIO::TypeDesc::HALF,
                          OIIO::TypeDesc::FLOAT}) {
    if (name == OIIO::TypeDesc(type).c_str()) return type;
  }
  throw std::runtime_error("unknown data type \"" + name + "\" (uint8, uint16, half or float)");
}

// The writer is created from the path alone, to learn the format's traits; it is neither opened
// nor written here.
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
  // A data type is refused only for formats with a known type list. The message offers the held
  // types in the loop's order, so TIFF lists "uint8, uint16 or float".
  if (options.data_type != OIIO::TypeUnknown && !traits.types.empty() &&
      !holds(traits, options.data_type)) {
    std::vector<std::string> choices;
    for (const auto type : {OIIO::TypeDesc::UINT8, OIIO::TypeDesc::UINT16, OIIO::TypeDesc::HALF,
                            OIIO::TypeDesc::FLOAT})
      if (holds(traits, type)) choices.push_back(OIIO::TypeDesc(type).c_str());
    throw std::runtime_error(path + ": the " + traits.name + " format holds no " +
                             options.data_type.c_str() + " channels (-d " + either(choices) + ")");
  }
  // An empty compression is not checked.
  if (!options.compression.empty()) check_compression(path, traits.name, options.compression);
}

// This asks what a float channel of an in-memory image becomes under default options. EXR, TIFF
// and HDR hold float; PNG, JPEG and formats with no known list give uint8 and so return false.
bool writes_float(const std::string& path) {
  check_writable_image_path(path);
  auto output = OIIO::ImageOutput::create(path);
  return is_float_type(output_type(traits_of(*output), OIIO::TypeDesc::FLOAT, false, {}));
}

}  // namespace zeb::host
