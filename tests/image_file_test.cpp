// Image files through OpenImageIO: channel layouts in, channels and metadata out, the sRGB
// coding of 8/16-bit files, and the whole-or-nothing write.
#include "host/files/image_file.hpp"

#include <OpenImageIO/half.h>
#include <OpenImageIO/imagebuf.h>
#include <OpenImageIO/imagebufalgo.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

#include "host/files/atomic_file.hpp"
#include "host/files/image_coding.hpp"
#include "host/files/image_verify.hpp"

namespace zeb::host {
namespace {

namespace fs = std::filesystem;

// Each test gets its own scratch folder. The helpers write inputs straight through OpenImageIO and
// read outputs back channel by channel or byte by byte, so what read_image_file and
// write_image_file do is checked against the library itself rather than against the host's own
// reader.
class ImageFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at once out of each other's files. Tests in one
    // process reuse the same name, which is safe because TearDown empties it after each one.
    dir_ = fs::temp_directory_path() / ("zeb_image_test_" + std::to_string(::getpid()));
    // create_directories succeeds quietly when the folder already exists, so a folder left behind
    // by an earlier run does not fail SetUp.
    fs::create_directories(dir_);
  }
  // Removing the whole folder means a later test never sees an "out.exr" or "in.png" left by an
  // earlier one, so each file a test reads is one that test wrote.
  void TearDown() override { fs::remove_all(dir_); }
  // Every file name a test uses resolves under the scratch folder. Error messages from the host
  // begin with this full path, which the message checks build with the same call.
  std::string path(const char* name) const { return (dir_ / name).string(); }

  // Writes a file with OpenImageIO directly, in a layout the host's writer never makes.
  // formats: a type per channel, or empty for type in all.
  void write_raw(const char* name, int width, int height, const std::vector<std::string>& names,
                 OIIO::TypeDesc type, const std::vector<float>& pixels, int alpha = -1,
                 const std::vector<OIIO::TypeDesc>& formats = {}) {
    // The writer is chosen from the file's extension. A null result stops the test before any
    // header is built.
    auto out = OIIO::ImageOutput::create(path(name));
    ASSERT_TRUE(out);
    // The channel count comes from the names, so the pixel vector must hold names.size() floats
    // per pixel in row order.
    OIIO::ImageSpec header(width, height, static_cast<int>(names.size()), type);
    header.channelnames = names;
    // An empty list leaves every channel in type. A filled list must have one entry per name,
    // which is how a float file with a uint last channel is made.
    header.channelformats = formats;
    // -1 marks no alpha. The callers pass the index of the last channel, such as 1 for Y,A and 3
    // for R,G,B,A.
    header.alpha_channel = alpha;
    // This metadata entry is what the round-trip test looks for in the host's output header.
    header.attribute("Artist", "zeb test");
    header.attribute("oiio:UnassociatedAlpha", 1);  // the values as given, not divided by alpha
    ASSERT_TRUE(out->open(path(name), header));
    // The pixels are handed over as floats and the library converts them to the file's type. For 8
    // bits, 0.5 becomes code 128, since 0.5 × 255 = 127.5 rounds up.
    ASSERT_TRUE(out->write_image(OIIO::TypeDesc::FLOAT, pixels.data()));
    ASSERT_TRUE(out->close());
  }

  // One channel of a file's part, by name, as floats: straight colour stays straight, 8/16-bit
  // values are codes 0..1. Read past OpenImageIO's image cache, which would remember an earlier
  // file of the same name.
  static std::vector<float> channel(const std::string& file, const std::string& name,
                                    int part = 0) {
    // Setting this attribute in the open configuration asks the reader to leave straight colour as
    // stored instead of multiplying it by alpha, so the returned values are the file's own.
    OIIO::ImageSpec config;
    config.attribute("oiio:UnassociatedAlpha", 1);
    auto in = OIIO::ImageInput::open(file, &config);
    // An empty vector stands for every failure: a file that cannot be opened, a part that does not
    // exist or a missing channel. Equality checks against a filled expectation then fail.
    if (!in || !in->seek_subimage(part, 0)) return {};
    const OIIO::ImageSpec& header = in->spec();
    const int c = header.channelindex(name);
    if (c < 0) return {};
    // One float per pixel of the data window, since only the single channel from c to c + 1 is
    // read.
    std::vector<float> values(header.image_pixels());
    if (!in->read_image(part, 0, c, c + 1, OIIO::TypeDesc::FLOAT, values.data())) return {};
    return values;
  }

  // Counts parts by seeking subimages 0, 1, 2 and so on at MIP level 0 until one fails. A file
  // that cannot be opened counts as 0.
  static int part_count(const std::string& file) {
    auto in = OIIO::ImageInput::open(file);
    int count = 0;
    while (in && in->seek_subimage(count, 0)) ++count;
    return count;
  }

  // Writes parts with OpenImageIO, as a renderer or compositor would, each part's pixels in its
  // own channel types (see native).
  void write_parts(const char* name, const std::vector<OIIO::ImageSpec>& headers,
                   const std::vector<std::vector<unsigned char>>& pixels) {
    // Writes every part in the channel types its own header declares, which the host's writer
    // cannot be made to do, so the inputs look like a renderer's and not like the host's own
    // files.
    auto out = OIIO::ImageOutput::create(path(name));
    ASSERT_TRUE(out);
    // Opening with every header at once lets a multi-part format lay out all parts before any
    // pixels arrive, as OpenEXR needs. The error text is printed when this fails.
    ASSERT_TRUE(out->open(path(name), static_cast<int>(headers.size()), headers.data()))
        << out->geterror();
    for (std::size_t p = 0; p < headers.size(); ++p) {
      if (p > 0) {
        // Each part after the first is started with AppendSubimage, and its header must be one of
        // those declared at the first open.
        ASSERT_TRUE(out->open(path(name), headers[p], OIIO::ImageOutput::AppendSubimage));
      }
      // TypeUnknown says the buffer is already in the file's own per-channel types, exactly as
      // native() packs it, so no conversion happens on the way in.
      ASSERT_TRUE(out->write_image(OIIO::TypeUnknown, pixels[p].data())) << out->geterror();
    }
    ASSERT_TRUE(out->close());
  }

  // The data window's pixels in the header's channel types: value(c, x, y) for channel c of the
  // pixel x columns and y rows into the data window.
  static std::vector<unsigned char> native(const OIIO::ImageSpec& header,
                                           const std::function<double(int, int, int)>& value) {
    // With native set to true, image_bytes sums each channel's own size. For example,
    // two_layer_header packs 3 halves, 4 floats and 1 uint into 6 + 16 + 4 = 26 bytes per pixel,
    // over 24 pixels.
    std::vector<unsigned char> bytes(static_cast<std::size_t>(header.image_bytes(true)));
    unsigned char* at = bytes.data();
    // Rows, then columns, then channels: the interleaved order write_image expects for a
    // contiguous buffer.
    for (int y = 0; y < header.height; ++y)
      for (int x = 0; x < header.width; ++x)
        for (int c = 0; c < header.nchannels; ++c) {
          // channelformat falls back to the header's single format when channelformats is empty,
          // so plain headers work here too.
          const OIIO::TypeDesc type = header.channelformat(c);
          const double v = value(c, x, y);
          // Each type is stored with its own conversion and copied with memcpy, so no alignment is
          // assumed at the running byte offset.
          if (type == OIIO::TypeDesc::HALF) {
            const half h(static_cast<float>(v));
            std::memcpy(at, &h, sizeof h);
          } else if (type == OIIO::TypeDesc::UINT) {
            // The value is truncated straight to an integer, which keeps ids such as 16777218
            // exact where a float would round them.
            const auto u = static_cast<uint32_t>(v);
            std::memcpy(at, &u, sizeof u);
          } else if (type == OIIO::TypeDesc::UINT8) {  // v as a code 0..1, as OpenImageIO reads it
            // 0.5 × 255 = 127.5, which lround makes code 128. This is the same code write_raw gets
            // through OpenImageIO, so both helpers store 0.5 alike.
            const auto u = static_cast<uint8_t>(std::lround(v * 255));
            std::memcpy(at, &u, sizeof u);
          } else if (type == OIIO::TypeDesc::UINT16) {
            // 0.5 × 65535 = 32767.5 rounds to 32768.
            const auto u = static_cast<uint16_t>(std::lround(v * 65535));
            std::memcpy(at, &u, sizeof u);
          } else {
            // Every type not matched above is written as a 4-byte float. The callers declare no
            // type other than half, float, uint, uint8 and uint16.
            const auto f = static_cast<float>(v);
            std::memcpy(at, &f, sizeof f);
          }
          // Advancing by this channel's size packs mixed types tightly, matching image_bytes(true)
          // above.
          at += type.size();
        }
    return bytes;
  }

