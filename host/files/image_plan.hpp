// Internal to host/files: how an image and the file it came from go out in another file, decided
// before any pixel is coded or written: which channels each part keeps, in what types and under
// what names, the description of each part, and the notes on what the format cannot hold.
#pragma once

#include <OpenImageIO/imageio.h>

#include <string>
#include <vector>

#include "host/files/image_coding.hpp"
#include "host/files/image_file.hpp"
#include "host/files/image_formats.hpp"
#include "host/files/image_layers.hpp"

namespace zeb::host {

// A part as it goes out: its description and its pixels in the description's channel types,
// either the input's own bytes (nothing to change) or converted ones.
struct OutputPart {
  OIIO::ImageSpec header;
  std::vector<unsigned char> owned;
  const unsigned char* pixels = nullptr;
};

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
                                       const WriteOptions& options);

// The note naming the channels give_one_type changed; where says in which part, or is empty.
std::string one_type_note(const std::string& path, const FormatTraits& traits,
                          const std::string& where, const std::vector<std::string>& changed);

// The description of a part as written: windows as far as the format holds them, the channels
// named and typed, the metadata that still applies.
OIIO::ImageSpec output_header(const OIIO::ImageSpec& in, const std::vector<OutChannel>& channels,
                              const FormatTraits& traits, const std::string& in_format,
                              bool coding_changes, const WriteOptions& options);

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
                     bool from_file, const WriteOptions& options);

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
                                       bool straight_out);

// A window as "640x480+0+0".
std::string window_text(const OIIO::ROI& roi);

// A format whose parts share one display window and pixel aspect (OpenEXR) cannot take pages of
// different sizes as they are. The other parts take the processed part's; their data windows,
// and so their pixels, stay as they were. Answers the note, or empty.
std::string share_frame(const std::string& path, const FormatTraits& traits,
                        std::vector<OutputPart>& parts, int processed);

}  // namespace zeb::host
