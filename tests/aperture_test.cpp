// The aperture pictures: the shipped files, their decoding by the reference host, and the
// sampling into the aperture matrix.
#include "bloom/aperture.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "host/app/memory_host.hpp"
#include "host/app/resource_image.hpp"
#include "host/app/resources.hpp"
#include "plugin/host_ref.hpp"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Every shipped picture is SIDE x SIDE with one grey byte per pixel, so FILE_SIZE = 18 header
// bytes + 512 * 512 = 262144 pixel bytes + the 26-byte footer checked below = 262188.
constexpr int SIDE = 512;
constexpr std::size_t HEADER = 18;
constexpr std::size_t FILE_SIZE = 262188;

// Reads the whole file in binary mode and throws runtime_error naming the path if it cannot be
// opened, so a missing picture fails the test with its name rather than as an empty vector.
Bytes read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error(path.string() + ": cannot open");
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Truncates any existing file. A failed write marks the test failed, but the fatal assertion
// returns only from this helper, so the caller keeps running.
void write_bytes(const fs::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << path;
}

// A fresh folder, removed with everything in it at the end of the test.
class TempDir {
 public:
  TempDir() {
    // mkdtemp replaces the trailing XXXXXX in place, which is why the pattern is a mutable
    // std::string whose buffer is handed over and then read back as the path.
    std::string pattern = (fs::temp_directory_path() / "zeb_aperture_XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() {
    // Errors are swallowed so that a destructor never throws while a failing test is already
    // unwinding.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// ZEB_SOURCE_DIR comes from the build, so the tests read the committed pictures rather than copies
// next to the binary.
fs::path shipped(const std::string& name) {
  return fs::path(ZEB_SOURCE_DIR) / "resources" / "TARGA" / (name + ".tga");
}

// Grey level of the pixel in column x of stored row r (r = 0 is the bottom row).
uint8_t stored(const Bytes& file, int x, int r) {
  // Rows are stored bottom first, SIDE bytes each, right after the header; for example
  // stored(file, 256, 256) reads offset 18 + 256 * 512 + 256 = 131346.
  return file[HEADER + static_cast<std::size_t>(r) * SIDE + static_cast<std::size_t>(x)];
}

// One row of expectations per shape: the shape index, the line the module logs for it, approximate
// counts of pixels at 255 and at 0, and the grey level found in all four corners.
struct Picture {
  const char* name;
  int32_t shape;
  const char* line;
  int64_t at_255;
  int64_t at_0;
  uint8_t corner;
};

const Picture PICTURES[] = {
    {"IMG_CIRCLE", 0, "Aperture shape: circle", 205048, 54972, 0},
    {"IMG_HEXAGON", 1, "Aperture shape: hexagon", 169210, 88804, 35},
    {"IMG_HEPTAGON", 2, "Aperture shape: heptagon", 177900, 82232, 0},
};

class ShippedPicture : public testing::TestWithParam<Picture> {
 protected:
  void SetUp() override { file = read_bytes(shipped(GetParam().name)); }
  Bytes file;
};

TEST_P(ShippedPicture, HeaderAndFooter) {
  ASSERT_EQ(file.size(), FILE_SIZE);
  // Compared byte for byte as committed; any change to size, depth or row order shows up here
  // before the pixel tests run.
  const Bytes header = {0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x02, 0x00, 0x02, 8, 0x08};
  EXPECT_EQ(Bytes(file.begin(), file.begin() + HEADER), header);
  Bytes footer(8, 0);
  const char signature[] = "TRUEVISION-XFILE.";
  footer.insert(footer.end(), signature, signature + sizeof(signature));  // with its zero
  // Eight zero bytes plus the 17 signature characters and the terminating zero give the 26 bytes
  // compared against the end of the file.
  ASSERT_EQ(footer.size(), 26u);
  EXPECT_EQ(Bytes(file.end() - 26, file.end()), footer);
}

TEST_P(ShippedPicture, GreyLevelCountsCentreAndCorners) {
  ASSERT_EQ(file.size(), FILE_SIZE);
  const auto begin = file.begin() + HEADER;
  // The pixel block excludes both the header and the footer, so the counts see exactly 262144
  // bytes.
  const auto end = begin + SIDE * SIDE;
  const int64_t at_255 = std::count(begin, end, uint8_t{255});
  const int64_t at_0 = std::count(begin, end, uint8_t{0});
  // A tolerance of half a percent lets the edge anti-aliasing shift slightly; for the circle the
  // 255 count may move by about 1025 pixels around 205048.
  EXPECT_NEAR(at_255, GetParam().at_255, 0.005 * GetParam().at_255);
  EXPECT_NEAR(at_0, GetParam().at_0, 0.005 * GetParam().at_0);
  // The centre is lit in every shape, and the corner loop also checks the hexagon's frame value of
  // 35 against zero for the others.
  EXPECT_EQ(stored(file, 256, 256), 255);
  for (const auto& [x, r] : {std::pair{0, 0}, {SIDE - 1, 0}, {0, SIDE - 1}, {SIDE - 1, SIDE - 1}}) {
    EXPECT_EQ(stored(file, x, r), GetParam().corner) << x << ", " << r;
  }
}

TEST_P(ShippedPicture, InsideAndOutsideSamples) {
  // Well inside every shape, and outside all of them towards two corners.
  EXPECT_EQ(stored(file, 256, 40), 255);
  EXPECT_EQ(stored(file, 40, 256), 255);
  // Stored rows are bottom up, but these points are symmetric enough that they hold in either
  // orientation.
  EXPECT_EQ(stored(file, 30, 30), 0);
  EXPECT_EQ(stored(file, 480, 480), 0);
}

TEST(ShippedPicture, VerticesLieAtTheirAnglesInStoredOrientation) {
  // Hexagon vertex at 15 degrees, (503.3, 322.3); its mirror image about y = 256 is outside.
  const Bytes hexagon = read_bytes(shipped("IMG_HEXAGON"));
  // Each lit sample is paired with its mirror image, which must be dark, so a picture flipped in
  // stored row order fails even though the lit counts and corners stay the same.
  EXPECT_GT(stored(hexagon, 500, 321), 0);
  EXPECT_EQ(stored(hexagon, 500, 190), 0);
  // Heptagon vertices at 2.14 degrees, (511.2, 265.6), and at 105 degrees, (189.5, 503.1).
  const Bytes heptagon = read_bytes(shipped("IMG_HEPTAGON"));
  EXPECT_GT(stored(heptagon, 510, 265), 0);
  // (1, 265) mirrors the heptagon vertex at (510, 265) about x = 256, and (189, 10) mirrors (189,
  // 501) about y = 256.
  EXPECT_EQ(stored(heptagon, 1, 265), 0);
  EXPECT_GT(stored(heptagon, 189, 501), 0);
  EXPECT_EQ(stored(heptagon, 189, 10), 0);
}

INSTANTIATE_TEST_SUITE_P(Apertures, ShippedPicture, testing::ValuesIn(PICTURES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(HexagonFrame, BorderRowsAndColumns) {
  const Bytes file = read_bytes(shipped("IMG_HEXAGON"));
  ASSERT_EQ(file.size(), FILE_SIZE);
  // Expected frame levels: 35 at the four corners, 13 on the left and right columns in the second
  // and second-to-last rows, and 18 on every other border pixel.
  const auto expected = [](int x, int r) -> int {
    const bool edge_column = x == 0 || x == SIDE - 1;
    const bool edge_row = r == 0 || r == SIDE - 1;
    if (edge_column && edge_row) return 35;
    if (edge_column && (r == 1 || r == SIDE - 2)) return 13;
    return 18;
  };
  for (int k = 0; k < SIDE; ++k) {
    // Each k visits one pixel on each of the four edges, so the corners are checked twice with the
    // same expectation.
    for (const auto& [x, r] : {std::pair{k, 0}, {k, SIDE - 1}, {0, k}, {SIDE - 1, k}}) {
      ASSERT_EQ(stored(file, x, r), expected(x, r)) << x << ", " << r;
    }
  }
  // The frame is one pixel wide.
  EXPECT_EQ(stored(file, 1, 1), 0);
  EXPECT_EQ(stored(file, SIDE - 2, SIDE - 2), 0);
}

TEST(DrawApertures, RedrawsTheCommittedPicturesByteForByte) {
  TempDir out;
  // Both the program path and the output folder are wrapped in single quotes so that spaces in
  // either survive the shell.
  const std::string command =
      std::string("'") + ZEB_DRAW_APERTURES_PATH + "' '" + out.path().string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  for (const Picture& picture : PICTURES) {
    const fs::path drawn = out.path() / (std::string(picture.name) + ".tga");
    // An exact byte comparison requires the drawing program to be deterministic and to match the
    // committed files down to the anti-aliased edges.
    EXPECT_TRUE(read_bytes(drawn) == read_bytes(shipped(picture.name))) << picture.name;
  }
  // Nothing but the three pictures is left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(out.path()), fs::directory_iterator()), 3);
}

TEST(DrawApertures, RefusesAMissingDirectoryArgument) {
  // With no directory argument the program must exit with a nonzero status; its usage text on
  // stderr is discarded to keep the test log quiet.
  const std::string command = std::string("'") + ZEB_DRAW_APERTURES_PATH + "' 2>/dev/null";
  EXPECT_NE(std::system(command.c_str()), 0);
}

// --- decoding by the reference host ---

// A small greyscale TGA; descriptor bit 5 set stores the top row first.
Bytes small_tga(int width, int height, const Bytes& stored_pixels, bool top_row_first) {
  // Width and height are narrowed to one byte each and only their low bytes are written, so this
  // helper only suits pictures up to 255 pixels on a side.
  Bytes file(HEADER + stored_pixels.size(), 0);
  file[2] = 3;
  file[12] = static_cast<uint8_t>(width);
  file[14] = static_cast<uint8_t>(height);
  file[16] = 8;
  // The two descriptor values differ only in the 0x20 bit, the row order flag; 0x28 marks top row
  // first.
  file[17] = top_row_first ? 0x28 : 0x08;
  std::copy(stored_pixels.begin(), stored_pixels.end(), file.begin() + HEADER);
  return file;
}

class ResourceImage : public testing::Test {
 protected:
  // The ledger counts host references; the image returned by read_resource_image holds one until
  // the test body ends.
  zeb::host::RefLedger ledger;
  TempDir dir;
};

TEST_F(ResourceImage, GreyInRedGreenBlueAlphaOne) {
  const fs::path path = dir.path() / "grey.tga";
  write_bytes(path, small_tga(2, 1, {0, 51}, false));
  auto image = zeb::host::read_resource_image(ledger, path.string());
  ASSERT_EQ(image->width(), 2);
  ASSERT_EQ(image->height(), 1);
  // Each grey byte becomes red, green and blue at byte / 255 with alpha 1, so 51 gives 0.2 and 0
  // gives black.
  const std::vector<float> expected = {0, 0, 0, 1, 0.2f, 0.2f, 0.2f, 1};
  ASSERT_EQ(image->pixels().size(), expected.size());
  for (std::size_t k = 0; k < expected.size(); ++k) {
    EXPECT_FLOAT_EQ(image->pixels()[k], expected[k]) << k;
  }
}

TEST_F(ResourceImage, RowZeroIsTheTopRowInEitherStoredOrder) {
  // A 2 x 3 picture whose top row is 255 255 and the rest 0 0, stored both ways.
  const fs::path bottom_up = dir.path() / "bottom_up.tga";
  const fs::path top_down = dir.path() / "top_down.tga";
  // Bottom up, the 255 255 row is stored last; top down, it is stored first. Both must decode with
  // row 0 lit.
  write_bytes(bottom_up, small_tga(2, 3, {0, 0, 0, 0, 255, 255}, false));
  write_bytes(top_down, small_tga(2, 3, {255, 255, 0, 0, 0, 0}, true));
  for (const fs::path& path : {bottom_up, top_down}) {
    auto image = zeb::host::read_resource_image(ledger, path.string());
    ASSERT_EQ(image->height(), 3) << path;
    EXPECT_EQ(image->pixel(0, 0)[0], 1.0f) << path;
    EXPECT_EQ(image->pixel(1, 0)[0], 1.0f) << path;
    EXPECT_EQ(image->pixel(0, 2)[0], 0.0f) << path;
  }
}

TEST_F(ResourceImage, MissingOrMalformedFilesAreErrorsNamingTheFile) {
  // Cut to 1000 bytes, the file keeps a valid header but loses most of its pixel data.
  Bytes truncated = read_bytes(shipped("IMG_CIRCLE"));
  truncated.resize(1000);
  Bytes bad_header = small_tga(4, 4, Bytes(16, 7), false);
  bad_header[2] = 77;  // no such image type
  Bytes garbage(300, 0xA5);
  const std::vector<std::pair<std::string, Bytes>> files = {{"truncated.tga", truncated},
                                                            {"bad_header.tga", bad_header},
                                                            {"garbage.tga", garbage},
                                                            {"empty.tga", {}}};
  for (const auto& [name, bytes] : files) write_bytes(dir.path() / name, bytes);

  std::vector<std::string> names = {"missing.tga"};
  for (const auto& file : files) names.push_back(file.first);
  // Together with the four written files, missing.tga checks the error for a file that does not
  // exist at all.
  for (const std::string& name : names) {
    const std::string path = (dir.path() / name).string();
    try {
      zeb::host::read_resource_image(ledger, path);
      ADD_FAILURE() << name << ": decoded without error";
    } catch (const std::runtime_error& error) {
      // The full path, not just the file name, must appear in the message so that a user can find
      // the bad file.
      EXPECT_NE(std::string(error.what()).find(path), std::string::npos) << error.what();
    }
  }
  // Every failed decode must give back any reference it took before throwing.
  EXPECT_EQ(ledger.outstanding(), 0);
}

TEST(ModuleResources, UnknownResourceNameIsAnError) {
  zeb::host::RefLedger ledger;
  zeb::host::MemoryResources resources(ledger,
                                       {zeb::host::resource_dir_for_module(ZEB_MODULE_PATH), "en"});
  try {
    // IMG_OCTAGON has no shipped file, so loading must throw and name it instead of returning
    // null.
    resources.load_resource_image("IMG_OCTAGON");
    FAIL() << "no error";
  } catch (const std::runtime_error& error) {
    EXPECT_NE(std::string(error.what()).find("IMG_OCTAGON"), std::string::npos) << error.what();
  }
  EXPECT_EQ(ledger.outstanding(), 0);
}

// --- names, lines and sampling ---

TEST(ApertureShape, ResourceNameAndLinePerShape) {
  for (const Picture& picture : PICTURES) {
    EXPECT_STREQ(zeb::aperture_resource_name(picture.shape), picture.name);
    EXPECT_STREQ(zeb::aperture_shape_line(picture.shape), picture.line);
  }
  // The valid shapes are 0 to 2; the values one step outside on either side give null for both the
  // name and the line.
  for (const int32_t outside : {-1, 3}) {
    EXPECT_EQ(zeb::aperture_resource_name(outside), nullptr);
    EXPECT_EQ(zeb::aperture_shape_line(outside), nullptr);
  }
}

// Answers the size with a different value on each question and records every pixel read.
class ScriptedImage : public zeb::host::MemoryImage {
 public:
  ScriptedImage(zeb::host::RefLedger& ledger, std::vector<zeb::ImageSize> answers)
      : MemoryImage(ledger, 8, 8), answers_(std::move(answers)) {}
  // The base call counts the question in size_queries, so the first call returns answers_[0], the
  // second answers_[1], and a third would throw from at().
  zeb::ImageSize image_size(void* aux) override {
    MemoryImage::image_size(aux);
    // The index follows the base class's count, so this only works if MemoryImage::image_size
    // increments size_queries exactly once per call.
    return answers_.at(static_cast<std::size_t>(size_queries - 1));
  }
  void get_pixel_rgba(int32_t x, int32_t y, float* rgba, void* aux) override {
    reads.emplace_back(x, y);
    MemoryImage::get_pixel_rgba(x, y, rgba, aux);
  }
  std::vector<std::pair<int32_t, int32_t>> reads;

 private:
  std::vector<zeb::ImageSize> answers_;
};

TEST(ReadApertureImage, WidthFromTheFirstAnswerHeightFromTheSecondRowsOuter) {
  zeb::host::RefLedger ledger;
  // The stored picture is 8 x 8, but read_aperture_image must take its width, 3, from the first
  // answer and its height, 2, from the second, and read only that 3 x 2 corner.
  ScriptedImage image(ledger, {{3, 99}, {77, 2}});
  for (int32_t y = 0; y < 8; ++y) {
    for (int32_t x = 0; x < 8; ++x) {
      float* p = image.pixel(x, y);
      // Red holds 10 * y + x, so each matrix entry shows which pixel it came from; for example
      // entry (1, 2) must be 12.
      p[0] = static_cast<float>(10 * y + x);
      p[1] = p[2] = p[3] = -1.0f;  // only red counts
    }
  }
  const cv::Mat aperture = zeb::read_aperture_image(image);
  EXPECT_EQ(image.size_queries, 2);
  ASSERT_EQ(aperture.rows, 2);
  ASSERT_EQ(aperture.cols, 3);
  ASSERT_EQ(aperture.type(), CV_64FC1);
  const std::vector<std::pair<int32_t, int32_t>> order = {{0, 0}, {1, 0}, {2, 0},
                                                          {0, 1}, {1, 1}, {2, 1}};
  // Reads go row by row, x varying fastest within each row, and each pixel is read exactly once.
  EXPECT_EQ(image.reads, order);
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 3; ++x) EXPECT_EQ(aperture.at<double>(y, x), 10.0 * y + x);
  }
}

class SampledPicture : public testing::TestWithParam<Picture> {};

TEST_P(SampledPicture, OneReadPerPixelCentreAndCorners) {
  zeb::host::RefLedger ledger;
  zeb::host::MemoryResources resources(ledger,
                                       {zeb::host::resource_dir_for_module(ZEB_MODULE_PATH), "en"});
  // adopt_ref takes over the reference load_resource_image returned, so reset() below gives it
  // back.
  zeb::HostRef<zeb::HostImage> picture(resources.load_resource_image(GetParam().name),
                                       zeb::adopt_ref);
  auto& memory = static_cast<zeb::host::MemoryImage&>(*picture);
  const cv::Mat aperture = zeb::read_aperture_image(*picture);
  // 262144 reads is 512 * 512, one per pixel, with the size asked twice as the scripted test
  // shows.
  EXPECT_EQ(memory.pixel_reads, 262144);
  EXPECT_EQ(memory.size_queries, 2);
  ASSERT_EQ(aperture.rows, SIDE);
  ASSERT_EQ(aperture.cols, SIDE);
  ASSERT_EQ(aperture.type(), CV_64FC1);
  EXPECT_EQ(aperture.at<double>(256, 256), 1.0);
  // The grey level goes through float before the comparison because the host stores pixels as
  // floats; for the hexagon corner, 35 / 255 is about 0.1373.
  const double corner = static_cast<double>(static_cast<float>(GetParam().corner / 255.0));
  for (const auto& [y, x] : {std::pair{0, 0}, {0, SIDE - 1}, {SIDE - 1, 0}, {SIDE - 1, SIDE - 1}}) {
    EXPECT_NEAR(aperture.at<double>(y, x), corner, 1e-7) << y << ", " << x;
  }
  // Row 0 is the top of the picture, the last row the file stores.
  const Bytes file = read_bytes(shipped(GetParam().name));
  int mismatches = 0;
  for (int y = 0; y < SIDE; ++y) {
    for (int x = 0; x < SIDE; ++x) {
      // Matrix row y matches stored row SIDE - 1 - y; for example y = 0 compares against the last
      // stored row, the top of the picture.
      const double grey =
          static_cast<double>(static_cast<float>(stored(file, x, SIDE - 1 - y) / 255.0));
      if (std::abs(aperture.at<double>(y, x) - grey) > 1e-7) ++mismatches;
    }
  }
  EXPECT_EQ(mismatches, 0);
  // Releasing the last reference must bring the ledger back to zero, which shows the resource
  // loader kept no extra one.
  picture.reset();
  EXPECT_EQ(ledger.outstanding(), 0);
}

INSTANTIATE_TEST_SUITE_P(Apertures, SampledPicture, testing::ValuesIn(PICTURES),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