  // Asks the reader to tell straight colour ("oiio:UnassociatedAlpha"), not to convert it.
  static OIIO::ImageSpec header_of(const std::string& file, int part = 0) {
    // Reading with the straight-colour attribute lets tests see whether the output is marked as
    // holding straight colour through its "oiio:UnassociatedAlpha" attribute.
    OIIO::ImageSpec config;
    config.attribute("oiio:UnassociatedAlpha", 1);
    auto in = OIIO::ImageInput::open(file, &config);
    // A failed open or seek yields a default ImageSpec with zero size and no channel names, so
    // comparisons against a real header fail.
    if (!in || !in->seek_subimage(part, 0)) return {};
    return in->spec();
  }

  // One channel of one part as the file stores it, byte for byte.
  static std::vector<unsigned char> stored(const std::string& file, int part,
                                           const std::string& name) {
    // No configuration is given here: the bytes are wanted exactly as stored, and TypeUnknown
    // below skips any conversion.
    auto in = OIIO::ImageInput::open(file);
    if (!in || !in->seek_subimage(part, 0)) return {};
    const OIIO::ImageSpec header = in->spec();
    const int c = header.channelindex(name);
    if (c < 0) return {};
    // The size is the pixel count times this channel's own byte size, for example 24 pixels of a
    // half channel give 48 bytes.
    std::vector<unsigned char> bytes(header.image_pixels() * header.channelformat(c).size());
    // Reading one channel at its native size lets vector equality check NaN payloads, -0.0 and
    // subnormals, which float comparison would treat as unequal or equal.
    if (!in->read_image(part, 0, c, c + 1, OIIO::TypeUnknown, bytes.data())) return {};
    return bytes;
  }

  // The first pixel as stored: straight colour stays straight, 8/16-bit values as codes 0..1.
  static std::vector<float> first_pixel(const std::string& file) {
    // Reads the whole image as floats with straight colour left alone, then keeps only the first
    // nchannels values, which are the top-left pixel of the data window.
    OIIO::ImageSpec config;
    config.attribute("oiio:UnassociatedAlpha", 1);
    auto in = OIIO::ImageInput::open(file, &config);
    if (!in) return {};
    const OIIO::ImageSpec& header = in->spec();
    // The buffer holds every pixel because read_image fills the whole data window; it is trimmed
    // to one pixel only after the read.
    std::vector<float> pixels(header.image_pixels() * static_cast<std::size_t>(header.nchannels));
    if (!in->read_image(0, 0, 0, header.nchannels, OIIO::TypeDesc::FLOAT, pixels.data())) return {};
    pixels.resize(static_cast<std::size_t>(header.nchannels));
    return pixels;
  }

  // Set in SetUp and used by path() and by the folder case of ProblemsNameTheFile.
  fs::path dir_;
};

TEST_F(ImageFileTest, OneChannelReadsAsOpaqueGrey) {
  write_raw("grey.exr", 2, 1, {"Y"}, OIIO::TypeDesc::FLOAT, {0.5f, 7.0f});
  const ImageFile image = read_image_file(path("grey.exr"));
  EXPECT_FALSE(image.has_alpha);
  EXPECT_EQ(image.rgba, (std::vector<float>{0.5f, 0.5f, 0.5f, 1.0f, 7.0f, 7.0f, 7.0f, 1.0f}));
}

// A grey layer reads as equal red, green and blue; untouched, it goes back bit for bit (a
// weighted sum of three 0.7s is 0.69999993), and colour goes back as its luminance.
TEST_F(ImageFileTest, GreyGoesBackBitForBitAndColourAsItsLuminance) {
  // Values above 1 and exactly 0 are included, so the bit-for-bit check covers more than ordinary
  // greys.
  write_raw("grey.exr", 4, 1, {"Y"}, OIIO::TypeDesc::FLOAT, {0.7f, 0.1f, 3.3f, 0.0f});
  ImageFile image = read_image_file(path("grey.exr"));
  write_image_file(path("same.exr"), image);
  // The stored bytes must match, not just the floats, so grey written back must not pass through a
  // weighted sum when red, green and blue are still equal.
  EXPECT_EQ(stored(path("same.exr"), 0, "Y"), stored(path("grey.exr"), 0, "Y"));
  // Index 12 is the red of the fourth pixel (3 × 4). With red 1 and green and blue 0, the
  // luminance written is the red weight alone, 0.2126.
  image.rgba[12] = 1.0f;  // the last pixel turns red
  write_image_file(path("red.exr"), image);
  EXPECT_EQ(channel(path("red.exr"), "Y"), (std::vector<float>{0.7f, 0.1f, 3.3f, 0.2126f}));
}

// PNG colour is straight: decoded from sRGB first, then multiplied by alpha.
TEST_F(ImageFileTest, GreyAndAlphaPngIsDecodedFromSrgbThenPremultiplied) {
  // Grey with alpha in 8 bits. 0.5 is stored as code 128 and 0.25 as code 64 (63.75 rounded).
  write_raw("ga.png", 1, 1, {"Y", "A"}, OIIO::TypeDesc::UINT8, {0.5f, 0.25f}, 1);
  const ImageFile image = read_image_file(path("ga.png"));
  ASSERT_TRUE(image.has_alpha);
  const float code = 128.0f / 255.0f;  // 0.5 stored in 8 bits
  const float alpha = 64.0f / 255.0f;  // alpha is not sRGB-coded
  EXPECT_NEAR(image.rgba[3], alpha, 1e-6f);
  // The grey code is decoded from sRGB first and only then multiplied by the linear alpha, so
  // doing the two steps in the other order would not match.
  EXPECT_NEAR(image.rgba[0], srgb_to_linear(code) * alpha, 1e-6f);
  // Dividing alpha back out gives the decoded straight value: code 128 of 255 decodes to about
  // 0.2158.
  EXPECT_NEAR(image.rgba[0] / alpha, 0.2158f, 1e-3f);
}

TEST_F(ImageFileTest, ExtraChannelsAndMetadataSurviveAnExrRoundTrip) {
  // Five channels with alpha at index 3. Z is not part of the colour, so it has to travel beside
  // rgba and come back in the output.
  write_raw("deep.exr", 2, 1, {"R", "G", "B", "A", "Z"}, OIIO::TypeDesc::FLOAT,
            {1, 2, 3, 0.5f, 10, 4, 5, 6, 0.75f, 20}, 3);
  ImageFile image = read_image_file(path("deep.exr"));
  // Z does not appear in rgba, which holds exactly four values per pixel.
  EXPECT_EQ(image.rgba, (std::vector<float>{1, 2, 3, 0.5f, 4, 5, 6, 0.75f}));
  image.rgba[0] = 100.0f;
  // An empty list of notes means the EXR output lost nothing from the input.
  EXPECT_TRUE(write_image_file(path("out.exr"), image).empty());

  const ImageFile out = read_image_file(path("out.exr"));
  EXPECT_EQ(out.rgba, (std::vector<float>{100, 2, 3, 0.5f, 4, 5, 6, 0.75f}));
  // Z is written back from what was read, with both pixels in order.
  EXPECT_EQ(channel(path("out.exr"), "Z"), (std::vector<float>{10, 20}));
  EXPECT_EQ(out.header.get_string_attribute("Artist"), "zeb test");
  // The output keeps the input's float type when no -d is given.
  EXPECT_EQ(out.header.format, OIIO::TypeDesc::FLOAT);
}

TEST_F(ImageFileTest, HalfStaysHalfAndIntegerDepthIsKept) {
  // Half input is written back as half, and 16-bit PNG input as 16 bits.
  write_raw("h.exr", 1, 1, {"R", "G", "B"}, OIIO::TypeDesc::HALF, {1, 2, 3});
  write_image_file(path("h2.exr"), read_image_file(path("h.exr")));
  EXPECT_EQ(read_image_file(path("h2.exr")).header.format, OIIO::TypeDesc::HALF);
  write_raw("w.png", 1, 1, {"R", "G", "B"}, OIIO::TypeDesc::UINT16, {0.1f, 0.2f, 0.3f});
  write_image_file(path("w2.png"), read_image_file(path("w.png")));
  const ImageFile again = read_image_file(path("w2.png"));
  EXPECT_EQ(again.header.format, OIIO::TypeDesc::UINT16);
  // 0.3 goes in as a 16-bit sRGB code and is decoded on reading. Written back and read again, it
  // matches the decoded value to within 1e-4, well inside one 16-bit step.
  EXPECT_NEAR(again.rgba[2], srgb_to_linear(0.3f), 1e-4f);
}

