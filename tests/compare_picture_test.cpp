// The demo's comparison picture: halves at half size side by side, black between, and labels
// when a font is at hand.
#include "host/cli/compare_picture.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace zeb::host {
namespace {

// Writes value into the first three floats of every pixel, stepping four floats at a time; the
// fourth float stays as make_image left it.
ImageFile uniform(int32_t width, int32_t height, float value) {
  ImageFile image = make_image(width, height);
  for (std::size_t i = 0; i < image.rgba.size(); i += 4)
    image.rgba[i] = image.rgba[i + 1] = image.rgba[i + 2] = value;
  return image;
}

// Pixels are stored row by row, four floats each; y is widened before the multiply. For example,
// in a 43 wide image, (22, 1) starts at float (1 * 43 + 22) * 4 = 260.
const float* pixel(const ImageFile& image, int32_t x, int32_t y) {
  return &image.rgba[(static_cast<std::size_t>(y) * image.width + x) * 4];
}

TEST(ComparePictureTest, PutsBothHalvesAtHalfSizeWithBlackBetween) {
  // Each 41 x 20 half is drawn at 20 x 10, so the odd column is dropped. With a gap of 3, the
  // picture is 43 wide. No font is given, so nothing is labelled.
  const ComparePicture picture = compare_picture(uniform(41, 20, 0.2f), "left",
                                                 uniform(41, 20, 0.6f), "right", 3, std::nullopt);
  EXPECT_FALSE(picture.labelled);
  ASSERT_EQ(picture.image.width, 20 + 3 + 20);
  ASSERT_EQ(picture.image.height, 10);
  for (int32_t y = 0; y < 10; ++y) {
    for (int32_t x = 0; x < picture.image.width; ++x) {
      // Columns 0 to 19 hold the left half, columns 20 to 22 are the black gap, and columns 23 to
      // 42 hold the right half; alpha is expected to be 1 everywhere.
      const float expected = x < 20 ? 0.2f : x < 23 ? 0.0f : 0.6f;
      const float* p = pixel(picture.image, x, y);
      ASSERT_NEAR(p[0], expected, 1e-5f) << x << "," << y;
      ASSERT_NEAR(p[2], expected, 1e-5f) << x << "," << y;
      ASSERT_NEAR(p[3], 1.0f, 1e-5f) << x << "," << y;
    }
  }
}

TEST(ComparePictureTest, LabelsEachHalfWhenAFontIsFound) {
  const std::optional<std::string> font = label_font();
  // label_font can find nothing, and the test then has no labels to look for.
  if (!font) GTEST_SKIP() << "no font for OpenImageIO (Debian: fonts-dejavu-core)";
  const ComparePicture picture =
      compare_picture(uniform(400, 200, 0.1f), "tonemap only", uniform(400, 200, 0.1f),
                      "bloom, then tonemap", 4, font);
  EXPECT_TRUE(picture.labelled);
  // Text is drawn white over the top left of each half; the bottom rows stay as they were.
  int lit[2] = {0, 0};
  // Each 400 x 200 half becomes 200 x 100, and the 4 wide gap takes columns 200 to 203. Pixels
  // brighter than 0.5 in the top 50 rows count as text for the side they fall on.
  for (int32_t y = 0; y < 100; ++y) {
    for (int32_t x = 0; x < picture.image.width; ++x) {
      const float* p = pixel(picture.image, x, y);
      if (y >= 50)
        ASSERT_NEAR(p[0], x < 200 || x >= 204 ? 0.1f : 0.0f, 1e-5f) << x << "," << y;
      else if (p[0] > 0.5f)
        ++lit[x < 200 ? 0 : 1];
    }
  }
  // More than 20 lit pixels on each side shows that both labels were drawn, not just one.
  EXPECT_GT(lit[0], 20);
  EXPECT_GT(lit[1], 20);
}

TEST(ComparePictureTest, UnknownFontLeavesTheHalvesUnlabelled) {
  // A font name that cannot be found gives an unlabelled picture, and no pixel is brighter than
  // the 0.5 input.
  const ComparePicture picture = compare_picture(uniform(8, 8, 0.5f), "a", uniform(8, 8, 0.5f), "b",
                                                 2, std::string("no-such-font-anywhere"));
  EXPECT_FALSE(picture.labelled);
  for (std::size_t i = 0; i < picture.image.rgba.size(); i += 4)
    ASSERT_LE(picture.image.rgba[i], 0.5f + 1e-5f);
}

TEST(ComparePictureTest, RefusesHalvesOfDifferentSizes) {
  // The heights 8 and 6 differ, which is enough for the call to be refused.
  EXPECT_THROW(compare_picture(uniform(8, 8, 0.5f), "a", uniform(8, 6, 0.5f), "b", 2, std::nullopt),
               std::invalid_argument);
}

}  // namespace
}  // namespace zeb::host
