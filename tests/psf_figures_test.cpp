// The figures psf prints: measured on a spread of known shape, and the kernel side the host
// works out, against the bloom's own.
#include "host/cli/psf_figures.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <vector>

#include "bloom/diffraction_kernel.hpp"

namespace zeb::host {
namespace {

struct Light {
  int32_t x, y;
  float value;
};

struct SpreadCase {
  const char* name;
  std::vector<Light> lights;  // on a 9 x 7 black image; the point is at (4, 3)
  double centre_x, centre_y;
  double centre_share;
  double radius_50;
  double radius_90;
};
void PrintTo(const SpreadCase& c, std::ostream* out) { *out << c.name; }

class PsfFiguresTest : public ::testing::TestWithParam<SpreadCase> {};

TEST_P(PsfFiguresTest, MeasuresTheSpreadAroundThePoint) {
  const SpreadCase& c = GetParam();
  ImageFile image = make_image(9, 7);
  for (const Light& light : c.lights) {
    float* rgba = &image.rgba[(static_cast<std::size_t>(light.y) * 9 + light.x) * 4];
    rgba[0] = rgba[1] = rgba[2] = light.value;
  }
  const PsfFigures figures = measure_point_spread(image, 4, 3);
  EXPECT_NEAR(figures.centre_x, c.centre_x, 1e-6);
  EXPECT_NEAR(figures.centre_y, c.centre_y, 1e-6);
  EXPECT_NEAR(figures.centre_share, c.centre_share, 1e-6);
  EXPECT_NEAR(figures.radius_50, c.radius_50, 1e-9);
  EXPECT_NEAR(figures.radius_90, c.radius_90, 1e-9);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PsfFiguresTest,
    ::testing::Values(
        // What a 1 x 1 kernel makes: the point as it was.
        SpreadCase{"AllInThePointsPixel", {{4, 3, 1.0f}}, 0.0, 0.0, 1.0, 0.0, 0.0},
        SpreadCase{"CrossOfFourNeighbours",
                   {{4, 3, 0.4f}, {3, 3, 0.15f}, {5, 3, 0.15f}, {4, 2, 0.15f}, {4, 4, 0.15f}},
                   0.0,
                   0.0,
                   0.4,
                   1.0,
                   1.0},
        // An even kernel centres its light between pixels, half a pixel right and down: the
        // point's own keeps a quarter.
        SpreadCase{"SquareOfFour",
                   {{4, 3, 0.25f}, {5, 3, 0.25f}, {4, 4, 0.25f}, {5, 4, 0.25f}},
                   0.5,
                   0.5,
                   0.25,
                   1.0,
                   std::sqrt(2.0)},
        SpreadCase{"FaintFarLightIsBeyondNinetyPercent",
                   {{4, 3, 0.92f}, {0, 0, 0.04f}, {8, 6, 0.04f}},
                   0.0,
                   0.0,
                   0.92,
                   0.0,
                   0.0},
        SpreadCase{"FarLightDecidesTheNinetyPercentRadius",
                   {{4, 3, 0.5f}, {4, 0, 0.5f}},
                   0.0,
                   -1.5,
                   0.5,
                   0.0,
                   3.0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PsfFiguresTest, RefusesAPointOutsideOrAnImageWithoutLight) {
  ImageFile image = make_image(4, 4);
  EXPECT_THROW(measure_point_spread(image, 1, 1), std::invalid_argument);
  image.rgba[0] = 1.0f;
  EXPECT_THROW(measure_point_spread(image, 4, 0), std::invalid_argument);
  EXPECT_THROW(measure_point_spread(image, 0, -1), std::invalid_argument);
}

// The host works the kernel side out for itself; it must be the side the bloom builds.
TEST(PsfFiguresTest, KernelSideIsTheBloomsOwn) {
  for (const float f_value :
       {0.5f, 1.0f, 1.4f, 2.0f, 2.8f, 4.0f, 5.6f, 8.0f, 11.0f, 16.0f, 22.0f, 32.0f, 64.0f}) {
    for (const int32_t side : {1, 64, 100, 240, 480, 512, 1080, 2160}) {
      const double pitch = 0.024 / side;
      const double airy_radius = static_cast<double>(f_value) * (1.22 * 5.55e-7);
      const KernelSize bloom = diffraction_kernel_size(512, 512, airy_radius, pitch);
      ASSERT_TRUE(bloom.valid);
      EXPECT_EQ(bloom_kernel_side(512, f_value, side), std::max(bloom.rows, 1))
          << "F" << f_value << " side " << side;
    }
  }
  EXPECT_EQ(bloom_kernel_side(512, 16.0f, 480), 110);
  EXPECT_EQ(bloom_kernel_side(512, 16.0f, 1080), 249);
  EXPECT_EQ(bloom_kernel_side(512, 1.0f, 100), 1);
}

TEST(PsfFiguresTest, PrintsOneFigurePerLine) {
  PsfFigures figures;
  figures.kernel_width = 124;
  figures.kernel_height = 123;
  figures.centre_x = 0.3749;
  figures.centre_y = -0.004;  // shown as no offset, not as -0.00
  figures.centre_share = 0.31419;
  figures.radius_50 = 1.0;
  figures.radius_90 = std::sqrt(10.0);
  EXPECT_EQ(format_psf_figures(figures),
            "kernel: 124x123 px\n"
            "centre of the light: +0.37, +0.00 px\n"
            "light in the centre pixel: 31.42 %\n"
            "radius holding 50 % of the light: 1.00 px\n"
            "radius holding 90 % of the light: 3.16 px\n");
}

}  // namespace
}  // namespace zeb::host