TEST_F(ImageFileTest, IntegerOutputsAreClampedAndFormatsWithoutAlphaSaySo) {
  // An image built in memory rather than read, carrying out-of-range values and an extra channel
  // that PNG cannot hold.
  ImageFile image = make_image(1, 1);
  image.rgba = {4.0f, -1.0f, 0.5f, 0.5f};
  image.has_alpha = true;
  image.extra_names = {"Z"};
  image.extra = {3.0f};
  // PNG keeps alpha but not Z, so exactly one note is expected, naming the Z channel.
  EXPECT_TRUE(write_image_file(path("a.png"), image).size() == 1);  // the Z channel
  const ImageFile png = read_image_file(path("a.png"));
  // Red 4.0 under alpha 0.5 is straight 8.0. Clamped to code 255, it is read back as 1 × alpha, so
  // it equals the alpha read back.
  EXPECT_FLOAT_EQ(png.rgba[0], png.rgba[3]);  // straight 8, clamped to 1, times alpha
  // -1 clamps to code 0.
  EXPECT_FLOAT_EQ(png.rgba[1], 0.0f);
  // Blue 0.5 under alpha 0.5 is straight 1.0, code 255, which is read back as 1 × 0.502 ≈ 0.5.
  EXPECT_NEAR(png.rgba[2], 0.5f, 0.01f);
  EXPECT_NEAR(png.rgba[3], 0.5f, 0.01f);

  // HDR has no alpha channel and no room for Z, so two notes are expected, with the alpha note
  // first.
  const std::vector<std::string> notes = write_image_file(path("a.hdr"), image);
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_NE(notes[0].find("holds no alpha"), std::string::npos) << notes[0];
  // HDR stores float colour, so 4.0 is not clamped. The tolerance allows for the format's coarse
  // coding.
  EXPECT_NEAR(read_image_file(path("a.hdr")).rgba[0], 4.0f, 0.05f);
}

TEST_F(ImageFileTest, ProblemsNameTheFile) {
  // A file whose contents are not an image at all, so opening succeeds but decoding fails.
  std::ofstream(path("junk.png")) << "junk";
  // The three cases cover a missing file, an unreadable file and a folder. Each must be refused
  // with the path in front and a phrase saying which case it was.
  for (const auto& [file, message] :
       std::vector<std::pair<std::string, std::string>>{{path("none.exr"), "no such file"},
                                                        {path("junk.png"), "cannot read the image"},
                                                        {dir_.string(), "is a folder"}}) {
    try {
      read_image_file(file);
      ADD_FAILURE() << file;
    } catch (const std::runtime_error& error) {
      // rfind from position 0 returns 0 only when the message starts with the path followed by ":
      // ".
      EXPECT_EQ(std::string(error.what()).rfind(file + ": ", 0), 0u) << error.what();
      EXPECT_NE(std::string(error.what()).find(message), std::string::npos) << error.what();
    }
  }
  // Paths with an unknown extension, or in a folder that does not exist, are refused before any
  // write.
  EXPECT_THROW(check_writable_image_path(path("x.unknown")), std::runtime_error);
  EXPECT_THROW(check_writable_image_path(path("no/x.exr")), std::runtime_error);
  // writes_float depends only on the extension: EXR takes float, PNG does not.
  EXPECT_TRUE(writes_float(path("x.exr")));
  EXPECT_FALSE(writes_float(path("x.png")));
}

TEST_F(ImageFileTest, SrgbCodingRoundTrips) {
  // The codes cover both ends, 0.04045 where the sRGB curve changes from its straight segment to
  // its power segment, and points on either side.
  for (const float code : {0.0f, 0.02f, 0.04045f, 0.2f, 0.5f, 0.9f, 1.0f})
    EXPECT_NEAR(linear_to_srgb(srgb_to_linear(code)), code, 1e-6f) << code;
}

// --- layers, parts and windows as pipelines write them ---

// A render pass file: an AO layer in half, the beauty in float, and an object id in 32-bit
// integers that no float could carry.
OIIO::ImageSpec two_layer_header() {
  using T = OIIO::TypeDesc;
  // A 6 × 4 image with eight channels. The float set here is overridden per channel by
  // channelformats below.
  OIIO::ImageSpec header(6, 4, 8, T::FLOAT);
  header.channelnames = {"ViewLayer.AO.R",       "ViewLayer.AO.G",
                         "ViewLayer.AO.B",       "ViewLayer.Combined.R",
                         "ViewLayer.Combined.G", "ViewLayer.Combined.B",
                         "ViewLayer.Combined.A", "object_id"};
  // Three halves, four floats and one 32-bit unsigned integer, matching the channel names in
  // order.
  header.channelformats = {T::HALF,  T::HALF,  T::HALF,  T::FLOAT,
                           T::FLOAT, T::FLOAT, T::FLOAT, T::UINT};
  // Set so the test can check that the compression of the input is carried to the output.
  header.attribute("compression", "piz");
  return header;
}

// Gives every channel and pixel a value of its own. For example, channel 3 at (0, 0) is 0.3 and at
// (1, 2) is 0.312.
double two_layer_value(int c, int x, int y) {
  if (c == 6) return 0.5;                 // the beauty's alpha
  // 16777217 is the first integer a float cannot hold, so a bit-for-bit match of object_id proves
  // the ids never passed through float.
  if (c == 7) return 16777217.0 + x + y;  // 2^24 + 1 and up
  return 0.1 * c + 0.01 * x + 0.001 * y;
}

TEST_F(ImageFileTest, TwoLayerExrIsRefusedWithoutALayerAndKeepsEveryOtherChannelWithOne) {
  const OIIO::ImageSpec header = two_layer_header();
  write_parts("layers.exr", {header}, {native(header, two_layer_value)});
  // Without a layer, two layers each with R, G and B are ambiguous, and the refusal must list both
  // layer names.
  try {
    read_image_file(path("layers.exr"));
    ADD_FAILURE() << "two layers with R, G and B were taken without --layer";
  } catch (const std::runtime_error& error) {
    EXPECT_NE(std::string(error.what()).find("ViewLayer.AO, ViewLayer.Combined"), std::string::npos)
        << error.what();
  }

  // The first option names a layer and the second a part; an empty string leaves that choice
  // unset.
  ImageFile image = read_image_file(path("layers.exr"), {"ViewLayer.Combined", ""});
  ASSERT_TRUE(image.has_alpha);
  // rgba[0] is Combined.R of pixel (0, 0), that is, two_layer_value(3, 0, 0) = 0.3.
  EXPECT_FLOAT_EQ(image.rgba[0], static_cast<float>(two_layer_value(3, 0, 0)));  // Combined.R
  EXPECT_FLOAT_EQ(image.rgba[2], static_cast<float>(two_layer_value(5, 0, 0)));  // Combined.B
  EXPECT_FLOAT_EQ(image.rgba[3], 0.5f);
  // Every fourth value is a pixel's red, so only Combined.R changes.
  for (std::size_t i = 0; i < image.rgba.size(); i += 4) image.rgba[i] = 42.0f;
  EXPECT_TRUE(write_image_file(path("out.exr"), image).empty());

  const OIIO::ImageSpec in = header_of(path("layers.exr"));
  const OIIO::ImageSpec out = header_of(path("out.exr"));
  // The output keeps the input's channel names in order and each channel's own type.
  EXPECT_EQ(out.channelnames, in.channelnames);
  EXPECT_EQ(out.channelformats, in.channelformats);
  EXPECT_EQ(out.get_string_attribute("compression"), "piz");
  // The other layer, the ids and the untouched beauty channels must match the input byte for byte,
  // not only in value.
  for (const char* name : {"ViewLayer.AO.R", "ViewLayer.AO.G", "ViewLayer.AO.B", "object_id",
                           "ViewLayer.Combined.G", "ViewLayer.Combined.A"})
    EXPECT_EQ(stored(path("out.exr"), 0, name), stored(path("layers.exr"), 0, name)) << name;
  // 24 values: one per pixel of the 6 × 4 image.
  EXPECT_EQ(channel(path("out.exr"), "ViewLayer.Combined.R"), std::vector<float>(24, 42.0f));
}

