/*
 * Plans how the chosen layer of a part goes out in an output format described by FormatTraits. It
 * decides the channels written, their data types, the output header and notes on what the format
 * could not hold. plan_layer builds the channel list and the coding of colour and alpha, with
 * give_one_type collapsing the types where the format has a single one. output_header then copies
 * geometry, tiling and the kept metadata for those channels. recoded_layers finds the other layers
 * whose integer/float or alpha coding the write changes, and share_frame gives every part one
 * display window for formats that hold only one.
 */
#include "host/files/image_plan.hpp"

#include <OpenImageIO/strutil.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace zeb::host {
namespace {

// Metadata that describes how the input file was coded, not the picture, stays behind when the
// picture moves to another format or another coding. Only the full-resolution level is written,
// so what would make a writer lay out MIP levels stays behind too.
bool keep_attribute(const std::string& name, const std::string& in_format,
                    const std::string& out_format, bool coding_changes) {
  // rfind(prefix, 0) == 0 is a prefix test: every "oiio:" attribute is dropped.
  if (name.rfind("oiio:", 0) == 0) return false;
  if (name == "textureformat" || name == "openexr:levelmode" || name == "openexr:roundingmode")
    return false;
  if (in_format != out_format) {
    // The format-specific attributes of the input, such as "tiff:..." going to png, mean nothing
    // to another writer.
    if (name.rfind(in_format + ":", 0) == 0) return false;
    // A compression name belongs to the input format's schemes, so it is kept only within the same
    // format.
    if (name == "compression" || name == "Compression") return false;
  }
  // The profile describes the old coding, so it is dropped once the coding changes.
  if (coding_changes && name == "ICCProfile") return false;
  return true;
}

std::string number_text(float value) {
  char text[32];
  // %g gives at most six significant digits: 1.0f prints "1" and 0.9f prints "0.9".
  std::snprintf(text, sizeof text, "%g", static_cast<double>(value));
  return text;
}

}  // namespace

std::vector<std::string> give_one_type(std::vector<OutChannel>& channels,
                                       const std::vector<OIIO::TypeDesc>& input_types,
                                       const FormatTraits& traits, bool from_file,
                                       const WriteOptions& options) {
  // Every channel gets the output type of the widest input type, even channels whose own type
  // differed.
  const OIIO::TypeDesc one = output_type(traits, widest(input_types), from_file, options);
  std::vector<std::string> changed;
  for (OutChannel& channel : channels) {
    // One entry per channel whose type changes, for example "Z: float written as half".
    if (channel.type != one)
      changed.push_back(channel.name + ": " + channel.type.c_str() + " written as " + one.c_str());
    channel.type = one;
  }
  return changed;
}

std::string one_type_note(const std::string& path, const FormatTraits& traits,
                          const std::string& where, const std::vector<std::string>& changed) {
  // where is joined straight to the list, so a non-empty where must carry its own separator;
  // plan_layer passes "".
  return path + ": the " + traits.name + " format holds one data type per image; " + where +
         OIIO::Strutil::join(changed, ", ");
}

OIIO::ImageSpec output_header(const OIIO::ImageSpec& in, const std::vector<OutChannel>& channels,
                              const FormatTraits& traits, const std::string& in_format,
                              bool coding_changes, const WriteOptions& options) {
  // channels must not be empty, because channels[0] gives the header's base format.
  OIIO::ImageSpec out(in.width, in.height, static_cast<int>(channels.size()), channels[0].type);
  // The ImageSpec constructor fills in default names; they are cleared so the names come from
  // channels.
  out.channelnames.clear();
  for (const OutChannel& channel : channels) {
    out.channelnames.push_back(channel.name);
    out.channelformats.push_back(channel.type);
  }
  // Per-channel formats are kept only where the format stores them and they differ. Otherwise the
  // single format from the constructor stands.
  if (!traits.channel_types ||
      std::all_of(channels.begin(), channels.end(),
                  [&](const OutChannel& c) { return c.type == channels[0].type; }))
    out.channelformats.clear();
  const bool negative = in.x < 0 || in.y < 0;
  // A negative origin is kept only where the format allows it; otherwise the data window stays at
  // the constructor's 0,0.
  if (traits.origin && (traits.negative_origin || !negative)) {
    out.x = in.x;
    out.y = in.y;
  }
  // The display window defaults to the data window and is replaced only where the format stores
  // one.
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
  // Tiling is copied only from a tiled input to a format that takes tiles; otherwise the output
  // stays in scanlines.
  if (traits.tiles && in.tile_width > 0 && in.tile_height > 0) {
    out.tile_width = in.tile_width;
    out.tile_height = in.tile_height;
  }
  for (const OIIO::ParamValue& attribute : in.extra_attribs) {
    if (keep_attribute(attribute.name().string(), in_format, traits.name, coding_changes))
      out.extra_attribs.push_back(attribute);
  }
  // A chosen compression replaces any that keep_attribute let through.
  if (!options.compression.empty()) {
    out.erase_attribute("compression");  // and "Compression": names compare without case
    out.attribute("compression", options.compression);
  }
  return out;
}

