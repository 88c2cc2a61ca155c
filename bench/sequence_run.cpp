// One zeb-host apply over a sequence against a shell loop of single-frame runs, on the same
// frames, in one run: wall time, frames per second and peak resident set of each. Each side runs
// as child processes, measured through wait4, so their peaks are theirs alone.
//
//   zeb_sequence_run ZEB_HOST FOLDER [FRAMES [WIDTH HEIGHT]]    (defaults 24, 1920 1080)
//
// Writes the frames (half-float EXR, bloom light from the demo's night scene, shifted a little
// every frame, the same on every machine) into FOLDER, which it leaves for the caller to remove.
// The last line reads "sequence vs loop: R.RRx", the ratio of frames per second.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "child_run.hpp"
#include "night_frames.hpp"

namespace {

using zeb::bench::frame_name;
using zeb::bench::Measure;
using zeb::bench::run_measured;

std::string whole_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s ZEB_HOST FOLDER [FRAMES [WIDTH HEIGHT]]\n", argv[0]);
    return 2;
  }
  const std::string host = argv[1];
  const std::string folder = argv[2];
  const int frames = argc > 3 ? std::atoi(argv[3]) : 24;
  const int32_t width = argc > 5 ? std::atoi(argv[4]) : 1920;
  const int32_t height = argc > 5 ? std::atoi(argv[5]) : 1080;
  try {
    zeb::bench::write_night_frames(folder, frames, width, height);
    std::printf("%d frames of %dx%d half-float EXR, bloom then tonemap\n", frames, width, height);

    const std::string loop = "for f in $(seq -f %04g 1 " + std::to_string(frames) +
                             "); do \"$0\" apply \"$1/in.$f.exr\" "
                             "-o \"$1/loop.$f.exr\" || exit 1; done";
    const Measure looped = run_measured({"sh", "-c", loop, host, folder}, folder + "/loop.log");
    const Measure sequence =
        run_measured({host, "apply", folder + "/in.####.exr", "-o", folder + "/seq.####.exr",
                      "--frames", "1-" + std::to_string(frames)},
                     folder + "/sequence.log");
    for (int frame = 1; frame <= frames; ++frame) {
      if (whole_file(frame_name(folder, "seq", frame)) !=
          whole_file(frame_name(folder, "loop", frame)))
        throw std::runtime_error("frame " + std::to_string(frame) + " differs between the runs");
    }

    const double sequence_fps = frames / sequence.seconds;
    const double loop_fps = frames / looped.seconds;
    std::printf("sequence: %6.2f s, %5.2f frames/s, peak RSS %4.0f MiB\n", sequence.seconds,
                sequence_fps, sequence.peak_mib);
    std::printf("loop:     %6.2f s, %5.2f frames/s, peak RSS %4.0f MiB (the largest single run)\n",
                looped.seconds, loop_fps, looped.peak_mib);
    std::printf("outputs equal byte for byte\n");
    std::printf("peak memory, sequence / single frame: %.2fx\n",
                sequence.peak_mib / looped.peak_mib);
    std::printf("sequence vs loop: %.2fx\n", sequence_fps / loop_fps);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "zeb_sequence_run: %s\n", error.what());
    return 1;
  }
  return 0;
}