TEST_F(ImageFileTest, EveryOtherPartComesBackBitForBit) {
  using T = OIIO::TypeDesc;
  // Four channels take OpenImageIO's default names R, G, B and A, so this part is the one the host
  // picks as colour.
  OIIO::ImageSpec beauty(4, 3, 4, T::HALF);
  beauty.attribute("name", "beauty");
  // A second part with two channels of different types and no colour, which the host must carry
  // through without reading.
  OIIO::ImageSpec depth(5, 2, 2, T::FLOAT);
  depth.channelnames = {"Z", "mask"};
  depth.channelformats = {T::FLOAT, T::HALF};
  depth.attribute("name", "depth");
  // The data window starts one column in, at x = 1, while the display window is 4 × 3 from (0, 0),
  // the same as the beauty's.
  depth.x = 1;  // a data window of its own; the display window is shared, as OpenEXR demands
  depth.full_width = 4;
  depth.full_height = 3;
  // Values that only a byte comparison checks: NaN at x = 1, -0.0 at x = 2, and at (0, 0) a tiny
  // 1e-40 that a float holds only as a subnormal.
  const auto odd = [](int c, int x, int y) {
    return c == 0 && x == 1 ? std::nan("") : c == 0 && x == 2 ? -0.0 : 1e-40 + x - y;
  };
  write_parts("parts.exr", {beauty, depth},
              {native(beauty, [](int c, int x, int) { return c == 3 ? 1.0 : 0.25 * x; }),
               native(depth, odd)});

  // With no part chosen, the host reads part 0, the 4 × 3 beauty, so the width is 4.
  ImageFile image = read_image_file(path("parts.exr"));
  EXPECT_EQ(image.width, 4);
  // Every channel of every pixel set to 0.5, including alpha.
  image.rgba.assign(image.rgba.size(), 0.5f);
  EXPECT_TRUE(write_image_file(path("out.exr"), image).empty());
  // Part 0 is still the beauty and keeps its name.
  EXPECT_EQ(header_of(path("out.exr"), 0).get_string_attribute("name"), "beauty");
  EXPECT_EQ(channel(path("out.exr"), "R"), std::vector<float>(12, 0.5f));
  const OIIO::ImageSpec second = header_of(path("out.exr"), 1);
  EXPECT_EQ(second.get_string_attribute("name"), "depth");
  // The depth part keeps its data window origin and not the beauty's.
  EXPECT_EQ(second.x, 1);
  // Z and mask must come back byte for byte, so NaN, -0.0 and the subnormal survive.
  for (const char* name : {"Z", "mask"})
    EXPECT_EQ(stored(path("out.exr"), 1, name), stored(path("parts.exr"), 1, name)) << name;

  // A PNG holds one image: the other part is named as left out.
  const std::vector<std::string> notes = write_image_file(path("out.png"), image);
  // PNG gets the beauty only, with one note naming the part left out by number and name.
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0],
            path("out.png") + ": the png format holds one image; left out part 1 \"depth\"");
}

// --- several parts into formats that hold several ---

// Files of two parts as pipelines make them: a multi-part EXR (a beauty and a second part in
// float with integer ids, sharing the display window as OpenEXR demands), a two-page TIFF scan
// whose pages differ in size and depth, and one whose pages hold straight colour and alpha.
struct PartCase {
  // The test's name, printed by PrintTo and used as the instantiated test's name.
  const char* name;
  // Which of write_input's three files to make and read.
  const char* input;  // "parts.exr", "pages.tif" or "straight.tif"
  const char* part;   // --part
  const char* output;
  // The part, 0 or 1, whose red the test sets to 0.5. The other part must come back unchanged.
  int processed;                                 // the part the pass works on
  // The note is compared in full after the output's path is put in front of it.
  const char* note;                              // after the output's name; "" for none
  // Left unknown, the writer picks the output type. The ExrPartsIntoSixteenBitTiff case uses
  // UINT16.
  OIIO::TypeDesc data_type = OIIO::TypeUnknown;  // -d
};
// gtest calls this to print a failing case by its name instead of its bytes.
void PrintTo(const PartCase& c, std::ostream* out) { *out << c.name; }

class PartsTest : public ImageFileTest, public ::testing::WithParamInterface<PartCase> {
 protected:
  // A value of the image the host read, by its place in the file's coordinates.
  static float value_at(const ImageFile& image, int x, int y, int k) {
    // The host reads a part framed in its display window when the header has one, and otherwise in
    // its data window. The file's x and y are mapped to an rgba index accordingly, using the
    // image's own width.
    const OIIO::ImageSpec& h = image.header;
    // A zero display size means no frame, so the data window origin is used instead.
    const bool frame = h.full_width > 0 && h.full_height > 0;
    const int column = x - (frame ? h.full_x : h.x);
    const int row = y - (frame ? h.full_y : h.y);
    return image.rgba[static_cast<std::size_t>((row * image.width + column) * 4 + k)];
  }
  // Only 8 and 16 bits count here. These are the output types whose sRGB coding makes values
  // differ slightly from a float file.
  static bool is_integer(OIIO::TypeDesc type) {
    return type.basetype == OIIO::TypeDesc::UINT8 || type.basetype == OIIO::TypeDesc::UINT16;
  }

  // Writes one of the three two-part inputs named by PartCase.input.
  void write_input(const std::string& name) {
    using T = OIIO::TypeDesc;
    // Values in [0, 1) that differ between channels and nearby pixels. For example, channel 0 at
    // (1, 1) is 9/97.
    const auto ramp = [](int c, int x, int y) { return ((1 + c + 3 * x + 5 * y) % 97) / 97.0; };
    if (name == "parts.exr") {
      // An 8 × 6 float beauty, and a 4 × 4 second part whose display window is set to 8 × 6 so
      // that both parts share one, as OpenEXR needs.
      OIIO::ImageSpec beauty(8, 6, 4, T::FLOAT);
      beauty.attribute("name", "beauty");
      OIIO::ImageSpec second(4, 4, 4, T::FLOAT);
      second.channelnames = {"R", "G", "B", "id"};
      // The uint id channel is what TIFF cannot hold beside float, which gives the
      // ExrPartsIntoTiff note.
      second.channelformats = {T::FLOAT, T::FLOAT, T::FLOAT, T::UINT};
      second.attribute("name", "second");
      second.full_width = 8;
      second.full_height = 6;
      write_parts("parts.exr", {beauty, second}, {native(beauty, ramp), native(second, ramp)});
    } else if (name == "pages.tif") {
      // Two pages that differ in both size and depth: 32 × 24 in 8 bits and 16 × 16 in 16 bits.
      const OIIO::ImageSpec first(32, 24, 3, T::UINT8);
      const OIIO::ImageSpec second(16, 16, 3, T::UINT16);
      write_parts("pages.tif", {first, second}, {native(first, ramp), native(second, ramp)});
    } else {  // straight colour, alpha from 0.5 to 0.98
      OIIO::ImageSpec first(8, 6, 4, T::UINT16);
      // Alpha at index 3, marked as straight, so the reader must premultiply and the writer must
      // divide again for TIFF.
      first.alpha_channel = 3;
      first.attribute("oiio:UnassociatedAlpha", 1);
      OIIO::ImageSpec second = first;
      // The second page copies the first's header, straight flag included, and changes only the
      // bit depth to 8.
      second.set_format(T::UINT8);
      const auto straight = [&ramp](int c, int x, int y) {
        return c == 3 ? 0.5 + 0.04 * (x + y) : ramp(c, x, y);
      };
      write_parts("straight.tif", {first, second},
                  {native(first, straight), native(second, straight)});
    }
  }
};

// For each case: read one part, change its red, write, and then check the processed part, the
// other part's windows and the other part's pixels separately.
TEST_P(PartsTest, EveryPartIsWrittenAndOnlyTheProcessedOneChanges) {
  const PartCase& c = GetParam();
  write_input(c.input);
  // Checks that the input really has two parts, so that a failure later is not caused by a bad
  // input.
  ASSERT_EQ(part_count(path(c.input)), 2);
  ImageFile image = read_image_file(path(c.input), {"", c.part});
  // Only the red of the processed part is changed. Green is left alone so it can show whether
  // anything else moved.
  for (std::size_t i = 0; i < image.rgba.size(); i += 4) image.rgba[i] = 0.5f;
  WriteOptions options;
  options.data_type = c.data_type;
  const std::vector<std::string> notes = write_image_file(path(c.output), image, options);
  // Either exactly one note, the case's text after the output path, or none at all.
  EXPECT_EQ(notes, *c.note ? std::vector<std::string>{path(c.output) + c.note}
                           : std::vector<std::string>{});

  // Both parts are written, whatever the formats.
  EXPECT_EQ(part_count(path(c.output)), 2);
  // Reading by part number picks the same part in input and output, even when the processed part
  // is 1.
  const ReadOptions processed{"", std::to_string(c.processed)};
  const ImageFile in = read_image_file(path(c.input), processed);
  const ImageFile out = read_image_file(path(c.output), processed);
  ASSERT_EQ(out.rgba.size(), in.rgba.size());
  for (std::size_t i = 0; i < out.rgba.size(); i += 4) {
    // Red 0.5 survives within one 8-bit step.
    EXPECT_NEAR(out.rgba[i], 0.5f, 4e-3f) << i / 4;  // 8 bits hold 0.5 as code 188
    // Green must be exact when no type is forced. When -d forces 16 bits, a step of 1/65535 is
    // allowed.
    EXPECT_NEAR(out.rgba[i + 1], in.rgba[i + 1], c.data_type == OIIO::TypeUnknown ? 0 : 2e-5f)
        << i / 4;
  }
  // The other part: its data window and pixels as they were, in a display window the output can
  // hold beside the processed part's.
  const int other = 1 - c.processed;
  const OIIO::ImageSpec before = header_of(path(c.input), other);
  const OIIO::ImageSpec after = header_of(path(c.output), other);
  // get_roi compares the data window, which must not move even where the display window has to
  // change.
  EXPECT_EQ(OIIO::get_roi(after), OIIO::get_roi(before));
  // Only OpenEXR makes the parts share one display window, so only there must the other part's
  // frame equal the processed part's.
  if (fs::path(c.output).extension() == ".exr") {
    const auto frame = [](const OIIO::ImageSpec& h) {
      return OIIO::ROI(h.full_x, h.full_x + h.full_width, h.full_y, h.full_y + h.full_height);
    };
    EXPECT_EQ(frame(after), frame(header_of(path(c.output), c.processed)));
  }
  // When the other part keeps its type, each of R, G, B and A must match byte for byte. A channel
  // missing from the input must stay missing, as A does in pages.tif.
  if (after.format == before.format) {
    for (const char* name : {"R", "G", "B", "A"}) {
      EXPECT_EQ(stored(path(c.output), other, name), stored(path(c.input), other, name)) << name;
      // An empty read means the channel is absent, so emptiness in the output must match absence
      // in the input header.
      EXPECT_EQ(stored(path(c.output), other, name).empty(), before.channelindex(name) < 0);
    }
  } else {
    // Moved between 8/16 bits and float, the other part is coded as the processed part is: sRGB
    // codes decoded to linear and straight colour premultiplied for a float EXR, linear encoded
    // to sRGB for 16 bits. The host reads the same pixels from both files.
    const ReadOptions second{"", std::to_string(other)};
    // With a type change the stored bytes differ by design, so both parts are compared as the host
    // reads them, over the input's data window in file coordinates.
    const ImageFile was = read_image_file(path(c.input), second);
    const ImageFile is = read_image_file(path(c.output), second);
    // An integer output rounds to 16-bit or 8-bit codes, so a small difference is allowed. A float
    // output must give back exactly what the host read.
    const float tolerance = is_integer(after.format) ? 2e-5f : 0.0f;
    for (int y = before.y; y < before.y + before.height; ++y)
      for (int x = before.x; x < before.x + before.width; ++x)
        for (int k = 0; k < 4; ++k)
          EXPECT_NEAR(value_at(is, x, y, k), value_at(was, x, y, k), tolerance)
              << x << "," << y << " channel " << k;
  }
}

