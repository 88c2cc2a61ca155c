// Internal to host/files: what each output format can hold (channels, alpha, types, parts,
// windows), as the writers tell it and as this host knows it, and the channel types it takes.
#pragma once

#include <OpenImageIO/imageio.h>

#include <cstdint>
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
  // The channel counts the writer takes, where it does not take any. OpenImageIO 2.4's writers
  // refuse other counts at best; the DPX writer ends the process on them (an assertion), the
  // WebP writer crashes once it has refused, and the HEIF writer writes one channel that its
  // reader cannot read back.
  std::vector<int> channel_counts;
  // The most channels OpenImageIO's reader of the format takes (TIFF: "limits:channels"), and
  // the most bytes of pixels a part may have ("limits:imagesize_MB"); 0 where its reader has no
  // limit: a file beyond them would be written and then could not be read back.
  int max_channels = 0;
  uint64_t max_part_bytes = 0;
  // The longest side, in pixels, the format holds; 0: no limit known here.
  int max_side = 0;
  bool straight_alpha = false;  // stores colour not multiplied by alpha
  bool tiff_alpha = false;      // stores either, as marked
  bool one_frame = false;       // all parts share one display window and pixel aspect
  // The channel types it holds, the one it falls back on first; empty when not known here.
  std::vector<OIIO::TypeDesc> types;
};

// What the format of output can hold.
FormatTraits traits_of(OIIO::ImageOutput& output);

// Whether the format's writer takes a part of count channels.
bool takes_channels(const FormatTraits& traits, int count);

// Refuses, before anything is written, parts the format's writer would not take, would end the
// process on (a JPEG side over 65500 pixels) or whose file its reader would not read back (too
// many channels for OpenImageIO's TIFF reader). Throws std::runtime_error naming path, the part
// and the limit.
void check_output_parts(const std::string& path, const FormatTraits& traits,
                        const std::vector<OIIO::ImageSpec>& headers);

// The type a channel of type `in` is written as. An image made in memory has float channels but
// no type of its own to keep: formats not known here get 8 bits, as pictures.
OIIO::TypeDesc output_type(const FormatTraits& traits, OIIO::TypeDesc in, bool from_file,
                           const WriteOptions& options);

// The one type standing for channels of several types, for formats of one type per image: the
// widest float if any channel is float, else the widest integer.
OIIO::TypeDesc widest(const std::vector<OIIO::TypeDesc>& types);

}  // namespace zeb::host
