// Images a hostile world hands over, through zeb-host as a user runs it: metadata larger than a
// format holds, channel counts on which a writer would end the process or which a reader would
// not read back, files of thousands of pages. Each is written without what cannot go, or refused
// naming the file and the limit; the process goes on and nothing is left behind.
#include <OpenImageIO/imageio.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "host/files/image_coding.hpp"
#include "host/files/image_file.hpp"
#include "host_process_support.hpp"

namespace zeb::host {
namespace {

namespace fs = std::filesystem;
using zeb::testing::HostRun;

using Attributes = std::vector<std::pair<std::string, std::string>>;

class ImageLimitsTest : public zeb::testing::TempFolderTest {
 protected:
  ImageLimitsTest() : TempFolderTest("zeb_image_limits_test") {}

  // An EXR of OpenImageIO's own making, every channel 0.25 (alpha 1), with the attributes given.
  void write_exr(const std::string& name, const std::vector<std::string>& channels,
                 const Attributes& attributes = {}, int width = 8, int height = 4) const {
    OIIO::ImageSpec header(width, height, static_cast<int>(channels.size()), OIIO::TypeDesc::HALF);
    header.channelnames = channels;
    for (std::size_t c = 0; c < channels.size(); ++c)
      if (channels[c] == "A") header.alpha_channel = static_cast<int>(c);
    for (const auto& [key, value] : attributes) header.attribute(key, value);
    std::vector<float> pixels(header.image_pixels() * channels.size(), 0.25f);
    if (header.alpha_channel >= 0)
      for (std::size_t i = static_cast<std::size_t>(header.alpha_channel); i < pixels.size();
           i += channels.size())
        pixels[i] = 1.0f;
    auto out = OIIO::ImageOutput::create(path(name));
    ASSERT_TRUE(out && out->open(path(name), header)) << OIIO::geterror();
    ASSERT_TRUE(out->write_image(OIIO::TypeDesc::FLOAT, pixels.data()));
    ASSERT_TRUE(out->close());
  }

  // A TIFF of count pages of 2x1 RGB, page k holding the bytes k % 256 and k / 256.
  void write_pages(const std::string& name, int count) const {
    std::vector<OIIO::ImageSpec> headers(static_cast<std::size_t>(count),
                                         OIIO::ImageSpec(2, 1, 3, OIIO::TypeDesc::UINT8));
    auto out = OIIO::ImageOutput::create(path(name));
    ASSERT_TRUE(out && out->open(path(name), count, headers.data()));
    for (int k = 0; k < count; ++k) {
      if (k > 0) {
        ASSERT_TRUE(out->open(path(name), headers[0], OIIO::ImageOutput::AppendSubimage));
      }
      const auto low = static_cast<unsigned char>(k % 256);
      const auto high = static_cast<unsigned char>(k / 256);
      const unsigned char pixels[6] = {low, high, 7, low, high, 9};
      ASSERT_TRUE(out->write_image(OIIO::TypeDesc::UINT8, pixels));
    }
    ASSERT_TRUE(out->close());
  }

  // The native bytes of every page, in the order of the file.
  static std::vector<std::vector<unsigned char>> pages_of(const std::string& file) {
    std::vector<std::vector<unsigned char>> pages;
    auto in = OIIO::ImageInput::open(file);
    for (int k = 0; in && in->seek_subimage(k, 0); ++k) {
      std::vector<unsigned char> bytes(static_cast<std::size_t>(in->spec().image_bytes(true)));
      if (!in->read_image(k, 0, 0, in->spec().nchannels, OIIO::TypeUnknown, bytes.data())) break;
      pages.push_back(std::move(bytes));
    }
    return pages;
  }

  static int channels_of(const std::string& file) {
    auto in = OIIO::ImageInput::open(file);
    return in ? in->spec().nchannels : 0;
  }

