// zeb-host on files of many pages: an EXR of N parts made into a TIFF of N pages by `apply`,
// then `info` on that TIFF and `apply` from it into an EXR and into a TIFF, every page 1x1
// pixels. Wall time of each step and per page, for each N: time linear in the pages keeps the
// time per page flat as N grows (a walk of the page chain for every page made it grow with N).
//
//   zeb_pages_run ZEB_HOST FOLDER [N...]     (default 2500 5000 10000; zeb-host takes 10000)
//
// Writes its files into FOLDER, which it leaves for the caller to remove. The last line reads
// "time per page, N=10000 against N=2500: R.RRx", 1.00x where the time is linear.
#include <OpenImageIO/imageio.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "child_run.hpp"

namespace {

using zeb::bench::run_measured;

// N parts of one pixel each, black, named p0, p1, ... as a multi-part EXR needs.
void write_parts(const std::string& file, int count) {
  std::vector<OIIO::ImageSpec> parts(static_cast<std::size_t>(count),
                                     OIIO::ImageSpec(1, 1, 3, OIIO::TypeDesc::HALF));
  for (int p = 0; p < count; ++p) parts[p].attribute("name", "p" + std::to_string(p));
  auto out = OIIO::ImageOutput::create(file);
  if (!out || !out->open(file, count, parts.data()))
    throw std::runtime_error("cannot write " + file + ": " + OIIO::geterror());
  const float black[3] = {0, 0, 0};
  for (int p = 0; p < count; ++p) {
    if (p > 0 && !out->open(file, parts[p], OIIO::ImageOutput::AppendSubimage))
      throw std::runtime_error("cannot write part " + std::to_string(p) + " of " + file);
    if (!out->write_image(OIIO::TypeDesc::FLOAT, black))
      throw std::runtime_error("cannot write part " + std::to_string(p) + " of " + file);
  }
  if (!out->close()) throw std::runtime_error("cannot finish " + file);
}

// The seconds of each step on N pages.
std::vector<double> run_steps(const std::string& host, const std::string& folder, int count) {
  const std::string parts = folder + "/parts." + std::to_string(count) + ".exr";
  const std::string pages = folder + "/pages." + std::to_string(count) + ".tif";
  const std::string log = folder + "/pages.log";
  write_parts(parts, count);
  const std::vector<std::vector<std::string>> steps = {
      {host, "-q", "apply", parts, "-o", pages, "--effect", "tonemap"},
      {host, "info", pages},
      {host, "-q", "apply", pages, "-o", folder + "/back.exr", "--effect", "tonemap"},
      {host, "-q", "apply", pages, "-o", folder + "/back.tif", "--effect", "tonemap"},
  };
  std::vector<double> seconds;
  for (const auto& step : steps) seconds.push_back(run_measured(step, log).seconds);
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s ZEB_HOST FOLDER [N...]\n", argv[0]);
    return 2;
  }
  std::vector<int> counts;
  for (int a = 3; a < argc; ++a) counts.push_back(std::atoi(argv[a]));
  if (counts.empty()) counts = {2500, 5000, 10000};
  try {
    std::printf("pages of 1x1 pixels; seconds (microseconds a page)\n");
    std::printf("%6s  %18s  %18s  %18s  %18s\n", "N", "exr -> tif", "info tif", "tif -> exr",
                "tif -> tif");
    std::vector<double> per_page;
    for (const int count : counts) {
      const std::vector<double> seconds = run_steps(argv[1], argv[2], count);
      std::printf("%6d", count);
      double total = 0;
      for (const double s : seconds) {
        std::printf("  %7.2f (%7.0f us)", s, s / count * 1e6);
        total += s;
      }
      std::printf("\n");
      per_page.push_back(total / count);
    }
    std::printf("time per page, N=%d against N=%d: %.2fx\n", counts.back(), counts.front(),
                per_page.back() / per_page.front());
  } catch (const std::exception& error) {
    std::fprintf(stderr, "zeb_pages_run: %s\n", error.what());
    return 1;
  }
  return 0;
}
