/*
 * Works out which channels of which part of an image the host works on, from each part's
 * OpenImageIO header alone. Channel names are split at their last '.', so list_layers groups them
 * into layers, find_layer places a layer's R, G, B (or Y) and A, and colour_layer_names keeps the
 * layers with full colour. choose_layer runs these over the candidate parts in a fixed order: a
 * named layer first, then the unnamed RGB layer, a sole colour layer, the Combined pass of a
 * single Blender view layer, and last a grey part. Each dead end throws a message listing what the
 * file does have.
 */
#include "host/files/image_layers.hpp"

#include <OpenImageIO/strutil.h>

#include <algorithm>
#include <stdexcept>

namespace zeb::host {
namespace {

// channelnames can be shorter than nchannels. A channel past its end gets an empty name, so it
// joins the unnamed layer and matches no suffix.
std::string channel_name(const OIIO::ImageSpec& header, int c) {
  return c < static_cast<int>(header.channelnames.size()) ? header.channelnames[c] : std::string();
}

// "ViewLayer.Combined.R" -> {"ViewLayer.Combined", "R"}; "R" -> {"", "R"}.
std::pair<std::string, std::string> split_name(const std::string& name) {
  // The last dot splits the name, so "a.b.R" is channel R of layer "a.b". ".R" gives {"", "R"},
  // the same as "R".
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos) return {std::string(), name};
  return {name.substr(0, dot), name.substr(dot + 1)};
}

// A grey part the default rules take: a channel Y, a single channel, or one channel and alpha.
std::optional<LayerChannels> grey_part(const OIIO::ImageSpec& header) {
  // A Y in the unnamed layer wins over the counting rules below. A full unnamed RGB layer is not
  // grey, so it falls through here.
  if (auto top = find_layer(header, ""); top && top->grey()) return top;
  if (header.nchannels == 1) return LayerChannels{"", {0}, -1};
  if (header.nchannels == 2) {
    int alpha = header.alpha_channel;
    // The header's alpha mark is trusted only when it points at channel 0 or 1. Otherwise a
    // channel 1 named "A", then a channel 0 named "A", is taken. For example, {"A", "G"} with no
    // mark gives alpha 0 and colour {1}.
    if (alpha < 0 || alpha > 1) alpha = channel_name(header, 1) == "A" ? 1 : -1;
    if (alpha < 0 && channel_name(header, 0) == "A") alpha = 0;
    if (alpha >= 0) return LayerChannels{"", {1 - alpha}, alpha};
  }
  return std::nullopt;
}

// Blender names the channels of a multilayer EXR VIEWLAYER.PASS.CHANNEL and writes its
// rendering as the pass Combined (with compositing, also as Composite.Combined). The view layers
// of a part named so, in the order of their first channel; none when a channel belongs to no
// view layer (a file that is not, or no longer, Blender's own).
std::vector<std::string> blender_view_layers(const OIIO::ImageSpec& header) {
  std::vector<std::string> view_layers;
  for (const LayerListing& layer : list_layers(header)) {
    const std::string view_layer = split_name(layer.name).first;
    // A layer name without a dot (including the unnamed layer "") has no view-layer prefix. It
    // makes the whole part count as not Blender's.
    if (view_layer.empty()) return {};
    if (std::find(view_layers.begin(), view_layers.end(), view_layer) == view_layers.end())
      view_layers.push_back(view_layer);
  }
  return view_layers;
}

// The refusal of a Blender file names the Combined passes first: the renderings themselves.
std::vector<std::string> combined_first(std::vector<std::string> names) {
  // stable_partition keeps the file order within both the Combined names and the rest.
  std::stable_partition(names.begin(), names.end(), [](const std::string& name) {
    return split_name(name).second == "Combined";
  });
  return names;
}

int resolve_part(const std::vector<OIIO::ImageSpec>& parts, const std::string& text,
                 const std::string& origin) {
  const int count = static_cast<int>(parts.size());
  const std::string counted =
      " (the file has " + std::to_string(count) + (count == 1 ? " part" : " parts") + ", from 0)";
  // The caller passes a non-empty text. Nine digits at most keeps std::stoi inside int, so
  // "99999999999" is refused as "no part" instead of overflowing.
  if (std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    if (text.size() > 9 || std::stoi(text) >= count)
      throw std::runtime_error(origin + ": no part " + text + counted);
    return std::stoi(text);
  }
  std::vector<std::string> names;
  for (int p = 0; p < count; ++p) {
    // Names compare exactly; with duplicate part names the lowest index wins.
    const std::string name = part_name(parts[static_cast<std::size_t>(p)]);
    if (name == text) return p;
    // Unnamed parts are left out of the list. When every part is unnamed, the message gives the
    // count instead.
    if (!name.empty()) names.push_back("\"" + name + "\"");
  }
  throw std::runtime_error(origin + ": no part named \"" + text + "\"" +
                           (names.empty() ? "; its parts have no names" + counted
                                          : "; the parts are " + OIIO::Strutil::join(names, ", ")));
}

}  // namespace

std::string part_label(const OIIO::ImageSpec& header, int index) {
  const std::string name = part_name(header);
  return "part " + std::to_string(index) + (name.empty() ? "" : " \"" + name + "\"");
}

std::string part_name(const OIIO::ImageSpec& header) { return header.get_string_attribute("name"); }

std::vector<LayerListing> list_layers(const OIIO::ImageSpec& header) {
  std::vector<LayerListing> layers;
  // Layers appear in the order of their first channel, so "R, Z, G, B" yields "" then nothing new.
  // Channels of one layer need not be contiguous.
  for (int c = 0; c < header.nchannels; ++c) {
    const std::string name = split_name(channel_name(header, c)).first;
    auto layer = std::find_if(layers.begin(), layers.end(),
                              [&name](const LayerListing& l) { return l.name == name; });
    if (layer == layers.end()) layer = layers.insert(layers.end(), LayerListing{name, {}});
    layer->channels.push_back(c);
  }
  return layers;
}