  std::string at(const std::string& text) const {
    return std::regex_replace(text, std::regex("@/"), dir_.string() + "/");
  }
};

struct WriterCase {
  const char* name;
  std::vector<std::string> channels;
  Attributes attributes;
  const char* output;
  int channels_out;  // what the written file reads back with
  const char* note;  // a line zeb-host must say, "@/" for the folder; empty: none
};
void PrintTo(const WriterCase& c, std::ostream* out) { *out << c.name; }

class WriterLimitTest : public ImageLimitsTest, public ::testing::WithParamInterface<WriterCase> {};

// Each of these ended the process from inside the image library: libjpeg's exit on a marker
// over 65533 bytes, a crash of libpng on a key without a printable character, the DPX writer's
// assertion and the WebP writer's crash on two channels or five.
TEST_P(WriterLimitTest, WritesWhatTheFormatHoldsAndSaysWhatWasLeftOut) {
  const WriterCase& c = GetParam();
  write_exr("in.exr", c.channels, c.attributes);
  const HostRun result =
      run_host({"apply", path("in.exr"), "-o", path(c.output), "--effect", "tonemap"});
  ASSERT_EQ(result.status, 0) << result.err;
  if (*c.note) {
    EXPECT_NE(result.err.find("zeb-host: " + at(c.note) + "\n"), std::string::npos) << result.err;
  }
  EXPECT_EQ(channels_of(path(c.output)), c.channels_out);
  EXPECT_EQ(files(), (std::vector<std::string>{"in.exr", c.output}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WriterLimitTest,
    ::testing::Values(
        WriterCase{"DescriptionIntoJpeg",
                   {"R", "G", "B"},
                   {{"ImageDescription", std::string(70000, 'd')}, {"Artist", "kept"}},
                   "out.jpg",
                   3,
                   "@/out.jpg: the jpeg format holds at most 65533 bytes of comment metadata; "
                   "left out ImageDescription (70000 bytes)"},
        WriterCase{"ArtistIntoJpeg",
                   {"R", "G", "B"},
                   {{"Artist", std::string(70000, 'a')}, {"Copyright", "kept"}},
                   "out.jpg",
                   3,
                   "@/out.jpg: the jpeg format holds at most 65533 bytes of Exif metadata; left "
                   "out Artist (70000 bytes)"},
        WriterCase{"CaptionIntoJpeg",
                   {"R", "G", "B"},
                   {{"IPTC:Caption", std::string(70000, 'c')}},
                   "out.jpg",
                   3,
                   "@/out.jpg: the jpeg format holds at most 65533 bytes of IPTC metadata; left "
                   "out IPTC:Caption (70000 bytes)"},
        WriterCase{"KeysWithoutCharactersIntoPng",
                   {"R", "G", "B"},
                   {{"\x01\x02", "v"}, {" ", "w"}, {"Software", "kept"}},
                   "out.png",
                   3,
                   "@/out.png: the png format names its metadata with printable characters; "
                   "left out \"\\x01\\x02\", \" \""},
        // Grey with alpha goes out as RGBA where the writer takes no two channels; the WebP
        // writer leaves out an alpha that is opaque everywhere.
        WriterCase{"GreyAndAlphaIntoDpx", {"Y", "A"}, {}, "out.dpx", 4, ""},
        WriterCase{"GreyAndAlphaIntoWebp", {"Y", "A"}, {}, "out.webp", 3, ""},
        WriterCase{"GreyIntoWebp", {"Y"}, {}, "out.webp", 3, ""},
        WriterCase{"FiveChannelsIntoDpx",
                   {"R", "G", "B", "A", "Z"},
                   {},
                   "out.dpx",
                   4,
                   "@/out.dpx: the dpx format holds no other channels; 1 left out: Z"}),
    [](const auto& info) { return std::string(info.param.name); });

// A frame whose metadata a JPEG cannot hold is written without it; a frame wider than a JPEG
// holds fails alone, named. Each used to end the process, and the sequence with it.
TEST_F(ImageLimitsTest, WhatAJpegCannotHoldNeitherEndsNorStopsASequence) {
  for (int frame = 1; frame <= 4; ++frame)
    write_exr("in." + std::to_string(frame) + ".exr", {"R", "G", "B"},
              {{"ImageDescription", std::string(frame == 2 ? 70000 : 10, 'd')}},
              frame == 3 ? 65501 : 8, frame == 3 ? 1 : 4);
  const HostRun result = run_host({"apply", path("in.@.exr"), "-o", path("out.@.jpg"), "--frames",
                                   "1-4", "--keep-going", "--effect", "tonemap"});
  EXPECT_EQ(result.status, 1) << result.err;
  for (const char* name : {"out.1.jpg", "out.2.jpg", "out.4.jpg"})
    EXPECT_EQ(channels_of(path(name)), 3) << name;
  EXPECT_FALSE(fs::exists(path("out.3.jpg")));
  for (const std::string& line :
       {path("out.@.jpg") +
            ": the jpeg format holds at most 65533 bytes of comment metadata; left out "
            "ImageDescription (70000 bytes)",
        "frame 3: " + path("out.3.jpg") +
            ": the image is 65501x1 pixels; the jpeg format holds at most 65500 pixels a side",
        std::string("3 frames written, 0 skipped, 1 failed in ")})
    EXPECT_NE(result.err.find("zeb-host: " + line), std::string::npos) << line << "\n"
                                                                       << result.err;
}

struct RefusedOutputCase {
  const char* name;
  int channels;
  int width;
  const char* output;
  const char* refusal;  // after "zeb-host: OUTPUT: "
};
void PrintTo(const RefusedOutputCase& c, std::ostream* out) { *out << c.name; }

class RefusedOutputTest : public ImageLimitsTest,
                          public ::testing::WithParamInterface<RefusedOutputCase> {};

// Outputs a writer would take but its reader would not read back, or that would end the
// process, are refused before anything is written; the same image goes into an EXR whole.
TEST_P(RefusedOutputTest, IsRefusedBeforeWritingAndGoesIntoAnExr) {
  const RefusedOutputCase& c = GetParam();
  std::vector<std::string> channels = {"R", "G", "B"};
  for (int k = 3; k < c.channels; ++k) channels.push_back("aov" + std::to_string(k));
  write_exr("in.exr", channels, {}, c.width, 1);
  const HostRun refused =
      run_host({"apply", path("in.exr"), "-o", path(c.output), "--effect", "tonemap"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "zeb-host: " + path(c.output) + ": " + c.refusal + "\n");
  EXPECT_EQ(files(), (std::vector<std::string>{"in.exr"}));

  const HostRun taken =
      run_host({"-q", "apply", path("in.exr"), "-o", path("out.exr"), "--effect", "tonemap"});
  EXPECT_EQ(taken.status, 0) << taken.err;
  EXPECT_EQ(channels_of(path("out.exr")), c.channels);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedOutputTest,
    ::testing::Values(
        // OpenImageIO's TIFF writer takes them; its reader refuses them ("limits:channels").
        RefusedOutputCase{"ChannelsIntoTiff", 1025, 8, "out.tif",
                          "the image has 1025 channels; OpenImageIO's tiff reader takes at most "
                          "1024, so the file could not be read back (OpenEXR takes them all)"},
        RefusedOutputCase{"ChannelsIntoRla", 261, 8, "out.rla",
                          "the image has 261 channels; OpenImageIO's rla reader takes at most "
                          "260, so the file could not be read back (OpenEXR takes them all)"},
        // libjpeg ends the process.
        RefusedOutputCase{"WidthIntoJpeg", 3, 65501, "out.jpg",
                          "the image is 65501x1 pixels; the jpeg format holds at most 65500 "
                          "pixels a side"},
        // The writer stores the width in 16 bits; the reader read back 4464 pixels.
        RefusedOutputCase{"WidthIntoGif", 3, 70000, "out.gif",
                          "the image is 70000x1 pixels; the gif format holds at most 65535 "
                          "pixels a side"}),
    [](const auto& info) { return std::string(info.param.name); });

// Three hundred pages, one of them worked on: every page is listed, and written back in its
// place, the others byte for byte, into a TIFF and into an EXR.
TEST_F(ImageLimitsTest, ManyPagesAreListedAndWrittenBackInOrder) {
  constexpr int PAGES = 300;
  write_pages("pages.tif", PAGES);
  const HostRun info = run_host({"info", path("pages.tif")});
  ASSERT_EQ(info.status, 0) << info.err;
  EXPECT_EQ(info.out.rfind(path("pages.tif") + ": tiff, 300 parts\npart 0: ", 0), 0u);
  EXPECT_NE(info.out.find("\npart 299: display window 2x1+0+0"), std::string::npos);

  for (const char* output : {"out.tif", "out.exr"}) {
    const HostRun result = run_host({"-q", "apply", path("pages.tif"), "-o", path(output), "--part",
                                     "150", "--effect", "tonemap"});
    ASSERT_EQ(result.status, 0) << result.err;
    const auto in = pages_of(path("pages.tif"));
    const auto out = pages_of(path(output));
    ASSERT_EQ(out.size(), static_cast<std::size_t>(PAGES)) << output;
    for (std::size_t k = 0; k < in.size(); ++k) {
      if (k == 150) continue;
      if (std::string(output) == "out.tif") {
        EXPECT_EQ(out[k], in[k]) << output << " page " << k;
      } else {  // into float: the page's sRGB codes as linear values
        ASSERT_EQ(out[k].size(), in[k].size() * sizeof(float)) << k;
        std::vector<float> values(in[k].size());
        std::memcpy(values.data(), out[k].data(), out[k].size());
        for (std::size_t i = 0; i < values.size(); ++i)
          EXPECT_NEAR(values[i], srgb_to_linear(in[k][i] / 255.0f), 1e-6) << "page " << k;
      }
    }
  }
}

// A TIFF whose first page is an image and whose chain goes on with empty pages: the walk counts
// them before the library reads any.
void append_empty_pages(const std::string& file, int count) {
  std::fstream tiff(file, std::ios::in | std::ios::out | std::ios::binary);
  uint32_t first = 0;
  tiff.seekg(4);
  tiff.read(reinterpret_cast<char*>(&first), 4);
  uint16_t entries = 0;
  tiff.seekg(first);
  tiff.read(reinterpret_cast<char*>(&entries), 2);
  const std::streamoff next_at = first + 2 + 12 * static_cast<std::streamoff>(entries);
  tiff.seekg(0, std::ios::end);
  auto offset = static_cast<uint32_t>(tiff.tellg());
  offset += offset % 2;  // directories begin on a word
  tiff.seekp(next_at);
  tiff.write(reinterpret_cast<const char*>(&offset), 4);
  tiff.seekp(offset);
  for (int k = 0; k < count; ++k) {
    const uint16_t none = 0;
    const uint32_t next = k + 1 < count ? offset + 6 * static_cast<uint32_t>(k + 1) : 0;
    tiff.write(reinterpret_cast<const char*>(&none), 2);
    tiff.write(reinterpret_cast<const char*>(&next), 4);
  }
}

TEST_F(ImageLimitsTest, MoreThanTenThousandPartsOrPagesAreRefused) {
  write_pages("many.tif", 1);
  append_empty_pages(path("many.tif"), 10000);
  std::vector<OIIO::ImageSpec> parts(10001, OIIO::ImageSpec(1, 1, 3, OIIO::TypeDesc::HALF));
  for (std::size_t p = 0; p < parts.size(); ++p)
    parts[p].attribute("name", "p" + std::to_string(p));
  {
    auto out = OIIO::ImageOutput::create(path("many.exr"));
    ASSERT_TRUE(out && out->open(path("many.exr"), static_cast<int>(parts.size()), parts.data()));
    const float black[3] = {0, 0, 0};
    for (std::size_t p = 0; p < parts.size(); ++p) {
      if (p > 0) {
        ASSERT_TRUE(out->open(path("many.exr"), parts[p], OIIO::ImageOutput::AppendSubimage));
      }
      ASSERT_TRUE(out->write_image(OIIO::TypeDesc::FLOAT, black));
    }
    ASSERT_TRUE(out->close());
  }
  for (const auto& [file, count] :
       {std::pair{"many.tif", "10001 pages"}, std::pair{"many.exr", "10001 parts"}}) {
    const std::string refusal = "zeb-host: " + path(file) + ": " + count +
                                "; zeb-host takes at most 10000 parts or pages in a file\n";
    const HostRun info = run_host({"info", path(file)});
    EXPECT_EQ(info.status, 1);
    EXPECT_EQ(info.err, refusal);
    const HostRun apply = run_host({"apply", path(file), "-o", path("out.exr")});
    EXPECT_EQ(apply.status, 1);
    EXPECT_EQ(apply.err, refusal);
  }
  EXPECT_FALSE(fs::exists(path("out.exr")));
}

}  // namespace
}  // namespace zeb::host
