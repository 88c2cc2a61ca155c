/*
 * Builds a readable description of an image file: its format and part count, then for each part
 * its display and data windows, its deep, volume, alpha, compression and MIP facts, and one line
 * per layer. Headers and MIP level counts come from ImageParts, and layers come from list_layers.
 * The text ends with what apply takes by default, or why it takes nothing, from choose_layer with
 * no layer or part asked for. Every name from the file passes through printable() before it
 * reaches the text.
 */
#include "host/files/image_info.hpp"

#include <OpenImageIO/strutil.h>

#include <cstdlib>
#include <stdexcept>
#include <vector>

#include "host/files/image_file.hpp"
#include "host/files/image_layers.hpp"
#include "host/files/image_parts.hpp"
#include "host/files/message_text.hpp"

namespace zeb::host {
namespace {

// A window is written as its size and signed offsets: 1920x1080 at -8, 4 gives "1920x1080-8+4",
// and zero gets a plus sign.
std::string window(int width, int height, int x, int y) {
  const auto offset = [](int v) { return (v < 0 ? "-" : "+") + std::to_string(std::abs(v)); };
  return std::to_string(width) + "x" + std::to_string(height) + offset(x) + offset(y);
}

// This returns the text after the last dot, or the whole name if there is none:
// "ViewLayer.Combined.R" gives "R".
std::string suffix(const std::string& name) {
  const std::size_t dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(dot + 1);
}

// "ViewLayer.Combined: R, G, B, A (float)", "depth.Z (float)", "R (half), id (uint)".
std::string layer_line(const OIIO::ImageSpec& header, const LayerListing& layer) {
  const auto name_of = [&](int c) { return header.channelnames[static_cast<std::size_t>(c)]; };
  // layer.channels must hold at least one index, since channels[0] is the reference type. A shared
  // type is printed once at the end; mixed types are printed after each channel.
  bool one_type = true;
  for (const int c : layer.channels)
    one_type = one_type && header.channelformat(c) == header.channelformat(layer.channels[0]);
  // A single channel is shown by its full name, with no layer prefix and no shortening to its
  // suffix.
  if (layer.channels.size() == 1)
    return name_of(layer.channels[0]) + " (" + header.channelformat(layer.channels[0]).c_str() +
           ")";
  std::string text = layer.name.empty() ? "" : layer.name + ": ";
  for (std::size_t i = 0; i < layer.channels.size(); ++i) {
    const int c = layer.channels[i];
    text += (i ? ", " : "") + suffix(name_of(c));
    if (!one_type) text += std::string(" (") + header.channelformat(c).c_str() + ")";
  }
  if (one_type) text += std::string(" (") + header.channelformat(layer.channels[0]).c_str() + ")";
  return text;
}

// Alpha counts when OpenImageIO marked an alpha channel, or when any channel's last dotted
// component is A, such as "ViewLayer.Combined.A".
bool has_alpha(const OIIO::ImageSpec& header) {
  if (header.alpha_channel >= 0) return true;
  for (const std::string& name : header.channelnames)
    if (suffix(name) == "A") return true;
  return false;
}

}  // namespace

// Every name in the text is shown escaped (printable()): parts, layers, channels and metadata
// come from a file that may have come from anywhere.
std::string describe_image_file(const std::string& path) {
  const ImageParts parts(path);
  const std::vector<OIIO::ImageSpec>& headers = parts.headers();
  const std::vector<int>& levels = parts.levels();

  const std::size_t count = headers.size();
  std::string text = printable(path) + ": " + parts.format_name() + ", " + std::to_string(count) +
                     (count == 1 ? " part\n" : " parts\n");
  for (std::size_t p = 0; p < count; ++p) {
    const OIIO::ImageSpec& header = headers[p];
    text += printable(part_label(header, static_cast<int>(p))) + ": ";
    // A display window without a positive size falls back to the data window, so the line then
    // shows the same window twice.
    const bool full = header.full_width > 0 && header.full_height > 0;
    text += "display window " +
            (full ? window(header.full_width, header.full_height, header.full_x, header.full_y)
                  : window(header.width, header.height, header.x, header.y)) +
            ", data window " + window(header.width, header.height, header.x, header.y) + "\n";
    std::vector<std::string> facts;
    if (header.deep) facts.push_back("deep data");
    if (header.depth > 1) facts.push_back("a volume of depth " + std::to_string(header.depth));
    // Straight or premultiplied follows only the oiio:UnassociatedAlpha attribute, and a missing
    // attribute reads as premultiplied.
    if (has_alpha(header))
      facts.push_back(header.get_int_attribute("oiio:UnassociatedAlpha", 0)
                          ? "alpha straight"
                          : "alpha premultiplied");
    else
      facts.push_back("no alpha");
    const std::string compression = header.get_string_attribute("compression");
    if (!compression.empty()) facts.push_back("compression " + printable(compression));
    // levels is indexed by part, like headers, and only parts with more than one level mention
    // them.
    if (levels[p] > 1) facts.push_back(std::to_string(levels[p]) + " MIP levels");
    text += "  " + OIIO::Strutil::join(facts, ", ") + "\n";
    for (const LayerListing& layer : list_layers(header))
      text += "  " + printable(layer_line(header, layer)) + "\n";
  }

  try {
    // Empty layer and part ask for the defaults. A runtime_error becomes the closing explanation
    // instead of ending the description.
    const LayerChoice choice = choose_layer(headers, "", "", path);
    const OIIO::ImageSpec& header = headers[static_cast<std::size_t>(choice.part)];
    std::string what;
    // A named layer is shown by its name alone. Otherwise a grey layer names its one channel, and
    // a colour layer names R, G, B.
    if (!choice.layer.name.empty())
      what = "layer " + choice.layer.name;
    else if (choice.layer.grey())
      what =
          "grey channel " + header.channelnames[static_cast<std::size_t>(choice.layer.colour[0])];
    else
      what = "channels R, G, B";
    // Alpha is added only for unnamed layers: ", A" after R, G, B, or " with alpha" after a grey
    // channel.
    if (choice.layer.alpha >= 0 && choice.layer.name.empty())
      what += choice.layer.grey() ? " with alpha" : ", A";
    text += "apply takes " + printable(part_label(header, choice.part) + ", " + what) + "\n";
  } catch (const std::runtime_error& error) {
    std::string reason = error.what();
    // rfind at position 0 tests whether the message starts with "path: ". If it does, that prefix
    // is cut, because the first line already names the file.
    if (reason.rfind(path + ": ", 0) == 0) reason.erase(0, path.size() + 2);
    text += "apply takes nothing by default: " + printable(reason) + "\n";
  }
  return text;
}

}  // namespace zeb::host
