// zeb-host run as a process, the way a user runs it: commands, files, exit status, and what
// appears on stdout (the module's message window, nothing else) and stderr.
#include <OpenImageIO/imageio.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "host/files/atomic_file.hpp"
#include "host/files/image_file.hpp"
#include "host/files/scene_file.hpp"
#include "host_process_support.hpp"
#include "module_test_support.hpp"

namespace zeb::host {
namespace {

namespace fs = std::filesystem;
using zeb::testing::HostRun;

// Key the tests use to look up a camera's bytes in its streams map; static_cast turns the unsigned
// hex literal into the signed int32_t that the lookups take, and because the literal is above
// INT32_MAX the result is negative on two's-complement platforms.
constexpr int32_t CAMERA_STREAM = static_cast<int32_t>(0x9F55EACDu);

// Splits text at each '\n' with getline and drops the newline; a trailing newline adds no empty
// last element, and empty text gives an empty vector, so std::find can then match whole stdout
// lines.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Every line gets a "\n", the last one too, so the result has the same shape as process stdout; an
// empty vector gives "". The message-window tests use it to set host.messages against result.out.
std::string joined_lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// The host keeps padding between rows; what goes in packed must come out packed, through the
// pixel accessors, as a copy and taken out whole.
TEST(MemoryImageTest, PackedPixelsRoundTripAcrossRowsWithoutThePadding) {
  MemoryHost host;
  // A 3x2 RGBA image is 24 floats; filling them with 0..23 makes each float equal to its own
  // packed index, so any padding leaking through would show as a wrong value.
  std::vector<float> packed(3 * 2 * 4);
  for (std::size_t i = 0; i < packed.size(); ++i) packed[i] = static_cast<float>(i);
  MemoryImage& image = host.make_image(3, 2, packed);
  EXPECT_EQ(image.pixels(), packed);
  float rgba[4];
  // Pixel (0,1) starts at packed index (1*3+0)*4 = 12 and its alpha is at 15, whatever padding the
  // host keeps after row 0.
  image.get_pixel_rgba(0, 1, rgba, nullptr);  // the first pixel of the second row
  EXPECT_EQ(rgba[0], 12.0f);
  EXPECT_EQ(rgba[3], 15.0f);
  const float set[4] = {-1.0f, -2.0f, -3.0f, -4.0f};
  image.set_pixel_rgba(2, 1, set, nullptr);  // the last pixel, just before the last padding
  // The expected vector gets the same write: pixel (2,1) is the last one, packed floats 20..23.
  std::copy_n(set, 4, packed.end() - 4);

  // take_pixels hands back the whole packed buffer and leaves the image empty: width 0, no pixels,
  // and any later access throws std::out_of_range.
  EXPECT_EQ(image.take_pixels(), packed);
  EXPECT_EQ(image.width(), 0);
  EXPECT_EQ(image.pixels(), std::vector<float>());
  EXPECT_THROW(image.get_pixel_rgba(0, 0, rgba, nullptr), std::out_of_range);

  // With 23 floats for a 3x2 image, make_image must throw std::invalid_argument; try/catch is used
  // instead of EXPECT_THROW so the exact what() text can be checked.
  packed.pop_back();
  try {
    host.make_image(3, 2, packed);
    ADD_FAILURE() << "a short pixel vector was taken";
  } catch (const std::invalid_argument& error) {
    EXPECT_STREQ(error.what(), "23 floats for a 3x2 image");
  }
}

// Fixture for the process tests: each test works in its own temporary folder, and the helpers
// below write and read files there by name through path().
class ZebHostTest : public zeb::testing::TempFolderTest {
 protected:
  ZebHostTest() : TempFolderTest("zeb_host_test") {}

  // Starts zeb-host with args and feeds input to its stdin. The result's status, out and err are
  // the exit status, stdout and stderr that the tests check.
  HostRun run(const std::vector<std::string>& args, const std::string& input = "") const {
    zeb::testing::HostStart start;
    start.input = input;
    return run_host(args, start);
  }

  // The picture is filled by repeating rgba cyclically (i % rgba.size()). Four values give a
  // uniform colour, and a full-size vector is copied as it is. rgba must not be empty. alpha
  // decides whether the written file carries an alpha channel.
  void write_picture(const std::string& name, int32_t width, int32_t height,
                     const std::vector<float>& rgba, bool alpha) const {
    ImageFile image = make_image(width, height);
    for (std::size_t i = 0; i < image.rgba.size(); ++i) image.rgba[i] = rgba[i % rgba.size()];
    image.has_alpha = alpha;
    write_image_file(path(name), image);
  }

  // A file as a renderer writes it, straight through OpenImageIO: pixels as floats, one part.
  void write_exr(const std::string& name, const OIIO::ImageSpec& header,
                 const std::vector<float>& pixels) const {
    // The ASSERT_ macros in a void helper only return from the helper, so the calling test keeps
    // running after a failure here.
    auto out = OIIO::ImageOutput::create(path(name));
    ASSERT_TRUE(out);
    ASSERT_TRUE(out->open(path(name), header)) << out->geterror();
    // The pixels are handed over as floats; OpenImageIO converts them to the header's format, such
    // as HALF in write_layers.
    ASSERT_TRUE(out->write_image(OIIO::TypeDesc::FLOAT, pixels.data())) << out->geterror();
    ASSERT_TRUE(out->close());
  }