// Each case's name becomes the test's name through the lambda at the end.
INSTANTIATE_TEST_SUITE_P(
    Files, PartsTest,
    ::testing::Values(PartCase{"ExrPartsIntoTiff", "parts.exr", "", "out.tif", 0,
                               ": the tiff format holds one data type per image; in part 1, id: "
                               "uint written as float"},
                      PartCase{"TiffPagesIntoTiff", "pages.tif", "", "out.tif", 0, ""},
                      PartCase{"SecondTiffPageIntoTiff", "pages.tif", "1", "out.tif", 1, ""},
                      PartCase{"ExrPartsIntoExr", "parts.exr", "", "out.exr", 0, ""},
                      // OpenEXR's parts share one display window: the second page takes the
                      // first's, keeping its data window.
                      PartCase{"TiffPagesOfTwoSizesIntoExr", "pages.tif", "", "out.exr", 0,
                               ": the openexr format holds one display window for all parts; "
                               "part 1 (16x16+0+0) written in the 32x24+0+0 window of part 0, "
                               "pixels unchanged"},
                      PartCase{"StraightTiffPagesIntoExr", "straight.tif", "", "out.exr", 0, ""},
                      PartCase{"StraightTiffPagesIntoTiff", "straight.tif", "1", "out.tif", 1, ""},
                      PartCase{"ExrPartsIntoSixteenBitTiff", "parts.exr", "", "out.tif", 0, "",
                               OIIO::TypeDesc::UINT16}),
    [](const auto& info) { return std::string(info.param.name); });

// What a writer that drops pages without a word would make: one page where two were written;
// and what a reader would not give back as written.
TEST_F(ImageFileTest, AWrittenFileIsReadBackBeforeItIsTaken) {
  // A real one-page TIFF of 2 × 2 RGB pixels at code 128, to be checked against what a writer
  // claimed to write.
  write_raw("one.tif", 2, 2, {"R", "G", "B"}, OIIO::TypeDesc::UINT8, std::vector<float>(12, 0.5f));
  // The header a writer would have been handed for this file.
  const OIIO::ImageSpec written(2, 2, 3, OIIO::TypeDesc::UINT8);
  // Returns the refusal message, or an empty string when check_written_file accepts the file.
  const auto refusal = [&](const std::vector<OIIO::ImageSpec>& headers, const char* file) {
    try {
      check_written_file(path("out.tif"), "tiff", path(file), headers);
    } catch (const std::runtime_error& error) {
      return std::string(error.what());
    }
    return std::string();
  };
  // Two parts declared but one page read back: the file is refused with a count of what was kept.
  EXPECT_EQ(refusal({written, written}, "one.tif"),
            path("out.tif") + ": the tiff writer kept 1 of 2 parts");
  // Five channels declared but three read back: the message gives both shapes.
  EXPECT_EQ(refusal({OIIO::ImageSpec(2, 2, 5, OIIO::TypeDesc::UINT8)}, "one.tif"),
            path("out.tif") +
                ": the tiff writer made a file whose image reads back as 2x2 "
                "pixels of 3 channels, not the 2x2 pixels of 5 channels written");
  // A few bytes that do not make a readable TIFF, to reach the refusal for a file that cannot be
  // read back.
  std::ofstream(path("broken.tif")) << "II*";
  // The message starts with a fixed text and ends with the reader's own reason in parentheses, so
  // only the start is compared.
  EXPECT_EQ(
      refusal({written}, "broken.tif")
          .rfind(path("out.tif") + ": the tiff writer made a file that cannot be read back (", 0),
      0u)
      << refusal({written}, "broken.tif");
  // A file that matches its one declared header is accepted with no message.
  EXPECT_EQ(refusal({written}, "one.tif"), "");
}

// A region render: a 3x2 data window at (4, 1) inside a 10x5 frame.
TEST_F(ImageFileTest, RegionRenderIsPlacedInItsFrameAndWrittenBackToItsWindow) {
  // A data window at (4, 1) inside a frame at (0, 0), so the host must place it by its offset.
  OIIO::ImageSpec header(3, 2, 4, OIIO::TypeDesc::FLOAT);
  header.x = 4;
  header.y = 1;
  header.full_x = header.full_y = 0;
  header.full_width = 10;
  header.full_height = 5;
  // Values are set by data coordinates and alpha is 0.5. For example, data (1, 1) red is 1 + 10 +
  // 100 = 111.
  write_parts("region.exr", {header}, {native(header, [](int c, int x, int y) {
                return c == 3 ? 0.5 : 1 + c + 10 * x + 100 * y;
              })});
  // The host's image spans the whole 10 × 5 frame, not just the data window.
  ImageFile image = read_image_file(path("region.exr"));
  ASSERT_EQ(image.width, 10);
  ASSERT_EQ(image.height, 5);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 10; ++x) {
      const float* p = &image.rgba[(static_cast<std::size_t>(y) * 10 + x) * 4];
      const bool inside = x >= 4 && x < 7 && y >= 1 && y < 3;
      // Frame (5, 2) is data (1, 1) and must read 111. Outside the window, colour and alpha are 0.
      EXPECT_EQ(p[0], inside ? 1 + 10 * (x - 4) + 100 * (y - 1) : 0.0f) << x << "," << y;
      EXPECT_EQ(p[3], inside ? 0.5f : 0.0f) << x << "," << y;  // no coverage outside
    }

  // Values outside the data window change too, and must not reach the file.
  for (float& value : image.rgba) value += 1000.0f;
  write_image_file(path("out.exr"), image);
  const OIIO::ImageSpec out = header_of(path("out.exr"));
  // The output keeps the 3 × 2 window at (4, 1) inside the 10 × 5 frame.
  EXPECT_EQ(out.x, 4);
  EXPECT_EQ(out.y, 1);
  EXPECT_EQ(out.width, 3);
  EXPECT_EQ(out.height, 2);
  EXPECT_EQ(out.full_width, 10);
  EXPECT_EQ(out.full_height, 5);
  // Only the six values inside the window are written, in data order. For example, data (1, 1) is
  // 111 + 1000 = 1111.
  EXPECT_EQ(channel(path("out.exr"), "R"),
            (std::vector<float>{1001, 1011, 1021, 1101, 1111, 1121}));
}

