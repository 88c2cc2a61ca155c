// Internal to host/files: how a layer's channels are coded between a file and the float RGBA
// image the effectors see (sRGB codes and linear light, straight and premultiplied colour), and
// the plumbing that moves a channel's values between the file's types and that image: planes,
// windows, float RGBA buffers.
#pragma once

#include <OpenImageIO/imagebuf.h>
#include <OpenImageIO/imageio.h>

#include <cstddef>
#include <vector>

#include "host/files/image_layers.hpp"

namespace zeb::host {

// Half, float and double channels carry linear values; the others, codes.
bool is_float_type(OIIO::TypeDesc type);

// The sRGB curve: a code of 0..1 to linear light, and linear light to a code.
float srgb_to_linear(float code);
float linear_to_srgb(float value);

// Byte offsets of the channels within one pixel as the file stores it.
std::vector<std::size_t> channel_offsets(const OIIO::ImageSpec& header);

// Where one channel's values lie in memory: the first value, its type and the steps between
// pixels and between rows.
struct Plane {
  const void* data;
  OIIO::TypeDesc type;
  OIIO::stride_t pixel;
  OIIO::stride_t row;
};

// Converts a width x height plane of one channel into type, at to with the given steps.
void convert_plane(const Plane& from, void* to, OIIO::TypeDesc type, OIIO::stride_t pixel,
                   OIIO::stride_t row, int width, int height);

OIIO::ROI data_window(const OIIO::ImageSpec& header);

// The frame the effectors see: the display window, or the data window where a file has none.
OIIO::ROI display_window(const OIIO::ImageSpec& header);

// A float RGBA buffer over roi, on memory the caller owns.
OIIO::ImageBuf rgba_buffer(const OIIO::ROI& roi, bool alpha, float* pixels);

// The layer's colour and alpha from the pixels of a part's data window, described by header, into
// the float RGBA buffer `to`, where the two overlap: linear, premultiplied, a missing alpha as 1.
void decode_layer(const OIIO::ImageSpec& header, const unsigned char* pixels,
                  const LayerChannels& layer, bool straight, OIIO::ImageBuf& to);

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
                  bool display_referred);

}  // namespace zeb::host