  // Two layers with R, G and B, each with a bright point of its own: as Blender names the passes
  // of one view layer, or other_layer in place of ViewLayer.AO.
  void write_layers(const std::string& name,
                    const std::string& other_layer = "ViewLayer.AO") const {
    // Interleaved layout, seven channels per pixel: 0–2 are other_layer's R, G, B and 3–6 are
    // Combined R, G, B, A.
    OIIO::ImageSpec header(48, 32, 7, OIIO::TypeDesc::HALF);
    header.channelnames = {other_layer + ".R",     other_layer + ".G",     other_layer + ".B",
                           "ViewLayer.Combined.R", "ViewLayer.Combined.G", "ViewLayer.Combined.B",
                           "ViewLayer.Combined.A"};
    std::vector<float> pixels(48 * 32 * 7, 0.0f);
    for (std::size_t p = 0; p < 48 * 32; ++p) {
      // Everywhere the other layer is a flat 0.3 and Combined alpha is 1, while Combined RGB stays
      // 0 apart from its one point.
      pixels[p * 7] = pixels[p * 7 + 1] = pixels[p * 7 + 2] = 0.3f;
      pixels[p * 7 + 6] = 1.0f;
    }
    // Combined gets its bright point at (x 24, y 16), index (16*48+24)*7. The other layer gets its
    // point at (5, 5). Because the points differ, a bloom applied to the wrong layer shows up.
    float* point = &pixels[(16 * 48 + 24) * 7];
    point[3] = point[4] = point[5] = 500.0f;
    float* ao = &pixels[(5 * 48 + 5) * 7];
    ao[0] = ao[1] = ao[2] = 500.0f;
    write_exr(name, header, pixels);
  }

  // One channel as floats, read past OpenImageIO's image cache.
  std::vector<float> channel(const std::string& name, const std::string& channel_name,
                             int part = 0) const {
    // Opens the file afresh on each call. It returns an empty vector if the file, the part or the
    // channel is missing, or if the read fails.
    auto in = OIIO::ImageInput::open(path(name));
    if (!in || !in->seek_subimage(part, 0)) return {};
    const OIIO::ImageSpec header = in->spec();
    const int c = header.channelindex(channel_name);
    // image_pixels() is width*height of the data window, and only channel c (c to c+1) is read, so
    // there is one float per pixel.
    std::vector<float> values(header.image_pixels());
    if (c < 0 || !in->read_image(part, 0, c, c + 1, OIIO::TypeDesc::FLOAT, values.data()))
      return {};
    return values;
  }

  OIIO::ImageSpec header_of(const std::string& name, int part = 0) const {
    auto in = OIIO::ImageInput::open(path(name));
    // On any failure a default-constructed ImageSpec is returned.
    if (!in || !in->seek_subimage(part, 0)) return {};
    return in->spec();
  }