// Overscan: an 8x6 data window from (-2, -1) around a 4x4 frame. The pass sees the frame; the
// pixels beyond it go back as they were.
TEST_F(ImageFileTest, OverscanBeyondTheFrameIsWrittenBackAsItWas) {
  // The data window is 8 × 6 from (-2, -1) and the frame is 4 × 4 from (0, 0), so the data reaches
  // 2 columns and 1 row beyond the frame on each side.
  OIIO::ImageSpec header(8, 6, 4, OIIO::TypeDesc::HALF);
  header.x = -2;
  header.y = -1;
  header.full_x = header.full_y = 0;
  header.full_width = header.full_height = 4;
  // Multiples of 1/8 up to 49/8, which half holds exactly.
  const auto value = [](int c, int x, int y) { return c == 3 ? 1.0 : 0.125 * (x + 8 * y + c); };
  write_parts("over.exr", {header}, {native(header, value)});
  ImageFile image = read_image_file(path("over.exr"));
  ASSERT_EQ(image.width, 4);
  ASSERT_EQ(image.height, 4);
  // The frame origin lies 2 columns and 1 row into the data window.
  EXPECT_EQ(image.rgba[0], static_cast<float>(value(0, 2, 1)));  // frame (0, 0) is data (2, 1)
  // Every value the pass holds becomes 7, but the pass holds only the frame.
  image.rgba.assign(image.rgba.size(), 7.0f);
  write_image_file(path("out.exr"), image);

  const OIIO::ImageSpec out = header_of(path("out.exr"));
  EXPECT_EQ(out.x, -2);
  EXPECT_EQ(out.width, 8);
  EXPECT_EQ(out.full_width, 4);
  // Of the 8 × 6 data window, the frame's 4 × 4 is written as 7. Every other pixel must keep the
  // file's own half value.
  const std::vector<float> red = channel(path("out.exr"), "R");
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 8; ++x) {
      const bool frame = x >= 2 && x < 6 && y >= 1 && y < 5;
      EXPECT_EQ(red[static_cast<std::size_t>(y * 8 + x)],
                frame ? 7.0f : static_cast<float>(half(static_cast<float>(value(0, x, y)))))
          << x << "," << y;
    }
}

// Frames large enough that the reader decodes them and the writer codes them in several strips of
// rows, with the frame's edges inside strips: every value of the data window comes back where it
// belongs, the pass's inside the frame, the file's own beyond it.
constexpr int STRIP_FRAME_WIDTH = 2000, STRIP_FRAME_HEIGHT = 600;

// A data window given in frame coordinates. The frame is always STRIP_FRAME_WIDTH ×
// STRIP_FRAME_HEIGHT at (0, 0).
struct StripCase {
  const char* name;
  int x, y, width, height;  // the data window, around or equal to the frame at (0, 0)
};
void PrintTo(const StripCase& c, std::ostream* out) { *out << c.name; }

// Runs the same test once with the data window equal to the frame and once with overscan around
// it.
class StripTest : public ImageFileTest, public ::testing::WithParamInterface<StripCase> {};

TEST_P(StripTest, EveryRowComesBackInItsPlace) {
  const StripCase& c = GetParam();
  // 2000 × 600 pixels of four halves, large enough to be decoded and coded in several strips.
  constexpr int W = STRIP_FRAME_WIDTH, H = STRIP_FRAME_HEIGHT;
  // Four channels take the default names R, G, B and A, which the check below reads by letter.
  OIIO::ImageSpec header(c.width, c.height, 4, OIIO::TypeDesc::HALF);
  header.x = c.x;
  header.y = c.y;
  header.full_x = header.full_y = 0;
  header.full_width = W;
  header.full_height = H;
  // Quarters below 512 are exact in half.
  const auto stored = [](int ch, int x, int y) { return ((x + 7 * y + 3 * ch) % 2000) / 4.0; };
  // Pass values follow a pattern different from the file's, so a row taken from the wrong source,
  // or written to the wrong place, shows up.
  const auto pass = [](int ch, int x, int y) { return ((5 * x + y + ch) % 2000) / 4.0; };
  // The file holds stored values indexed by data coordinates, counted from the data window's
  // corner.
  write_parts("strips.exr", {header}, {native(header, stored)});
  ImageFile image = read_image_file(path("strips.exr"));
  ASSERT_EQ(image.width, W);
  ASSERT_EQ(image.height, H);
  // Every mismatch is counted, but only the first three are reported, so one shifted strip does
  // not flood the output.
  int wrong = 0;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x)
      for (int ch = 0; ch < 4; ++ch) {
        float& value = image.rgba[(static_cast<std::size_t>(y) * W + x) * 4 + ch];
        // Frame (x, y) is data (x − c.x, y − c.y). With overscan at (-24, -10), frame (0, 0) is
        // data (24, 10).
        if (value != static_cast<float>(stored(ch, x - c.x, y - c.y)) && ++wrong <= 3)
          ADD_FAILURE() << "read: channel " << ch << " at frame " << x << "," << y;
        // After the check, the value is replaced by the pass's, so the write below has something
        // to place.
        value = static_cast<float>(pass(ch, x, y));
      }
  EXPECT_EQ(wrong, 0);
  // Written back with no options, the output must keep the input's data window.
  write_image_file(path("out.exr"), image);

  for (int ch = 0; ch < 4; ++ch) {
    // Indexing the string "RGBA" picks each channel's one-letter name in turn.
    const std::vector<float> values = channel(path("out.exr"), std::string(1, "RGBA"[ch]));
    // The output must hold exactly the input's data window, width × height values per channel.
    ASSERT_EQ(values.size(), static_cast<std::size_t>(c.width) * c.height);
    wrong = 0;
    for (int y = 0; y < c.height; ++y)
      for (int x = 0; x < c.width; ++x) {
        const int fx = x + c.x, fy = y + c.y;  // frame coordinates
        const bool frame = fx >= 0 && fx < W && fy >= 0 && fy < H;
        // Inside the frame the pass's value must be written. Beyond it the file's own value must
        // be kept, indexed by data coordinates.
        const double expected = frame ? pass(ch, fx, fy) : stored(ch, x, y);
        if (values[static_cast<std::size_t>(y) * c.width + x] != static_cast<float>(expected) &&
            ++wrong <= 3)
          ADD_FAILURE() << "written: channel " << ch << " at data " << x << "," << y;
      }
    EXPECT_EQ(wrong, 0) << "channel " << ch;
  }
}

// Overscan adds 24 columns on each side (2048 = 2000 + 48) and 10 rows above and below (620 = 600
// + 20).
INSTANTIATE_TEST_SUITE_P(Files, StripTest,
                         ::testing::Values(StripCase{"DataWindowIsTheFrame", 0, 0,
                                                     STRIP_FRAME_WIDTH, STRIP_FRAME_HEIGHT},
                                           StripCase{"Overscan", -24, -10, 2048, 620}),
                         [](const auto& info) { return std::string(info.param.name); });

// An 8-bit PNG of several strips, read (decoded from sRGB, premultiplied) and written back
// unchanged: every code where it was.
TEST_F(ImageFileTest, TallPngComesBackCodeForCode) {
  // 1000 pixels of four bytes give rows of 4000 bytes.
  constexpr int W = 1000, H = 1500;  // 4 MB strips of 4000-byte rows: two strips
  // Holds 8-bit codes as floats in 0..1, which write_raw turns back into those codes.
  std::vector<float> codes(static_cast<std::size_t>(W) * H * 4);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x)
      for (int ch = 0; ch < 4; ++ch)
        codes[(static_cast<std::size_t>(y) * W + x) * 4 + ch] =
            ch == 3 ? 1.0f : static_cast<float>((x + 3 * y + 50 * ch) % 256) / 255.0f;
  // Alpha at index 3 tells the PNG writer the fourth channel is alpha.
  write_raw("tall.png", W, H, {"R", "G", "B", "A"}, OIIO::TypeDesc::UINT8, codes, 3);
  write_image_file(path("out.png"), read_image_file(path("tall.png")));
  for (const char* name : {"R", "G", "B", "A"})
    EXPECT_TRUE(stored(path("out.png"), 0, name) == stored(path("tall.png"), 0, name)) << name;
}

// --- alpha: premultiplied in EXR, straight in PNG and where TIFF says so ---

struct AlphaCase {
  // The test's name, printed by PrintTo and used for the instantiated test.
  const char* name;
  // The input's extension picks its format.
  const char* input;
  OIIO::TypeDesc type;
  // Sets "oiio:UnassociatedAlpha" on the input header, so the reader treats colour as not yet
  // multiplied by alpha.
  bool straight;  // the input is marked as holding straight colour
  // One pixel's four values, repeated for all four pixels of the 2 × 2 input.
  std::vector<float> stored;
  const char* output;
  // Read back with straight colour left alone and 8/16-bit values as codes 0..1.
  std::vector<float> expected;  // as the output stores it
  // Zero demands exact equality, for the cases where no rounding can happen.
  float tolerance;
  // Whether the output must be marked as holding straight colour.
  bool expected_straight;
};
void PrintTo(const AlphaCase& c, std::ostream* out) { *out << c.name; }

class AlphaTest : public ImageFileTest, public ::testing::WithParamInterface<AlphaCase> {};

