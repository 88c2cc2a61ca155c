// Internal to host/files: what each output format can hold (channels, alpha, types, parts,
// windows), as the writers tell it and as this host knows it, and the channel types it takes.
#pragma once

#include <OpenImageIO/imageio.h>

#include <string>
#include <vector>

#include "host/files/image_file.hpp"

namespace zeb::host {

struct FormatTraits {
  std::string name;
  bool names = false;          // keeps channel names, so the input's layout goes out unchanged
  bool many_channels = false;  // channels beyond RGBA
  bool alpha = false;
  bool channel_types = false;  // a data type per channel
  bool parts = false;          // several subimages in one file
  bool display_window = false;
  bool origin = false;
  bool negative_origin = false;
  bool tiles = false;
  bool rgb_only = false;        // exactly red, green and blue
  bool straight_alpha = false;  // stores colour not multiplied by alpha
  bool tiff_alpha = false;      // stores either, as marked
  bool one_frame = false;       // all parts share one display window and pixel aspect
  // The channel types it holds, the one it falls back on first; empty when not known here.
  std::vector<OIIO::TypeDesc> types;
};

// What the format of output can hold.
FormatTraits traits_of(OIIO::ImageOutput& output);

// The type a channel of type `in` is written as. An image made in memory has float channels but
// no type of its own to keep: formats not known here get 8 bits, as pictures.
OIIO::TypeDesc output_type(const FormatTraits& traits, OIIO::TypeDesc in, bool from_file,
                           const WriteOptions& options);

// The one type standing for channels of several types, for formats of one type per image: the
// widest float if any channel is float, else the widest integer.
OIIO::TypeDesc widest(const std::vector<OIIO::TypeDesc>& types);

}  // namespace zeb::host