  // Written directly: starting a process costs half a second, and `scene new` has tests of its
  // own below.
  std::string new_scene(int cameras, int active = 0) const {
    // Always writes the same scene.json in the test's folder, so a second call replaces the first
    // scene.
    const std::string scene = path("scene.json");
    write_scene_file(scene, make_scene(cameras, active));
    return scene;
  }
};

// --- apply on the usual formats ---

struct FormatCase {
  const char* name;
  const char* input;
  const char* output;
  // false means the input is written without alpha and the output is then expected to read alpha
  // 1.
  bool alpha;       // the input has alpha, and the output keeps it
  float value;      // a uniform colour value; above 1 only where the format holds it
  float tolerance;  // what the file's coding allows
};
// gtest prints the case by its name in failure messages instead of dumping raw bytes.
void PrintTo(const FormatCase& c, std::ostream* out) { *out << c.name; }

class ApplyFormatTest : public ZebHostTest, public ::testing::WithParamInterface<FormatCase> {};

// A uniform image stays uniform through the bloom (unit-sum kernel, reflected borders), so what
// comes out shows what the file reading and writing did to the values.
TEST_P(ApplyFormatTest, KeepsValuesAndAlpha) {
  const FormatCase& format = GetParam();
  const float v = format.value;
  // The colour is v, v/2, v/4 with alpha 0.25. The alpha is stored only when the case has alpha.
  write_picture(format.input, 40, 30, {v, v / 2, v / 4, 0.25f}, format.alpha);
  const HostRun result =
      run({"apply", path(format.input), "-o", path(format.output), "--effect", "bloom"});
  ASSERT_EQ(result.status, 0) << result.err;
  const ImageFile out = read_image_file(path(format.output));
  ASSERT_EQ(out.width, 40);
  ASSERT_EQ(out.height, 30);
  EXPECT_EQ(out.has_alpha, format.alpha);
  for (std::size_t i = 0; i < out.rgba.size(); i += 4) {
    // The bound is tolerance times v even for the G and B channels, which hold v/2 and v/4, so all
    // three channels share one absolute bound.
    ASSERT_NEAR(out.rgba[i], v, format.tolerance * v) << "pixel " << i / 4;
    ASSERT_NEAR(out.rgba[i + 1], v / 2, format.tolerance * v);
    ASSERT_NEAR(out.rgba[i + 2], v / 4, format.tolerance * v);
    // Alpha is held to 1e-3 whatever the format: 0.25 when kept, and 1 when the file has no alpha.
    ASSERT_NEAR(out.rgba[i + 3], format.alpha ? 0.25f : 1.0f, 1e-3f);
  }
}

// Each case is named by its name field, so for example Formats/ApplyFormatTest.PngRgba picks one
// out.
INSTANTIATE_TEST_SUITE_P(
    Formats, ApplyFormatTest,
    ::testing::Values(FormatCase{"ExrRgbaUnclamped", "in.exr", "out.exr", true, 12.0f, 1e-3f},
                      FormatCase{"ExrRgb", "in.exr", "out.exr", false, 3.0f, 1e-3f},
                      FormatCase{"HdrUnclamped", "in.hdr", "out.hdr", false, 6.0f, 1e-2f},
                      // premultiplied 0.2 under alpha 0.25: straight 0.8 in the file
                      FormatCase{"PngRgba", "in.png", "out.png", true, 0.2f, 1e-2f},
                      FormatCase{"TiffToExr", "in.tif", "out.exr", true, 5.0f, 1e-3f}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ZebHostTest, ApplyBloomSpreadsABrightPointWithoutClampingIt) {
  // A 64x48 image, black with alpha 0.5 everywhere, except one pixel at (32, 24) with RGB 1000.
  std::vector<float> rgba(64 * 48 * 4, 0.0f);
  for (std::size_t i = 3; i < rgba.size(); i += 4) rgba[i] = 0.5f;
  float* centre = &rgba[(24 * 64 + 32) * 4];
  centre[0] = centre[1] = centre[2] = 1000.0f;
  write_picture("point.exr", 64, 48, rgba, true);
  const HostRun result = run({"apply", path("point.exr"), "-o", path("spread.exr"), "--effect",
                              "bloom", "--f-value", "16"});
  ASSERT_EQ(result.status, 0) << result.err;
  const ImageFile out = read_image_file(path("spread.exr"));
  double sum = 0;
  int lit = 0;
  for (std::size_t i = 0; i < out.rgba.size(); i += 4) {
    sum += out.rgba[i];
    lit += out.rgba[i] > 1e-6f;
    // The bloom must leave alpha exactly as it was on every pixel.
    ASSERT_FLOAT_EQ(out.rgba[i + 3], 0.5f);
  }
  EXPECT_NEAR(sum, 1000.0, 1.0);  // the kernel sums to 1: light is spread, not lost
  EXPECT_GT(lit, 1);
  // The centre still holds more than 1 after spreading, so the output is not clamped to [0, 1].
  EXPECT_GT(out.rgba[(24 * 64 + 32) * 4], 1.0f);
}

TEST_F(ZebHostTest, ApplyStoresTheDialogAnswersOnTheSceneAndRendersWithThem) {
  // Two cameras with camera 0 active, so the answers land on camera 0 when no --camera is given.
  const std::string scene = new_scene(2);
  write_picture("in.exr", 32, 24, {1.0f, 1.0f, 1.0f, 1.0f}, false);
  const HostRun result = run({"apply", path("in.exr"), "-o", path("out.exr"), "--scene", scene,
                              "--shape", "hexagon", "--f-value", "5.6", "--effect", "bloom"});
  ASSERT_EQ(result.status, 0) << result.err;
  const std::vector<std::string> lines = lines_of(result.out);
  // The answers must appear as whole lines on stdout; the F-value is printed with six decimals, as
  // 5.600000.
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Aperture shape: hexagon"), lines.end())
      << result.out;
  EXPECT_NE(std::find(lines.begin(), lines.end(), "F-value: 5.600000 [-]"), lines.end());

  const SceneData saved = read_scene_file(scene);
  // The stored record is 8 bytes: an int32 shape followed by a float F-value.
  const std::vector<uint8_t>& bytes = saved.cameras.at(0).streams.at(CAMERA_STREAM);
  ASSERT_EQ(bytes.size(), 8u);
  int32_t shape;
  float f_value;
  std::memcpy(&shape, bytes.data(), 4);  // the host's encoding is little-endian, as is x86-64
  std::memcpy(&f_value, bytes.data() + 4, 4);
  // hexagon is stored as 1 here, and the message-window test below answers 2 for heptagon.
  EXPECT_EQ(shape, 1);
  EXPECT_EQ(f_value, 5.6f);
  // Camera 1 gets no record at all, not even an empty one.
  EXPECT_TRUE(saved.cameras.at(1).streams.empty());
}

TEST_F(ZebHostTest, ApplyWithACameraRendersThroughItAndKeepsTheActiveOne) {
  // Three cameras with camera 2 active, so rendering through camera 1 tests that --camera is not
  // the active one.
  const std::string scene = new_scene(3, 2);
  write_picture("in.exr", 32, 24, {1.0f, 1.0f, 1.0f, 1.0f}, false);
  const HostRun result = run({"apply", path("in.exr"), "-o", path("out.exr"), "--scene", scene,
                              "--camera", "1", "--shape", "heptagon", "--effect", "bloom"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_NE(result.out.find("Aperture shape: heptagon\n"), std::string::npos) << result.out;
  const SceneData saved = read_scene_file(scene);
  // The scene's active camera is kept at 2 even though camera 1 was the one rendered through.
  EXPECT_EQ(saved.active_camera, 2);
  EXPECT_EQ(saved.cameras.at(1).streams.count(CAMERA_STREAM), 1u);
  EXPECT_EQ(saved.cameras.at(2).streams.count(CAMERA_STREAM), 0u);
}

TEST_F(ZebHostTest, EffectsRunInTheOrderGiven) {
  write_picture("in.exr", 16, 16, {1.0f, 1.0f, 1.0f, 1.0f}, false);
  // The options come before the input path. The order of the --effect options is the order the
  // effects run.
  const HostRun result = run(
      {"apply", "--effect", "tonemap", "--effect", "bloom", path("in.exr"), "-o", path("o.exr")});
  ASSERT_EQ(result.status, 0) << result.err;
  // Each effect announces itself with a "[begin]" line on stdout, so the positions of those lines
  // give the run order.
  const std::size_t tonemap = result.out.find("[begin] zeb tonemap");
  ASSERT_NE(tonemap, std::string::npos);
  EXPECT_GT(result.out.find("[begin] zeb bloom"), tonemap);
}

// --- layers, parts, windows ---

TEST_F(ZebHostTest, LayeredExrIsBloomedOnTheNamedLayerAlone) {
  // Other Layer.AO does not belong to ViewLayer, so the file has two unrelated layers with R, G
  // and B, and apply without --layer is refused.
  write_layers("views.exr", "Other Layer.AO");
  const HostRun refused = run({"apply", path("views.exr"), "-o", path("out.exr")});
  EXPECT_NE(refused.status, 0);
  // The refusal lists both candidate layers, ViewLayer.Combined first, on one stderr line.
  EXPECT_EQ(refused.err, "zeb-host: " + path("views.exr") +
                             ": 2 layers have R, G and B; pick one with --layer: "
                             "ViewLayer.Combined, Other Layer.AO\n");
  // A refused apply leaves no out.exr and no other file behind.
  EXPECT_EQ(files(), std::vector<std::string>{"views.exr"});

  // With the default ViewLayer.AO both layers are passes of one view layer, which the last part of
  // this test relies on.
  write_layers("layers.exr");
  const HostRun result = run({"apply", path("layers.exr"), "-o", path("out.exr"), "--layer",
                              "ViewLayer.Combined", "--effect", "bloom"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(header_of("out.exr").channelnames, header_of("layers.exr").channelnames);
  // The pass that was not chosen is copied through unchanged, value for value.
  EXPECT_EQ(channel("out.exr", "ViewLayer.AO.G"), channel("layers.exr", "ViewLayer.AO.G"));
  // (25, 16) is just right of the Combined point at (24, 16), so a lit value there shows the bloom
  // ran on Combined.
  EXPECT_GT(channel("out.exr", "ViewLayer.Combined.R")[16 * 48 + 25], 0.0f);  // light spread

  // The passes of one view layer, as Blender writes them: its Combined pass is the default.
  const HostRun by_default =
      run({"apply", path("layers.exr"), "-o", path("default.exr"), "--effect", "bloom"});
  ASSERT_EQ(by_default.status, 0) << by_default.err;
  // Blooming by default must give exactly the channels that the explicit --layer run gave.
  for (const char* name : {"ViewLayer.Combined.R", "ViewLayer.Combined.A", "ViewLayer.AO.G"})
    EXPECT_EQ(channel("default.exr", name), channel("out.exr", name)) << name;
}

// A region render blooms as part of its frame: the same as the region of a full-frame render
// that is black and transparent around it.
TEST_F(ZebHostTest, RegionRenderBloomsLikeTheSameRegionOfTheFullFrame) {
  // A 160x96 frame with a 60x40 region whose origin is (50, 30).
  constexpr int W = 160, H = 96, X = 50, Y = 30, RW = 60, RH = 40;
  const auto light = [](int x, int y, int c) {
    if (c == 3) return 1.0f;
    // (70, 45) lies inside the region. (52, 68) is two columns from its left edge and one row
    // above its bottom edge, which is y 69.
    if ((x == 70 && y == 45) || (x == 52 && y == 68)) return 2000.0f;  // one near the edge
    return 0.01f * static_cast<float>((x * 7 + y * 3 + c) % 11);
  };
  OIIO::ImageSpec full(W, H, 4, OIIO::TypeDesc::FLOAT);
  // Outside the region the full frame stays 0 in every channel, alpha included: black and
  // transparent.
  std::vector<float> full_pixels(W * H * 4, 0.0f);
  OIIO::ImageSpec region(RW, RH, 4, OIIO::TypeDesc::FLOAT);
  // The region file has its data window at (50, 30) inside a 160x96 display window.
  region.x = X;
  region.y = Y;
  region.full_width = W;
  region.full_height = H;
  std::vector<float> region_pixels;
  // Both files are filled from the same light function; region_pixels grows in row-major order of
  // the region only.
  for (int y = Y; y < Y + RH; ++y)
    for (int x = X; x < X + RW; ++x)
      for (int c = 0; c < 4; ++c) {
        full_pixels[(static_cast<std::size_t>(y) * W + x) * 4 + c] = light(x, y, c);
        region_pixels.push_back(light(x, y, c));
      }
  write_exr("full.exr", full, full_pixels);
  write_exr("region.exr", region, region_pixels);
  for (const char* name : {"full", "region"}) {
    const HostRun result = run({"apply", path(std::string(name) + ".exr"), "-o",
                                path(std::string(name) + "_out.exr"), "--effect", "bloom"});
    ASSERT_EQ(result.status, 0) << result.err;
  }

  // The output keeps the data window's origin and size and the display window's width.
  const OIIO::ImageSpec out = header_of("region_out.exr");
  EXPECT_EQ(out.x, X);
  EXPECT_EQ(out.width, RW);
  EXPECT_EQ(out.full_width, W);
  for (const char* c : {"R", "G", "B", "A"}) {
    const std::vector<float> whole = channel("full_out.exr", c);
    const std::vector<float> part = channel("region_out.exr", c);
    ASSERT_EQ(part.size(), static_cast<std::size_t>(RW * RH));
    // The allowed difference is 1e-5 of the channel's peak in the full-frame output, so the bright
    // points set the scale.
    const float peak = *std::max_element(whole.begin(), whole.end());
    float worst = 0.0f;
    for (int y = 0; y < RH; ++y)
      for (int x = 0; x < RW; ++x)
        worst = std::max(worst, std::abs(part[static_cast<std::size_t>(y) * RW + x] -
                                         whole[static_cast<std::size_t>(Y + y) * W + X + x]));
    EXPECT_LE(worst, 1e-5f * peak) << c;
  }
  // Not a test of nothing: the bloom carried light out of the region in the full frame.
  EXPECT_GT(channel("full_out.exr", "R")[static_cast<std::size_t>(Y - 1) * W + 70], 1e-3f);
}

TEST_F(ZebHostTest, ApplyTakesThePartTheDataTypeAndTheCompressionGiven) {
  // Part 0 is a one-channel Z part named depth, and part 1 is an RGBA part named beauty.
  OIIO::ImageSpec depth(16, 8, 1, OIIO::TypeDesc::HALF);
  depth.channelnames = {"Z"};
  depth.attribute("name", "depth");
  OIIO::ImageSpec beauty(16, 8, 4, OIIO::TypeDesc::HALF);
  beauty.attribute("name", "beauty");
  {
    auto out = OIIO::ImageOutput::create(path("parts.exr"));
    const OIIO::ImageSpec headers[] = {depth, beauty};
    // Opening with two subimage headers starts the first part, and write_image writes its pixels.
    ASSERT_TRUE(out->open(path("parts.exr"), 2, headers));
    const std::vector<float> z(16 * 8, 3.5f), rgba(16 * 8 * 4, 0.75f);
    ASSERT_TRUE(out->write_image(OIIO::TypeDesc::FLOAT, z.data()));
    // AppendSubimage moves on to the second part in the same file before its pixels are written.
    ASSERT_TRUE(out->open(path("parts.exr"), beauty, OIIO::ImageOutput::AppendSubimage));
    ASSERT_TRUE(out->write_image(OIIO::TypeDesc::FLOAT, rgba.data()));
    ASSERT_TRUE(out->close());
  }
  // The part is chosen by name. The data type and compression options apply to the whole output
  // file.
  const HostRun result = run({"apply", path("parts.exr"), "-o", path("out.exr"), "--part", "beauty",
                              "-d", "float", "--compression", "piz", "--effect", "tonemap"});
  ASSERT_EQ(result.status, 0) << result.err;
  // stderr reports which part index the name resolved to.
  EXPECT_NE(result.err.find("parts.exr: part 1 \"beauty\""), std::string::npos) << result.err;
  // Both parts, the untouched depth part too, come out as float with piz compression, and each
  // keeps its name.
  for (const int part : {0, 1}) {
    const OIIO::ImageSpec header = header_of("out.exr", part);
    EXPECT_EQ(header.get_string_attribute("name"), part == 0 ? "depth" : "beauty");
    EXPECT_EQ(header.format, OIIO::TypeDesc::FLOAT) << part;
    EXPECT_EQ(header.get_string_attribute("compression"), "piz") << part;
  }
  // The depth part's data is copied unchanged.
  EXPECT_EQ(channel("out.exr", "Z", 0), std::vector<float>(16 * 8, 3.5f));
  // Tonemapping brings the beauty value 0.75 down, which shows the effect ran on part 1.
  EXPECT_LT(channel("out.exr", "R", 1)[0], 0.75f);  // tonemapped
}

TEST_F(ZebHostTest, InfoListsPartsWindowsLayersAndDataTypes) {
  // A 20x10 data window at (5, -2) in a 64x32 display window with 8 channels. All are half except
  // depth.Z, which is float.
  OIIO::ImageSpec header(20, 10, 8, OIIO::TypeDesc::HALF);
  header.x = 5;
  header.y = -2;
  header.full_width = 64;
  header.full_height = 32;
  header.channelnames = {"R", "G", "B", "A", "diffuse.R", "diffuse.G", "diffuse.B", "depth.Z"};
  header.channelformats = {OIIO::TypeDesc::HALF, OIIO::TypeDesc::HALF, OIIO::TypeDesc::HALF,
                           OIIO::TypeDesc::HALF, OIIO::TypeDesc::HALF, OIIO::TypeDesc::HALF,
                           OIIO::TypeDesc::HALF, OIIO::TypeDesc::FLOAT};
  header.attribute("compression", "dwaa");
  write_exr("render.exr", header, std::vector<float>(20 * 10 * 8, 0.5f));
  const HostRun result = run({"info", path("render.exr")});
  ASSERT_EQ(result.status, 0) << result.err;
  // In this listing the data window's offsets carry their signs (+5-2). The unprefixed channels
  // come first, then depth.Z on its own line with its full name, then diffuse grouped by its
  // prefix. The last line names what apply would take.
  EXPECT_EQ(result.out, path("render.exr") +
                            ": openexr, 1 part\n"
                            "part 0: display window 64x32+0+0, data window 20x10+5-2\n"
                            "  alpha premultiplied, compression dwaa\n"
                            "  R, G, B, A (half)\n"
                            "  depth.Z (float)\n"
                            "  diffuse: R, G, B (half)\n"
                            "apply takes part 0, channels R, G, B, A\n");
  EXPECT_EQ(result.err, "");
}

// --- scene commands, the dialog and the delete command ---

TEST_F(ZebHostTest, DeleteAttributesLeavesEveryCameraWithout) {
  const std::string scene = path("new.json");
  // This test goes through the scene commands of the process itself rather than through new_scene.
  ASSERT_EQ(run({"scene", "new", scene, "--cameras", "3"}).status, 0);
  ASSERT_EQ(run({"camera-options", scene, "--camera", "0", "--shape", "heptagon"}).status, 0);
  ASSERT_EQ(run({"camera-options", scene, "--camera", "2", "--f-value", "2.8"}).status, 0);
  HostRun shown = run({"scene", "show", scene});
  // Index 0 is shown by its name, camera 1. Only the shape was set, so the F-value shows the
  // default 16.
  EXPECT_NE(shown.out.find("camera 1: heptagon, F-value 16"), std::string::npos) << shown.out;
  // The dialog opens with the active camera's record; camera 2 keeps its own shape all the same.
  EXPECT_NE(shown.out.find("camera 3: circle, F-value 2.8"), std::string::npos) << shown.out;

  // One command strips the records from all three cameras at once.
  const HostRun deleted = run({"delete-attributes", scene});
  ASSERT_EQ(deleted.status, 0) << deleted.err;
  EXPECT_EQ(deleted.out,
            "[begin] zeb delete camera attribute plugin 1.0.0\n"
            "Attributes has been removed.\n"
            "[end] zeb delete camera attribute plugin\n");
  shown = run({"scene", "show", scene});
  // The listing marks the active camera with "*" after its index, and shows "none" for a camera
  // without a record.
  EXPECT_EQ(shown.out, scene +
                           ": 3 cameras, active camera 0\n"
                           "  0* camera 1: none\n"
                           "  1  camera 2: none\n"
                           "  2  camera 3: none\n");
}

TEST_F(ZebHostTest, CancelledDialogLeavesTheSceneFileAlone) {
  const std::string scene = new_scene(1);
  ASSERT_EQ(run({"camera-options", scene, "--shape", "hexagon"}).status, 0);
  // The bytes are read before the cancel so the file can be compared byte for byte afterwards.
  const std::string before = read_whole_file(scene);
  const HostRun result = run({"camera-options", scene, "--cancel"});
  // A cancel is not an error: exit status 0, with only the begin and end lines on stdout.
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "[begin] zeb camera attribute 1.0.0\n[end] zeb camera attribute\n");
  EXPECT_EQ(read_whole_file(scene), before);
}

TEST_F(ZebHostTest, InteractiveDialogShowsTheTablesTextsAndTakesTheAnswers) {
  const std::string scene = new_scene(1);
  // The answers go through stdin: the shape by its Japanese label, then 5.6, then y to confirm.
  // --lang comes before the command here.
  const HostRun result =
      run({"--lang", "ja", "camera-options", scene, "--interactive"}, "六角形\n5.6\ny\n");
  ASSERT_EQ(result.status, 0) << result.err;
  // The dialog is drawn on stderr, which leaves stdout for the module's messages.
  EXPECT_NE(result.err.find("zeb camera設定"), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("絞り形状"), std::string::npos);
  EXPECT_NE(result.err.find("(*) 0 円形"), std::string::npos);  // the defaults are shown
  EXPECT_NE(result.err.find("F値"), std::string::npos);
  EXPECT_NE(result.err.find("16"), std::string::npos);
  EXPECT_NE(run({"scene", "show", scene}).out.find("hexagon, F-value 5.6"), std::string::npos);

  // End of input before the answers is a cancel: the file stays as it was.
  const std::string before = read_whole_file(scene);
  // "2" answers only the shape; input ends before the F-value and the confirmation. The run still
  // exits with status 0 and writes nothing.
  EXPECT_EQ(run({"camera-options", scene, "--interactive"}, "2\n").status, 0);
  EXPECT_EQ(read_whole_file(scene), before);
}

TEST_F(ZebHostTest, InfoNamesTheInterfacesInTheChosenLanguage) {
  // --lang is given after the command here and before it in the English run, so both positions are
  // tested.
  const HostRun ja = run({"info", "--lang", "ja"});
  ASSERT_EQ(ja.status, 0) << ja.err;
  for (const char* name : {"zeb camera設定", "トーンマッピング（Reinhard）（zeb tonemap）",
                           "ライトブルームエフェクタ（zeb bloom）", "zeb cameraカスタム属性の削除"})
    EXPECT_NE(ja.out.find(name), std::string::npos) << name;
  const HostRun en = run({"--lang", "en", "info"});
  EXPECT_NE(en.out.find("Light bloom effector(zeb bloom)"), std::string::npos) << en.out;
  // The English listing also shows this identifier string.
  EXPECT_NE(en.out.find("49F15F20-D77C-4352-830E-F7E208BC7BCE"), std::string::npos);
}

TEST_F(ZebHostTest, PsfWritesTheSpreadOfOnePointAsFloatOrLogScaledPicture) {
  // A 64x64 float picture of the hexagon spread must sum to 1 in R, the same unit sum that makes
  // bloom keep light.
  ASSERT_EQ(run({"psf", "-o", path("psf.exr"), "--size", "64x64", "--shape", "hexagon"}).status, 0);
  const ImageFile exr = read_image_file(path("psf.exr"));
  double sum = 0;
  for (std::size_t i = 0; i < exr.rgba.size(); i += 4) sum += exr.rgba[i];
  EXPECT_NEAR(sum, 1.0, 1e-4);
  // The peak is at the centre pixel (32, 32).
  const float peak = exr.rgba[(32 * 64 + 32) * 4];
  EXPECT_GT(peak, 0.0f);

  // The PNG run uses the default shape. Cropping to 32 gives a 32-wide picture whose centre (16,
  // 16) is the peak, mapped to 1.
  ASSERT_EQ(run({"psf", "-o", path("psf.png"), "--size", "64x64", "--crop", "32"}).status, 0);
  const ImageFile png = read_image_file(path("psf.png"));
  EXPECT_EQ(png.width, 32);
  EXPECT_NEAR(png.rgba[(16 * 32 + 16) * 4], 1.0f, 1e-6f);  // the peak is full white
}

// --- the message window ---

// What the module sends, taken in-process from the same host objects, against what the process
// prints: the same lines, byte for byte, and nothing else.
TEST_F(ZebHostTest, StdoutCarriesTheModulesLinesExactlyAsSent) {
  const std::string scene = new_scene(2);
  // The process run edits camera 1 with heptagon and F-value 4; the in-process run below gives the
  // same answers.
  const HostRun result =
      run({"camera-options", scene, "--camera", "1", "--shape", "heptagon", "--f-value", "4"});
  ASSERT_EQ(result.status, 0) << result.err;

  // The same edit is made in-process on a MemoryHost with the module's resources, and its messages
  // are collected in host.messages.
  MemoryHost host(zeb::testing::module_resources());
  host.scene().add_camera("camera 1");
  host.scene().add_camera("camera 2");
  // 2 goes with --shape heptagon here, as 1 went with hexagon above. dialog_script answers the
  // dialog with these values.
  const int32_t shape = 2;
  const double f_value = 4.0;
  host.dialog_script = confirm_with(&shape, &f_value);
  {
    zeb::testing::ModuleObject attribute(ATTRIBUTE_KIND_ID, 0, host);
    attribute.attribute()->edit_camera_options(host.scene().camera(1), nullptr);
  }
  EXPECT_EQ(result.out, joined_lines(host.messages));
  // The record the process saved must match, byte for byte, the one the in-process edit left on
  // camera 1.
  EXPECT_EQ(read_scene_file(scene).cameras.at(1).streams.at(CAMERA_STREAM),
            host.scene().camera(1).streams.at(CAMERA_STREAM));
}

TEST_F(ZebHostTest, StdoutOfAnEffectPassMatchesTheModulesLines) {
  write_picture("in.exr", 48, 32, {0.2f, 3.0f, 0.5f, 1.0f}, false);
  // No --effect is given, so the process runs its default chain. The in-process loop below
  // reproduces that chain.
  const HostRun result = run({"apply", path("in.exr"), "-o", path("out.exr")});
  ASSERT_EQ(result.status, 0) << result.err;

  MemoryHost host(zeb::testing::module_resources());
  host.scene().add_camera("camera 1");
  // Here the image is made without pixel data and filled pixel by pixel through pixel(x, y).
  MemoryImage& image = host.make_image(48, 32);
  for (int32_t y = 0; y < 32; ++y)
    for (int32_t x = 0; x < 48; ++x) {
      float* p = image.pixel(x, y);
      p[0] = 0.2f, p[1] = 3.0f, p[2] = 0.5f, p[3] = 1.0f;
    }
  MemoryEffectContext& context = host.make_effect_context(image);
  for (const int32_t index : {1, 0}) {  // bloom, then tonemap: the default chain
    zeb::testing::ModuleObject effector(EFFECTOR_KIND_ID, index, host);
    auto* object = static_cast<sxsdk::effector_interface*>(effector.get());
    // Both effectors share one context and so one image, so tonemap works on what bloom left.
    object->set_effect_context(&context, nullptr);
    object->apply_effect(nullptr);
  }
  // Durations differ from run to run; every other byte must agree.
  const std::regex duration("took: +[0-9.]+ ");
  EXPECT_EQ(std::regex_replace(result.out, duration, "took: T "),
            std::regex_replace(joined_lines(host.messages), duration, "took: T "));
  // Nothing from the host itself, which prefixes its lines with "zeb-host", may reach stdout.
  EXPECT_EQ(result.out.find("zeb-host"), std::string::npos);
}

// --- bad input ---

struct BadInputCase {
  const char* name;
  // Only the first "@" in each argument is replaced.
  std::vector<std::string> args;  // "@" stands for the test's folder
  // The message may be a whole stderr line, with "zeb-host: " and "\n", or just a part of one; it
  // is found as a substring.
  const char* message;            // part of the one line on stderr
};
void PrintTo(const BadInputCase& c, std::ostream* out) { *out << c.name; }

class BadInputTest : public ZebHostTest, public ::testing::WithParamInterface<BadInputCase> {};

TEST_P(BadInputTest, FailsWithAMessageAndLeavesNoFileBehind) {
  // Every file any case needs is made first, so one body serves all the cases.
  write_picture("in.exr", 16, 16, {1.0f, 0.5f, 0.25f, 1.0f}, true);
  std::ofstream(path("garbage.exr")) << "not an image";
  // Cut off after the version member, which makes it invalid JSON.
  std::ofstream(path("broken.json")) << "{\"format\": \"zeb-host scene\", \"version\": 1,";
  // Valid JSON syntax, but the top-level member "cameras" appears twice.
  std::ofstream(path("twice.json")) << R"({"format": "zeb-host scene", "version": 1, )"
                                       R"("active_camera": 0, "cameras": [{"name": "a"}], )"
                                       R"("cameras": [{"name": "b"}]})";
  std::ofstream(path("future.json"))
      << R"({"format": "zeb-host scene", "version": 7, "active_camera": 0, "cameras": []})";
  // old.exr stands in as an existing output, to show that a failing pass leaves it as it was.
  write_picture("old.exr", 8, 8, {0.0f, 0.0f, 0.0f, 1.0f}, false);
  write_layers("layers.exr");
  write_layers("views.exr", "Other Layer.AO");
  const std::string scene = new_scene(2);
  // The names and bytes taken here are checked after the run: a failure must add no file and
  // change none.
  const std::vector<std::string> before = files();
  const std::string in_bytes = read_whole_file(path("in.exr"));
  const std::string old_bytes = read_whole_file(path("old.exr"));
  const std::string scene_bytes = read_whole_file(scene);

  std::vector<std::string> args;
  // Each "@" is replaced by the test's folder, so the paths point at the files made above.
  for (std::string arg : GetParam().args) {
    if (const std::size_t at = arg.find('@'); at != std::string::npos)
      arg.replace(at, 1, dir_.string());
    args.push_back(arg);
  }
  const HostRun result = run(args);
  EXPECT_NE(result.status, 0);
  std::string message = GetParam().message;
  if (const std::size_t at = message.find('@'); at != std::string::npos)
    message.replace(at, 1, dir_.string());
  EXPECT_NE(result.err.find(message), std::string::npos) << result.err;
  // The folder listing must be exactly as before, so not even a partial or temporary output file
  // may be left.
  EXPECT_EQ(files(), before);
  EXPECT_EQ(read_whole_file(path("in.exr")), in_bytes);
  EXPECT_EQ(read_whole_file(path("old.exr")), old_bytes);
  EXPECT_EQ(read_whole_file(scene), scene_bytes);
}

// Each case expects a non-zero exit status and its text on stderr. Some cases give the whole line,
// "zeb-host: " prefix and newline included, and others give a fragment.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadInputTest,
    ::testing::Values(
        BadInputCase{
            "MissingInput", {"apply", "@/none.exr", "-o", "@/out.exr"}, "none.exr: no such file"},
        BadInputCase{"UnreadableInput",
                     {"apply", "@/garbage.exr", "-o", "@/out.exr"},
                     "garbage.exr: cannot read the image"},
        BadInputCase{"UnsupportedOutput",
                     {"apply", "@/in.exr", "-o", "@/out.xyz"},
                     "out.xyz: cannot write images of this kind"},
        BadInputCase{
            "MissingOutputFolder", {"apply", "@/in.exr", "-o", "@/no/out.exr"}, "does not exist"},
        BadInputCase{"OutputIsInput",
                     {"apply", "@/in.exr", "-o", "@/in.exr", "--effect", "bloom"},
                     "in.exr: is the input file too"},
        BadInputCase{"MalformedScene",
                     {"apply", "@/in.exr", "-o", "@/out.exr", "--scene", "@/broken.json"},
                     "broken.json: not a valid JSON document"},
        BadInputCase{"SceneWithAMemberTwice",
                     {"camera-options", "@/twice.json", "--shape", "hexagon"},
                     "zeb-host: @/twice.json: the member \"cameras\" is given twice in the "
                     "top-level object; a scene names each member of an object once\n"},
        BadInputCase{"NewerScene",
                     {"scene", "show", "@/future.json"},
                     "future.json: written in scene format version 7"},
        BadInputCase{
            "MissingScene", {"delete-attributes", "@/none.json"}, "none.json: no such file"},
        BadInputCase{
            "UnknownEffect", {"apply", "@/in.exr", "-o", "@/out.exr", "--effect", "glow"}, "glow"},
        BadInputCase{
            "UnknownShape", {"camera-options", "@/scene.json", "--shape", "square"}, "square"},
        BadInputCase{"BadNumber", {"camera-options", "@/scene.json", "--f-value", "5.6x"}, "5.6x"},
        BadInputCase{
            "NotANumber", {"apply", "@/in.exr", "-o", "@/out.exr", "--f-value", "nan"}, "nan"},
        BadInputCase{"CameraOutOfRange",
                     {"camera-options", "@/scene.json", "--camera", "2", "--shape", "circle"},
                     "scene.json: no camera 2 (the scene has 2 cameras)"},
        BadInputCase{"ApplyCameraOutOfRange",
                     {"apply", "@/in.exr", "-o", "@/out.exr", "--scene", "@/scene.json", "--camera",
                      "-1", "--shape", "circle"},
                     "no camera -1"},
        // The bloom refuses a kernel beyond its cap with the line it gives a bad F-value; the
        // host says which it was.
        BadInputCase{
            "KernelBeyondTheCapStopsTheChain",
            {"apply", "@/in.exr", "-o", "@/out.exr", "--scene", "@/scene.json", "--f-value", "1e6"},
            "zeb-host: @/out.exr: not written: the bloom effector reported an error: "
            "[error] Invalid F-value. (F/1e+06 on a 16x16 image needs a kernel of "
            "231116x231116 pixels, more than the bloom's cap of 8192 a side)\n"},
        BadInputCase{"FailedPassKeepsTheOldOutput",
                     {"apply", "@/in.exr", "-o", "@/old.exr", "--f-value", "1e6"},
                     "the bloom effector reported an error"},
        BadInputCase{"SceneExists", {"scene", "new", "@/scene.json"}, "scene.json: exists already"},
        BadInputCase{"BadSize", {"psf", "-o", "@/psf.exr", "--size", "12"}, "size \"12\""},
        BadInputCase{
            "ModuleMissing", {"--module", "@/none.so", "info"}, "none.so: cannot load the module"},
        BadInputCase{"AmbiguousLayers",
                     {"apply", "@/views.exr", "-o", "@/out.exr"},
                     "views.exr: 2 layers have R, G and B; pick one with --layer"},
        BadInputCase{"UnknownLayer",
                     {"apply", "@/layers.exr", "-o", "@/out.exr", "--layer", "Beauty"},
                     "layers.exr: no layer \"Beauty\" with R, G and B; layers that have them: "
                     "ViewLayer.AO, ViewLayer.Combined"},
        BadInputCase{"NoSuchPart",
                     {"apply", "@/in.exr", "-o", "@/out.exr", "--part", "1"},
                     "in.exr: no part 1 (the file has 1 part, from 0)"},
        BadInputCase{"TypeTheFormatLacks",
                     {"apply", "@/in.exr", "-o", "@/out.png", "-d", "half"},
                     "out.png: the png format holds no half channels (-d uint8 or uint16)"},
        BadInputCase{
            "UnknownDataType", {"apply", "@/in.exr", "-o", "@/out.exr", "-d", "int8"}, "int8"},
        BadInputCase{"UnknownCompression",
                     {"apply", "@/in.exr", "-o", "@/out.exr", "--compression", "zap"},
                     "out.exr: unknown compression \"zap\" for the openexr format"},
        BadInputCase{"InfoOfAMissingFile", {"info", "@/none.exr"}, "none.exr: no such file"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ZebHostTest, OverwriteAllowsReplacingTheInput) {
  // A uniform value of 2.0, which tonemapping must bring below 1.
  write_picture("in.exr", 16, 16, {2.0f, 2.0f, 2.0f, 1.0f}, false);
  // The same path for input and output fails in the OutputIsInput case; --overwrite allows it.
  const HostRun result =
      run({"apply", path("in.exr"), "-o", path("in.exr"), "--effect", "tonemap", "--overwrite"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_LT(read_image_file(path("in.exr")).rgba[0], 1.0f);
  // After replacing the input, the folder holds only in.exr and no leftover files.
  EXPECT_EQ(files(), std::vector<std::string>{"in.exr"});
}

TEST_F(ZebHostTest, HelpListsEveryCommandAndOption) {
  // Top-level --help must name every command and exit with status 0.
  const HostRun help = run({"--help"});
  EXPECT_EQ(help.status, 0);
  for (const char* command :
       {"info", "apply", "camera-options", "delete-attributes", "scene", "psf", "demo"})
    EXPECT_NE(help.out.find(command), std::string::npos) << command;
  // apply's own help must name its options, and also mention sRGB, display window and
  // premultiplied.
  const HostRun apply = run({"apply", "--help"});
  for (const char* option :
       {"--effect", "--scene", "--camera", "--shape", "--f-value", "--overwrite", "sRGB", "--layer",
        "--part", "-d,--data-type", "--compression", "display window", "premultiplied"})
    EXPECT_NE(apply.out.find(option), std::string::npos) << option;
  // Each command has its own --help; info's help names its FILE argument.
  EXPECT_NE(run({"info", "--help"}).out.find("FILE"), std::string::npos);
}

}  // namespace
}  // namespace zeb::host
