// The effects on a caller's pixels, timed in C++: what zebcamera's Host.apply does below Python,
// for bench/python_apply to compare with. Loads the module through a job session, reads the
// pixels (raw float32 RGBA, rows from the top) once, and runs apply_to_pixels on a fresh copy of
// them PASSES times. Prints one line per pass, "pass SECONDS", then "peak_above_pixels BYTES":
// how far the resident set rose above what it was with the module loaded and the pixels (the
// caller's own and the copy worked on) in memory.
//
//   zeb_pixels_pass MODULE PIXELS.raw WIDTH HEIGHT PASSES [EFFECT...]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "host/jobs/effects_step.hpp"
#include "host/jobs/job_session.hpp"

namespace {

class QuietReport final : public zeb::host::JobReport {
 public:
  void message(const std::string&) override {}
  void begin(const std::string&) override {}
  void finish() override {}
  void note(const std::string&) override {}
};

// A /proc/self/status figure in bytes ("VmRSS", "VmHWM").
long long status_bytes(const char* key) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.compare(0, std::strlen(key), key) == 0 && line[std::strlen(key)] == ':')
      return std::atoll(line.c_str() + std::strlen(key) + 1) * 1024;
  return -1;
}

// The peak resident set starts again from the present one (Linux, clear_refs 5).
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6) {
    std::fprintf(stderr,
                 "usage: zeb_pixels_pass MODULE PIXELS.raw WIDTH HEIGHT PASSES [EFFECT...]\n");
    return 2;
  }
  const int32_t width = std::atoi(argv[3]), height = std::atoi(argv[4]);
  const int passes = std::atoi(argv[5]);
  std::vector<std::string> effects(argv + 6, argv + argc);
  if (effects.empty()) effects = {"bloom", "tonemap"};
  const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
  std::vector<float> pixels(count), work(count);
  std::ifstream raw(argv[2], std::ios::binary);
  if (!raw.read(reinterpret_cast<char*>(pixels.data()), static_cast<std::streamsize>(count * 4))) {
    std::fprintf(stderr, "zeb_pixels_pass: %s holds no %dx%d RGBA float32 pixels\n", argv[2], width,
                 height);
    return 1;
  }
  QuietReport report;
  zeb::host::JobSession jobs(argv[1], "en", report);
  zeb::host::HostSession& session = jobs.session();
  work = pixels;
  reset_peak();
  const long long before = status_bytes("VmRSS");
  for (int pass = 0; pass < passes; ++pass) {
    work = pixels;
    const auto start = std::chrono::steady_clock::now();
    zeb::host::apply_to_pixels(session, effects, work.data(), width, height, "pixels");
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    std::printf("pass %.4f\n", took.count());
  }
  std::printf("peak_above_pixels %lld\n", status_bytes("VmHWM") - before);
  return 0;
}