TEST_P(AlphaTest, ColourIsConvertedWhereTheConventionsDiffer) {
  const AlphaCase& c = GetParam();
  // A 2 × 2 RGBA image in the case's type, with alpha at index 3.
  OIIO::ImageSpec header(2, 2, 4, c.type);
  header.alpha_channel = 3;
  if (c.straight) header.attribute("oiio:UnassociatedAlpha", 1);
  auto out = OIIO::ImageOutput::create(path(c.input));
  std::vector<float> pixels;
  // The same pixel four times, so the first pixel read back stands for all of them.
  for (int p = 0; p < 4; ++p) pixels.insert(pixels.end(), c.stored.begin(), c.stored.end());
  ASSERT_TRUE(out->open(path(c.input), header));
  ASSERT_TRUE(out->write_image(OIIO::TypeDesc::FLOAT, pixels.data()));
  ASSERT_TRUE(out->close());

  // The host both reads and writes, so its conversions on each side are what the expectations
  // test.
  write_image_file(path(c.output), read_image_file(path(c.input)));
  const std::vector<float> got = first_pixel(path(c.output));
  ASSERT_EQ(got.size(), 4u);
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(got[i], c.expected[i], c.tolerance) << i;
  // A missing attribute reads as 0, meaning premultiplied.
  EXPECT_EQ(header_of(path(c.output)).get_int_attribute("oiio:UnassociatedAlpha", 0) != 0,
            c.expected_straight);
}

// One 8-bit step, so n × CODE is code n read back as 0..1.
constexpr float CODE = 1.0f / 255.0f;

