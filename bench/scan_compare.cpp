// The filtering stage on a finite image with and without its look for values that are not finite
// (filter_image against filter_image_unscanned), alternated round after round in one process on
// the same input, so that both sides see the same machine. Per case: the median and best wall
// time of each side, the median of the rounds' ratios with / without in wall and in process CPU
// time, and whether the two results are the same.
//
//   zeb_scan_compare [rounds] [width height kernel]...
//
// Defaults: 12 rounds; 1920x1080 K=249 and 3840x2160 K=499 (F 16 at 1080p and at 4K).
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench/bench_support.hpp"
#include "bloom/filtering.hpp"
#include "bloom/filtering_internal.hpp"

namespace {

struct Case {
  int width, height, kernel;
};

struct Timing {
  double wall = 0.0, cpu = 0.0;
};

double process_cpu_seconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

// One run on a fresh copy of the source; the copy is not timed.
Timing timed(const cv::Mat& source, cv::Mat& result, void (*filter)(cv::Mat&, const cv::Mat&),
             const cv::Mat& kernel) {
  source.copyTo(result);
  const double cpu_start = process_cpu_seconds();
  const auto start = std::chrono::steady_clock::now();
  filter(result, kernel);
  const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;
  return {wall.count(), process_cpu_seconds() - cpu_start};
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t half = values.size() / 2;
  return values.size() % 2 ? values[half] : (values[half - 1] + values[half]) / 2.0;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 12;
  std::vector<Case> cases;
  for (int arg = 2; arg + 2 < argc; arg += 3)
    cases.push_back({std::atoi(argv[arg]), std::atoi(argv[arg + 1]), std::atoi(argv[arg + 2])});
  if (cases.empty()) cases = {{1920, 1080, 249}, {3840, 2160, 499}};

  std::printf(
      "filtering stage on a finite image, without / with the look for values that are not "
      "finite,\nalternated %d rounds, %d threads\n",
      rounds, cv::getNumThreads());
  for (const Case& c : cases) {
    const cv::Mat image = zeb::bench::random_image(c.width, c.height);
    const cv::Mat kernel = zeb::bench::random_kernel(c.kernel);
    cv::Mat without_result, with_result;
    std::vector<double> without_wall, with_wall, wall_ratio, cpu_ratio;
    for (int round = 0; round < rounds; ++round) {
      // Every other round the other side goes first, so that neither always runs on a warm or a
      // cold machine.
      Timing without, with;
      if (round % 2 == 0) {
        without = timed(image, without_result, zeb::filter_image_unscanned, kernel);
        with = timed(image, with_result, zeb::filter_image, kernel);
      } else {
        with = timed(image, with_result, zeb::filter_image, kernel);
        without = timed(image, without_result, zeb::filter_image_unscanned, kernel);
      }
      without_wall.push_back(without.wall);
      with_wall.push_back(with.wall);
      wall_ratio.push_back(with.wall / without.wall);
      cpu_ratio.push_back(with.cpu / without.cpu);
    }
    const bool same = cv::norm(without_result, with_result, cv::NORM_INF) == 0.0;
    std::printf(
        "%4dx%-4d K=%-4d without %7.3f s (best %7.3f)  with %7.3f s (best %7.3f)  "
        "with/without %.3fx wall, %.3fx CPU  %s\n",
        c.width, c.height, c.kernel, median(without_wall),
        *std::min_element(without_wall.begin(), without_wall.end()), median(with_wall),
        *std::min_element(with_wall.begin(), with_wall.end()), median(wall_ratio),
        median(cpu_ratio), same ? "same result" : "RESULTS DIFFER");
    std::fflush(stdout);
  }
  return 0;
}