std::optional<LayerChannels> find_layer(const OIIO::ImageSpec& header, const std::string& name) {
  int r = -1, g = -1, b = -1, a = -1, y = -1;
  for (int c = header.nchannels - 1; c >= 0; --c) {  // backwards: the first of duplicates wins
    const auto [layer, suffix] = split_name(channel_name(header, c));
    if (layer != name) continue;
    if (suffix == "R") r = c;
    if (suffix == "G") g = c;
    if (suffix == "B") b = c;
    if (suffix == "A") a = c;
    if (suffix == "Y") y = c;
  }
  LayerChannels found{name, {}, a};
  // R, G and B together beat Y. A layer with R and Y but no G is grey.
  if (r >= 0 && g >= 0 && b >= 0)
    found.colour = {r, g, b};
  else if (y >= 0)
    found.colour = {y};
  else
    return std::nullopt;
  // A file may mark its alpha under another name (TIFF extra samples, "Alpha").
  const int marked = header.alpha_channel;
  // Only the unnamed layer adopts the header's alpha mark, and only when that channel is itself
  // unnamed and not one of the colours. For example, channels R, G, B, Alpha with alpha_channel 3
  // give alpha 3.
  if (found.alpha < 0 && name.empty() && marked >= 0 && marked < header.nchannels &&
      split_name(channel_name(header, marked)).first.empty() &&
      std::find(found.colour.begin(), found.colour.end(), marked) == found.colour.end())
    found.alpha = marked;
  return found;
}

std::vector<std::string> colour_layer_names(const OIIO::ImageSpec& header) {
  std::vector<std::string> names;
  for (const LayerListing& layer : list_layers(header)) {
    const auto found = find_layer(header, layer.name);
    // Grey layers are left out: callers use this list for layers with R, G and B.
    if (found && !found->grey()) names.push_back(layer.name);
  }
  return names;
}

LayerChoice choose_layer(const std::vector<OIIO::ImageSpec>& parts, const std::string& part,
                         const std::string& layer, const std::string& origin) {
  if (parts.empty()) throw std::runtime_error(origin + ": the file holds no image");
  std::vector<int> candidates;
  if (!part.empty()) {
    // A named part is the only candidate; resolve_part throws when it does not exist.
    candidates.push_back(resolve_part(parts, part, origin));
  } else {
    for (int p = 0; p < static_cast<int>(parts.size()); ++p) candidates.push_back(p);
  }
  const bool several = candidates.size() > 1;
  // Messages name the part whenever it is not implied, that is, with several candidates or when
  // the user named the part.
  const auto where = [&](int p) {
    return several || !part.empty() ? " in " + part_label(parts[static_cast<std::size_t>(p)], p)
                                    : "";
  };

  if (!layer.empty()) {
    std::vector<std::string> names;
    for (const int p : candidates) {
      // The first candidate part holding the layer wins. find_layer also accepts a Y-only layer
      // here, despite the wording of the error.
      if (auto found = find_layer(parts[static_cast<std::size_t>(p)], layer)) return {p, *found};
      for (const std::string& name : colour_layer_names(parts[static_cast<std::size_t>(p)]))
        names.push_back((name.empty() ? "R, G, B (no layer name)" : name) +
                        (several ? where(p) : ""));
    }
    throw std::runtime_error(origin + ": no layer \"" + layer + "\" with R, G and B" +
                             (several ? "" : where(candidates.front())) + "; " +
                             (names.empty()
                                  ? "no layer has them"
                                  : "layers that have them: " + OIIO::Strutil::join(names, ", ")));
  }

  for (const int p : candidates) {
    const OIIO::ImageSpec& header = parts[static_cast<std::size_t>(p)];
    // The per-part order is: unnamed RGB, then a lone colour layer, then Blender's Combined pass.
    // A part with no colour layer passes on to the next.
    if (auto top = find_layer(header, ""); top && !top->grey()) return {p, *top};
    const std::vector<std::string> names = colour_layer_names(header);
    // colour_layer_names found this name through find_layer, so the optional holds a value.
    if (names.size() == 1) return {p, *find_layer(header, names.front())};
    if (names.empty()) continue;
    const std::vector<std::string> view_layers = blender_view_layers(header);
    if (view_layers.size() == 1) {
      if (auto combined = find_layer(header, view_layers.front() + ".Combined"))
        return {p, *combined};
    }
    // The first ambiguous part throws, even when a later part would be unambiguous.
    throw std::runtime_error(
        origin + ": " + std::to_string(names.size()) + " layers have R, G and B" + where(p) +
        "; pick one with --layer: " +
        OIIO::Strutil::join(view_layers.empty() ? names : combined_first(names), ", "));
  }
  // Grey is tried only after no candidate part had a colour layer, so a later colour part beats an
  // earlier grey one.
  for (const int p : candidates) {
    if (auto grey = grey_part(parts[static_cast<std::size_t>(p)])) return {p, *grey};
  }
  // Only a single candidate's channels are listed, since several parts' lists would be mixed.
  const OIIO::ImageSpec& first = parts[static_cast<std::size_t>(candidates.front())];
  throw std::runtime_error(
      origin + ": no layer with R, G and B and no grey channel Y" +
      (several ? "" : where(candidates.front())) +
      (several ? "" : "; its channels are " + OIIO::Strutil::join(first.channelnames, ", ")));
}

}  // namespace zeb::host