// For straight PNG to EXR, code 188 decodes to about 0.5029 and is multiplied by alpha 128 × CODE.
// Float EXR to float TIFF must match exactly.
INSTANTIATE_TEST_SUITE_P(Files, AlphaTest,
                         ::testing::Values(
                             // 0.25 / 0.5 = 0.5 straight, sRGB code 188
                             AlphaCase{"PremultipliedExrToPng",
                                       "in.exr",
                                       OIIO::TypeDesc::FLOAT,
                                       false,
                                       {0.25f, 0.25f, 0.25f, 0.5f},
                                       "out.png",
                                       {188 * CODE, 188 * CODE, 188 * CODE, 128 * CODE},
                                       1e-6f,
                                       true},
                             // Light without coverage keeps its colour rather than turning black.
                             AlphaCase{"GlowInExrKeepsItsColourInPng",
                                       "in.exr",
                                       OIIO::TypeDesc::FLOAT,
                                       false,
                                       {0.3f, 0.2f, 0.1f, 0.0f},
                                       "out.png",
                                       {149 * CODE, 124 * CODE, 89 * CODE, 0.0f},
                                       1e-6f,
                                       true},
                             // Straight colour under alpha 0 is 0 once premultiplied, as
                             // oiiotool reads it.
                             AlphaCase{"StraightPngWithoutCoverageComesBackBlack",
                                       "in.png",
                                       OIIO::TypeDesc::UINT8,
                                       true,
                                       {1.0f, 0.5f, 0.25f, 0.0f},
                                       "out.png",
                                       {0.0f, 0.0f, 0.0f, 0.0f},
                                       0.0f,
                                       true},
                             AlphaCase{"StraightPngToExrIsPremultiplied",
                                       "in.png",
                                       OIIO::TypeDesc::UINT8,
                                       true,
                                       {188 * CODE, 188 * CODE, 188 * CODE, 128 * CODE},
                                       "out.exr",
                                       {0.5029f * 128 * CODE, 0.5029f * 128 * CODE,
                                        0.5029f * 128 * CODE, 128 * CODE},
                                       1e-4f,
                                       false},
                             AlphaCase{"PngRoundTripKeepsTheCodes",
                                       "in.png",
                                       OIIO::TypeDesc::UINT8,
                                       true,
                                       {188 * CODE, 20 * CODE, 255 * CODE, 77 * CODE},
                                       "out.png",
                                       {188 * CODE, 20 * CODE, 255 * CODE, 77 * CODE},
                                       1e-6f,
                                       true},
                             AlphaCase{"StraightTiffStaysStraight",
                                       "in.tif",
                                       OIIO::TypeDesc::UINT16,
                                       true,
                                       {0.5f, 0.25f, 0.75f, 0.5f},
                                       "out.tif",
                                       {0.5f, 0.25f, 0.75f, 0.5f},
                                       1e-4f,
                                       true},
                             AlphaCase{"ExrToFloatTiffStaysPremultiplied",
                                       "in.exr",
                                       OIIO::TypeDesc::HALF,
                                       false,
                                       {0.25f, 0.5f, 2.0f, 0.5f},
                                       "out.tif",
                                       {0.25f, 0.5f, 2.0f, 0.5f},
                                       0.0f,
                                       false}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- data types and channel counts ---

struct TypeCase {
  // The test's name, printed by PrintTo and used for the instantiated test.
  const char* name;
  const char* input;
  OIIO::TypeDesc input_type;
  // The input's channel names. Two or four channels make the last one alpha.
  std::vector<std::string> channels;
  const char* output;
  // NONE lets the writer choose. Any other value is passed as -d.
  OIIO::TypeDesc data_type;  // -d; unknown: the default
  OIIO::TypeDesc expected_type;
  // The names the output must carry, which can differ from the input's, such as R, G and B for
  // grey in HDR.
  std::vector<std::string> expected_channels;
  // When set, the input's last channel gets this type while all others get input_type.
  OIIO::TypeDesc last_type = OIIO::TypeUnknown;  // the last channel's, when not input_type
  const char* note = "";                         // after the output's name; "" for none
};
void PrintTo(const TypeCase& c, std::ostream* out) { *out << c.name; }

class DataTypeTest : public ImageFileTest, public ::testing::WithParamInterface<TypeCase> {};

TEST_P(DataTypeTest, OutputTypeAndChannels) {
  const TypeCase& c = GetParam();
  // Alpha is the last of two or four channels. One, three or five channels have none.
  const int alpha = c.channels.size() == 2 || c.channels.size() == 4
                        ? static_cast<int>(c.channels.size()) - 1
                        : -1;
  std::vector<float> pixels(4 * c.channels.size());
  // Channel k gets 0.125 × (k + 1) in every pixel. For example, RGBA is 0.125, 0.25, 0.375 and
  // 0.5.
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = 0.125f * (1 + i % c.channels.size());
  std::vector<OIIO::TypeDesc> formats;
  // Per-channel types are built only when the last channel's type differs, so the other inputs
  // keep one type for all.
  if (c.last_type != OIIO::TypeUnknown) {
    formats.assign(c.channels.size(), c.input_type);
    formats.back() = c.last_type;
  }
  write_raw(c.input, 2, 2, c.channels, c.input_type, pixels, alpha, formats);
  WriteOptions options;
  options.data_type = c.data_type;
  // The notes must be exactly the case's note after the output path, or none.
  EXPECT_EQ(
      write_image_file(path(c.output), read_image_file(path(c.input)), options),
      *c.note ? std::vector<std::string>{path(c.output) + c.note} : std::vector<std::string>{});
  const OIIO::ImageSpec out = header_of(path(c.output));
  EXPECT_EQ(out.format, c.expected_type);
  // The output holds one type for all its channels, including where the input mixed float with
  // uint.
  EXPECT_TRUE(out.channelformats.empty());
  EXPECT_EQ(std::vector<std::string>(out.channelnames.begin(), out.channelnames.end()),
            c.expected_channels);
  // The values survive the change of type and count (grey in HDR in all three channels).
  const ImageFile again = read_image_file(path(c.output));
  const ImageFile before = read_image_file(path(c.input));
  // The first pixel's four values as the host reads them agree within 2e-3, which covers 8-bit
  // rounding.
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(again.rgba[i], before.rgba[i], 2e-3f) << i;
}

// Short name for "no type", used where a case leaves -d unset.
const OIIO::TypeDesc NONE = OIIO::TypeUnknown;

// Grey stays one channel where the format holds it and becomes R, G and B in HDR. The five-channel
// float TIFF case has its ids written as float and its fifth channel renamed.
INSTANTIATE_TEST_SUITE_P(Files, DataTypeTest,
                         ::testing::Values(TypeCase{"HalfStaysHalf",
                                                    "in.exr",
                                                    OIIO::TypeDesc::HALF,
                                                    {"R", "G", "B", "A"},
                                                    "out.exr",
                                                    NONE,
                                                    OIIO::TypeDesc::HALF,
                                                    {"R", "G", "B", "A"}},
                                           TypeCase{"FloatOnRequest",
                                                    "in.exr",
                                                    OIIO::TypeDesc::HALF,
                                                    {"R", "G", "B", "A"},
                                                    "out.exr",
                                                    OIIO::TypeDesc::FLOAT,
                                                    OIIO::TypeDesc::FLOAT,
                                                    {"R", "G", "B", "A"}},
                                           TypeCase{"HalfIntoTiffIsFloat",
                                                    "in.exr",
                                                    OIIO::TypeDesc::HALF,
                                                    {"R", "G", "B"},
                                                    "out.tif",
                                                    NONE,
                                                    OIIO::TypeDesc::FLOAT,
                                                    {"R", "G", "B"}},
                                           TypeCase{"FloatIntoPngIsEightBit",
                                                    "in.exr",
                                                    OIIO::TypeDesc::FLOAT,
                                                    {"R", "G", "B"},
                                                    "out.png",
                                                    NONE,
                                                    OIIO::TypeDesc::UINT8,
                                                    {"R", "G", "B"}},
                                           TypeCase{"SixteenBitPngOnRequest",
                                                    "in.exr",
                                                    OIIO::TypeDesc::HALF,
                                                    {"R", "G", "B", "A"},
                                                    "out.png",
                                                    OIIO::TypeDesc::UINT16,
                                                    OIIO::TypeDesc::UINT16,
                                                    {"R", "G", "B", "A"}},
                                           TypeCase{"SixteenBitPngStays",
                                                    "in.png",
                                                    OIIO::TypeDesc::UINT16,
                                                    {"R", "G", "B"},
                                                    "out.png",
                                                    NONE,
                                                    OIIO::TypeDesc::UINT16,
                                                    {"R", "G", "B"}},
                                           TypeCase{"EightBitTiffToHalf",
                                                    "in.tif",
                                                    OIIO::TypeDesc::UINT8,
                                                    {"R", "G", "B"},
                                                    "out.exr",
                                                    OIIO::TypeDesc::HALF,
                                                    OIIO::TypeDesc::HALF,
                                                    {"R", "G", "B"}},
                                           TypeCase{"GreyExrStaysOneChannel",
                                                    "in.exr",
                                                    OIIO::TypeDesc::HALF,
                                                    {"Y"},
                                                    "out.exr",
                                                    NONE,
                                                    OIIO::TypeDesc::HALF,
                                                    {"Y"}},
                                           TypeCase{"GreyIntoPngStaysOneChannel",
                                                    "in.exr",
                                                    OIIO::TypeDesc::HALF,
                                                    {"Y"},
                                                    "out.png",
                                                    NONE,
                                                    OIIO::TypeDesc::UINT8,
                                                    {"Y"}},
                                           TypeCase{"GreyIntoHdrTakesAllThree",
                                                    "in.exr",
                                                    OIIO::TypeDesc::HALF,
                                                    {"Y"},
                                                    "out.hdr",
                                                    NONE,
                                                    OIIO::TypeDesc::FLOAT,
                                                    {"R", "G", "B"}},
                                           TypeCase{"GreyAndAlphaStayTwo",
                                                    "in.png",
                                                    OIIO::TypeDesc::UINT8,
                                                    {"Y", "A"},
                                                    "out.png",
                                                    NONE,
                                                    OIIO::TypeDesc::UINT8,
                                                    {"Y", "A"}},
                                           // TIFF holds one type per image: the ids become
                                           // float, and the user hears of it. (Nor does it
                                           // hold names beyond R, G, B and A.)
                                           TypeCase{"IdsIntoTiffAreFloatAndSaySo",
                                                    "in.exr",
                                                    OIIO::TypeDesc::FLOAT,
                                                    {"R", "G", "B", "A", "object_id"},
                                                    "out.tif",
                                                    NONE,
                                                    OIIO::TypeDesc::FLOAT,
                                                    {"R", "G", "B", "A", "channel4"},
                                                    OIIO::TypeDesc::UINT,
                                                    ": the tiff format holds one data type per "
                                                    "image; object_id: uint written as float"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The compression is carried over only when the output format is the input's; a chosen one
// replaces it.
TEST_F(ImageFileTest, SameFormatKeepsTheCompressionUnlessOneIsChosen) {
  OIIO::ImageSpec header(2, 2, 3, OIIO::TypeDesc::HALF);
  header.attribute("compression", "piz");
  // Every channel holds 1.0. Only the header matters here.
  write_parts("in.exr", {header}, {native(header, [](int, int, int) { return 1.0; })});
  const ImageFile image = read_image_file(path("in.exr"));
  write_image_file(path("same.exr"), image);
  // No options, same format: piz is kept.
  EXPECT_EQ(header_of(path("same.exr")).get_string_attribute("compression"), "piz");
  WriteOptions options;
  // A compression may carry a level after a colon. The header read back reports only the method's
  // name.
  options.compression = "dwaa:45";
  write_image_file(path("chosen.exr"), image, options);
  EXPECT_EQ(header_of(path("chosen.exr")).get_string_attribute("compression"), "dwaa");
  write_image_file(path("other.tif"), image);
  // A TIFF output does not take the EXR input's piz.
  EXPECT_NE(header_of(path("other.tif")).get_string_attribute("compression"), "piz");
}

TEST_F(ImageFileTest, OptionsTheFormatCannotTakeAreRefusedBeforeAnyWork) {
  // Returns the refusal message, or "taken" when check_writable_image_path accepts the path and
  // options.
  const auto refusal = [this](const char* name, const char* type, const char* compression) {
    WriteOptions options;
    // An empty type leaves data_type unset. Otherwise the name is parsed as the -d value would be.
    if (*type) options.data_type = parse_data_type(type);
    options.compression = compression;
    try {
      check_writable_image_path(path(name), options);
    } catch (const std::runtime_error& error) {
      return std::string(error.what());
    }
    return std::string("taken");
  };
  // Each refusal names the format and, for a type, the types the format does take.
  EXPECT_EQ(refusal("a.png", "half", ""),
            path("a.png") + ": the png format holds no half channels (-d uint8 or uint16)");
  EXPECT_EQ(refusal("a.exr", "uint8", ""),
            path("a.exr") + ": the openexr format holds no uint8 channels (-d half or float)");
  // Only the start is compared, since more may follow the quoted name.
  EXPECT_EQ(refusal("a.exr", "", "zap").rfind(path("a.exr") + ": unknown compression \"zap\"", 0),
            0u);
  // A method the format knows, with a level it does not take, is refused in the same way.
  EXPECT_EQ(refusal("a.exr", "", "piz:3").rfind(path("a.exr") + ": unknown compression", 0), 0u);
  // PNG offers no compression to choose, so any choice is refused.
  EXPECT_EQ(refusal("a.png", "", "zip"),
            path("a.png") + ": the png format offers no choice of compression");
  // Accepted: TIFF takes 16 bits with lzw, and JPEG takes 8 bits with a quality level.
  EXPECT_EQ(refusal("a.tif", "uint16", "lzw"), "taken");
  EXPECT_EQ(refusal("a.jpg", "uint8", "jpeg:90"), "taken");
  // An unknown type name fails when it is parsed, before any path is checked.
  EXPECT_THROW(parse_data_type("int8"), std::runtime_error);
  // The checks only inspect: they leave no file at the path.
  EXPECT_FALSE(fs::exists(path("a.png")));
}

// OpenImageIO reads the pages of a MIP-mapped TIFF as the levels of one part; the host counts
// them from the page chain.
TEST_F(ImageFileTest, MipMappedInputIsWrittenAtFullResolutionAndSaysSo) {
  // A 16 × 8 half image of one colour, from which textures are made.
  OIIO::ImageBuf picture(OIIO::ImageSpec(16, 8, 3, OIIO::TypeDesc::HALF));
  OIIO::ImageBufAlgo::fill(picture, {0.5f, 0.25f, 0.125f});
  for (const char* texture : {"tex.exr", "tex.tif"}) {
    // MakeTxTexture writes a MIP-mapped texture. From 16 × 8 that gives four smaller levels: 8 ×
    // 4, 4 × 2, 2 × 1 and 1 × 1.
    ASSERT_TRUE(OIIO::ImageBufAlgo::make_texture(OIIO::ImageBufAlgo::MakeTxTexture, picture,
                                                 path(texture), OIIO::ImageSpec()));
    const std::vector<std::string> notes =
        write_image_file(path("out.exr"), read_image_file(path(texture)));
    ASSERT_EQ(notes.size(), 1u) << texture;
    // The note counts the four levels below full size.
    EXPECT_EQ(notes[0], path("out.exr") + ": 4 smaller MIP levels of the image left out");
    // Opens the output directly with OpenImageIO to count its MIP levels.
    auto in = OIIO::ImageInput::open(path("out.exr"));
    ASSERT_TRUE(in);
    // Seeking MIP level 1 of part 0 fails, so only the full-size level was written.
    EXPECT_FALSE(in->seek_subimage(0, 1));  // one level, and it is whole
    // 128 values, one per pixel of 16 × 8, each the fill's green of 0.25.
    EXPECT_EQ(channel(path("out.exr"), "G"), std::vector<float>(128, 0.25f)) << texture;
  }
}

}  // namespace
}  // namespace zeb::host
