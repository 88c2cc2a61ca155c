/*
 * Moves pixels between a file's stored channels and float RGBA buffers, turning sRGB codes into
 * linear light and back. decode_layer crops a part's data window to the destination, converts each
 * chosen channel with convert_plane into its float slot, decodes integer channels through
 * srgb_to_linear, and then premultiplies straight alpha or fills a missing alpha with 1.
 * encode_layer undoes this in place: it divides by alpha, folds grey into channel 0 and codes or
 * clamps integer channels. The helpers give the windows and channel offsets and wrap caller memory
 * as a four-channel float ImageBuf.
 */
#include "host/files/image_coding.hpp"

#include <OpenImageIO/color.h>
#include <OpenImageIO/imagebufalgo.h>

#include <cmath>
#include <stdexcept>
#include <string>

namespace zeb::host {
namespace {

float clamp_code(float value) {
  // Negative values and NaN fail the test and become 0; 1.3 becomes 1.
  if (!(value > 0.0f)) return 0.0f;  // NaN as well
  return value < 1.0f ? value : 1.0f;
}

// Clamped first so the curve sees only 0..1, and again so the code stays in range.
float srgb_code(float value) { return clamp_code(linear_to_srgb(clamp_code(value))); }

void for_each_value(OIIO::ImageBuf& buffer, const OIIO::ROI& roi, int channel, float (*f)(float)) {
  for (int y = roi.ybegin; y < roi.yend; ++y) {
    // Steps 4 floats per pixel, so buffer must have the four-channel float layout rgba_buffer
    // makes.
    auto* value = static_cast<float*>(buffer.pixeladdr(roi.xbegin, y, 0, channel));
    for (int x = roi.xbegin; x < roi.xend; ++x, value += 4) *value = f(*value);
  }
}

}  // namespace

bool is_float_type(OIIO::TypeDesc type) {
  return type.basetype == OIIO::TypeDesc::HALF || type.basetype == OIIO::TypeDesc::FLOAT ||
         type.basetype == OIIO::TypeDesc::DOUBLE;
}

// OpenImageIO's sRGB_to_linear multiplies by reciprocals where this divides, and differs in the
// last bit on 44 of the 256 8-bit codes and 9980 of the 65536 16-bit ones: decoding stays this,
// so that a file reads into the same floats as before. Its linear_to_sRGB gives the same bits as
// the host's own did on every one of the 2^32 floats.
float srgb_to_linear(float code) {
  // Below the threshold the curve is linear: a code of 0.04 gives about 0.0031.
  if (code <= 0.04045f) return code / 12.92f;
  return std::pow((code + 0.055f) / 1.055f, 2.4f);
}

float linear_to_srgb(float value) { return OIIO::linear_to_sRGB(value); }

std::vector<std::size_t> channel_offsets(const OIIO::ImageSpec& header) {
  std::vector<std::size_t> offsets;
  std::size_t offset = 0;
  for (int c = 0; c < header.nchannels; ++c) {
    offsets.push_back(offset);
    // Channels of different types sit packed, so half R, G, B and a float Z give offsets 0, 2, 4,
    // 6.
    offset += header.channelformat(c).size();
  }
  return offsets;
}

void convert_plane(const Plane& from, void* to, OIIO::TypeDesc type, OIIO::stride_t pixel,
                   OIIO::stride_t row, int width, int height) {
  // One channel, one slice; a failed conversion throws naming both types.
  if (!OIIO::convert_image(1, width, height, 1, from.data, from.type, from.pixel, from.row,
                           OIIO::AutoStride, to, type, pixel, row, OIIO::AutoStride))
    throw std::runtime_error("cannot convert " + std::string(from.type.c_str()) + " pixels to " +
                             type.c_str());
}

OIIO::ROI data_window(const OIIO::ImageSpec& header) {
  return OIIO::ROI(header.x, header.x + header.width, header.y, header.y + header.height);
}

OIIO::ROI display_window(const OIIO::ImageSpec& header) {
  // A display window without positive size counts as absent.
  if (header.full_width <= 0 || header.full_height <= 0) return data_window(header);
  return OIIO::ROI(header.full_x, header.full_x + header.full_width, header.full_y,
                   header.full_y + header.full_height);
}

OIIO::ImageBuf rgba_buffer(const OIIO::ROI& roi, bool alpha, float* pixels) {
  // The origin is the ROI's start, so pixel coordinates match the file's windows.
  OIIO::ImageSpec layout(roi.width(), roi.height(), 4, OIIO::TypeDesc::FLOAT);
  layout.x = roi.xbegin;
  layout.y = roi.ybegin;
  layout.channelnames = {"R", "G", "B", "A"};
  layout.alpha_channel = alpha ? 3 : -1;
  // pixels must hold width times height times 4 floats for as long as the buffer is used.
  return OIIO::ImageBuf(layout, pixels);
}

void decode_layer(const OIIO::ImageSpec& header, const unsigned char* pixels,
                  const LayerChannels& layer, bool straight, OIIO::ImageBuf& to) {
  const OIIO::ROI region = OIIO::roi_intersection(data_window(header), to.roi());
  if (!region.defined() || region.width() <= 0 || region.height() <= 0) return;
  const auto offsets = channel_offsets(header);
  // Rows are taken as width pixels packed without padding.
  const auto pixel = static_cast<OIIO::stride_t>(header.pixel_bytes(true));
  const OIIO::stride_t row = pixel * header.width;
  // With header.x 10, region.xbegin 12 and 6-byte pixels, the first value lies 12 bytes into the
  // row.
  const unsigned char* first =
      pixels + (region.ybegin - header.y) * row + (region.xbegin - header.x) * pixel;
  auto* out = static_cast<float*>(to.pixeladdr(region.xbegin, region.ybegin));
  const auto plane = [&](int c) {
    return Plane{first + offsets[static_cast<std::size_t>(c)], header.channelformat(c), pixel, row};
  };
  for (int slot = 0; slot < 3; ++slot) {
    // A grey layer copies its single channel into all three colour slots.
    const int c = layer.colour[layer.grey() ? 0 : static_cast<std::size_t>(slot)];
    convert_plane(plane(c), out + slot, OIIO::TypeDesc::FLOAT, to.pixel_stride(),
                  to.scanline_stride(), region.width(), region.height());
    // Integer channels are read as sRGB codes and made linear; float channels are linear already.
    if (!is_float_type(header.channelformat(c))) for_each_value(to, region, slot, srgb_to_linear);
  }
  if (layer.alpha >= 0) {
    convert_plane(plane(layer.alpha), out + 3, OIIO::TypeDesc::FLOAT, to.pixel_stride(),
                  to.scanline_stride(), region.width(), region.height());
    // Premultiplies only once both colour and alpha are in place.
    if (straight) OIIO::ImageBufAlgo::premult(to, to, region);
  } else {
    OIIO::ROI alpha = region;
    alpha.chbegin = 3;
    alpha.chend = 4;
    // Only the alpha channel of the region is filled; the colour stays.
    OIIO::ImageBufAlgo::fill(to, {1.0f, 1.0f, 1.0f, 1.0f}, alpha);
  }
}

void encode_layer(OIIO::ImageBuf& result, bool grey, const LayerCoding& coding,
                  bool display_referred) {
  const OIIO::ROI data = result.roi();
  // Division comes first, the inverse of decode_layer's premultiply, before grey folding or
  // coding.
  if (coding.straight) OIIO::ImageBufAlgo::unpremult(result, result);
  if (grey) {
    // Equal channels are the grey itself, bit for bit: the weighted sum of three equal values
    // can miss it by a unit in the last place (0.7 gives 0.69999993).
    auto* pixel = static_cast<float*>(result.localpixels());
    // Walks the whole local buffer as packed four-float pixels.
    for (OIIO::imagesize_t i = 0; i < result.spec().image_pixels(); ++i, pixel += 4) {
      const float r = pixel[0], g = pixel[1], b = pixel[2];
      pixel[0] = r == g && g == b ? r : 0.2126f * r + 0.7152f * g + 0.0722f * b;
    }
  }
  if (coding.integer) {
    // A grey layer codes only channel 0, where its luminance now lies.
    for (int slot = 0; slot < (grey ? 1 : 3); ++slot)
      for_each_value(result, data, slot, display_referred ? clamp_code : srgb_code);
  }
  // Integer alpha is only clamped, never passed through the sRGB curve.
  if (coding.integer_alpha) for_each_value(result, data, 3, clamp_code);
}

}  // namespace zeb::host
