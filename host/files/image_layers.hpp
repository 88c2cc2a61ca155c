// Layers and parts of image files: which channels of which part the effectors work on.
//
// Channel names follow the OpenEXR convention: the text before the last '.' names the layer
// ("ViewLayer.Combined.R" is channel R of layer "ViewLayer.Combined"); channels without a '.'
// (R, G, B, A, Y, Z) form the unnamed layer. A layer the host can work on has channels R, G
// and B, or a grey channel Y, and may have an alpha A.
//
// Which layer, when none is named: the channels named exactly R, G, B (and A); else the one
// named layer that has R, G and B; else, when every channel is VIEWLAYER.PASS.CHANNEL of one
// view layer (a Blender multilayer EXR of one view layer), the layer VIEWLAYER.Combined.
// Otherwise several such layers are refused, listing them (a Blender file's *.Combined ones
// first) so that the user can name one. A part without any of these is taken as grey when it
// has a channel Y, or one channel only, or one channel and an alpha. Which part, when none is
// named: the first part that has the layer.
#pragma once

#include <OpenImageIO/imageio.h>

#include <optional>
#include <string>
#include <vector>

namespace zeb::host {

// Where a layer's colour and alpha lie among a part's channels.
struct LayerChannels {
  std::string name;         // empty for the unnamed layer
  std::vector<int> colour;  // the R, G and B channels, or one grey channel
  int alpha = -1;           // the A channel, or -1
  bool grey() const { return colour.size() == 1; }
};

// The channels of one layer, in file order, for listings.
struct LayerListing {
  std::string name;  // empty for the unnamed layer
  std::vector<int> channels;
};

// The layers of a part, in the order of their first channel.
std::vector<LayerListing> list_layers(const OIIO::ImageSpec& header);

// The layer called name ("" for the unnamed one) when it has R, G and B, or Y.
std::optional<LayerChannels> find_layer(const OIIO::ImageSpec& header, const std::string& name);

// The names of the part's layers that have R, G and B, in order ("" for the unnamed layer).
std::vector<std::string> colour_layer_names(const OIIO::ImageSpec& header);

// A part's name as the file gives it (an OpenEXR part name), or empty.
std::string part_name(const OIIO::ImageSpec& header);
// How messages name a part: part 2 "beauty", or part 2 when it has no name.
std::string part_label(const OIIO::ImageSpec& header, int index);

struct LayerChoice {
  int part = 0;
  LayerChannels layer;
};

// Picks the part and layer as the header comment says. part is empty (any part), an index from
// 0 written in digits, or a part name; layer is empty (the default rules) or a layer's name.
// Throws std::runtime_error beginning "origin: " that says what is missing and what there is.
LayerChoice choose_layer(const std::vector<OIIO::ImageSpec>& parts, const std::string& part,
                         const std::string& layer, const std::string& origin);

}  // namespace zeb::host