LayerPlan plan_layer(const std::string& path, const FormatTraits& traits, const ImageSource& source,
                     bool from_file, const WriteOptions& options) {
  const OIIO::ImageSpec& header = source.parts[static_cast<std::size_t>(source.part)].header;
  const LayerChannels& layer = source.layer;
  const auto type_of = [&](int c) {
    return output_type(traits, header.channelformat(c), from_file, options);
  };
  // Gives a channel's place in the layer: 0 to 2 for colour (0 for grey), 3 for alpha, and -1 for
  // a channel outside the layer.
  const auto slot_of = [&](int c) {
    for (std::size_t s = 0; s < layer.colour.size(); ++s)
      if (layer.colour[s] == c) return static_cast<int>(s);
    return c == layer.alpha ? 3 : -1;
  };
  LayerPlan plan;
  std::vector<OutChannel>& channels = plan.channels;
  // Alpha is written only when the layer has one and the format holds it; otherwise it is dropped
  // with a note.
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
    // Grey goes out as grey where the format takes one channel (two with alpha), else in red,
    // green and blue.
    if (layer.grey() && takes_channels(traits, alpha ? 2 : 1)) {
      channels.push_back({"Y", -1, 0, colour});
    } else {
      for (int s = 0; s < 3; ++s) channels.push_back({std::string(1, "RGB"[s]), -1, s, colour});
    }
    if (alpha) channels.push_back({"A", -1, 3, type_of(layer.alpha)});
    std::vector<std::string> left_out;
    // The channels outside the layer follow in file order. They are written only where the format
    // holds extra channels; otherwise they are listed in a note.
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
                           std::to_string(left_out.size()) +
                           " left out: " + OIIO::Strutil::join(left_out, ", "));
  }
  if (!traits.channel_types) {
    std::vector<OIIO::TypeDesc> types;
    for (const OutChannel& channel : channels) {
      // The input type behind each channel: its own input channel, else the alpha for slot 3, else
      // the first colour channel.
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
    // The integer flag of the colour follows the output type of slot 0. The integer flag of the
    // alpha follows the output type of slot 3.
    if (channels[k].slot == 0) plan.coding.integer = !is_float_type(channels[k].type);
    if (channels[k].slot == 3) {
      plan.alpha = static_cast<int>(k);
      plan.coding.integer_alpha = !is_float_type(channels[k].type);
    }
    // The output index of the input's depth channel is recorded; only channels carried by input
    // index can match.
    if (channels[k].input >= 0 && channels[k].input == header.z_channel)
      plan.z = static_cast<int>(k);
  }
  // Alpha goes out straight where the format requires it. It also does so for TIFF-style alpha
  // when the source was not premultiplied.
  plan.coding.straight =
      alpha && (traits.straight_alpha || (traits.tiff_alpha && !source.premultiplied));
  return plan;
}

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
    // channels is indexed by input channel number here, so it is expected to follow the input's
    // layout.
    other.coding.integer = integer(layer->colour[0]);
    other.coding.integer_alpha = alpha && integer(layer->alpha);
    // A layer is premultiplied when straight alpha comes in and premultiplied goes out, and
    // unpremultiplied (straight) in the opposite case.
    other.coding.straight = alpha && !straight_in && straight_out;
    const bool was_integer = !is_float_type(header.channelformat(layer->colour[0]));
    // Only layers whose integer/float coding or alpha handling changes are listed.
    if (other.coding.integer != was_integer || other.premultiply || other.coding.straight)
      recoded.push_back(other);
  }
  return recoded;
}

std::string window_text(const OIIO::ROI& roi) {
  // A 1920 by 1080 window at x -10, y 5 reads "1920x1080-10+5".
  const auto offset = [](int v) { return (v < 0 ? "-" : "+") + std::to_string(std::abs(v)); };
  return std::to_string(roi.width()) + "x" + std::to_string(roi.height()) + offset(roi.xbegin) +
         offset(roi.ybegin);
}

std::string share_frame(const std::string& path, const FormatTraits& traits,
                        std::vector<OutputPart>& parts, int processed) {
  // The processed part's display window and pixel aspect are the ones every part receives.
  const OIIO::ImageSpec& chosen = parts[static_cast<std::size_t>(processed)].header;
  const OIIO::ROI frame = display_window(chosen);
  const float aspect = chosen.get_float_attribute("PixelAspectRatio", 1.0f);
  std::vector<std::string> moved;
  bool aspects = false;
  for (std::size_t p = 0; p < parts.size(); ++p) {
    OIIO::ImageSpec& header = parts[p].header;
    const OIIO::ROI own = display_window(header);
    const float own_aspect = header.get_float_attribute("PixelAspectRatio", 1.0f);
    // Parts already matching are skipped. Only the window and the aspect change, never the pixel
    // data.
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
  // An empty string means no part had to move, and no note is added.
  if (moved.empty()) return {};
  return path + ": the " + traits.name + " format holds one display window for all parts; " +
         OIIO::Strutil::join(moved, ", ") + " written in the " + window_text(frame) + " window" +
         (aspects ? " and pixel aspect " + number_text(aspect) : "") + " of part " +
         std::to_string(processed) + ", pixels unchanged";
}

}  // namespace zeb::host
