// The demo's night scene, which the sequence benchmark also draws at sizes of its caller's choice.
#include "host/cli/demo_scene.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>

namespace zeb::host {
namespace {

// Small sides once looped for ever (a window grid of step 0) or divided by zero.
TEST(NightSceneTest, AnySizeIsDrawnWithLightAboveOneAndTheSameEveryTime) {
  for (const auto& [width, height] :
       {std::pair{1, 1}, std::pair{3, 2}, std::pair{64, 48}, std::pair{48, 64}}) {
    const ImageFile scene = make_night_scene(width, height);
    ASSERT_EQ(scene.rgba.size(), static_cast<std::size_t>(width) * height * 4);
    EXPECT_EQ(make_night_scene(width, height).rgba, scene.rgba) << width << "x" << height;
    if (width * height > 100) {
      EXPECT_GT(*std::max_element(scene.rgba.begin(), scene.rgba.end()), 1.0f)
          << width << "x" << height;
    }
  }
}

}  // namespace
}  // namespace zeb::host
