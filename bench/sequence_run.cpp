// One zeb-host apply over a sequence against a shell loop of single-frame runs, on the same
// frames, in one run: wall time, frames per second and peak resident set of each. Each side runs
// as child processes, measured through wait4, so their peaks are theirs alone.
//
//   zeb_sequence_run ZEB_HOST FOLDER [FRAMES [WIDTH HEIGHT]]    (defaults 24, 1920 1080)
//
// Writes the frames (half-float EXR, bloom light from the demo's night scene, shifted a little
// every frame, the same on every machine) into FOLDER, which it leaves for the caller to remove.
// The last line reads "sequence vs loop: R.RRx", the ratio of frames per second.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/cli/demo_scene.hpp"
#include "host/files/image_file.hpp"

namespace {

using zeb::host::ImageFile;

struct Measure {
  double seconds = 0;
  double peak_mib = 0;  // the largest resident set of the process or any one it waited for
};

// Runs argv with stdout to /dev/null and stderr to log; throws when it fails.
Measure run(const std::vector<std::string>& args, const std::string& log) {
  std::fflush(stdout);  // or the child would write this process's pending lines again
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    if (std::freopen("/dev/null", "w", stdout) == nullptr) std::_Exit(127);
    if (std::freopen(log.c_str(), "a", stderr) == nullptr) std::_Exit(127);
    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    std::_Exit(127);
  }
  int status = 0;
  rusage usage{};
  if (::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error(args[0] + " " + args[1] + " failed; see " + log);
  Measure measure;
  measure.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  measure.peak_mib = static_cast<double>(usage.ru_maxrss) / 1024.0;
  return measure;
}

std::string frame_name(const std::string& folder, const char* stem, int frame) {
  char name[64];
  std::snprintf(name, sizeof name, "/%s.%04d.exr", stem, frame);
  return folder + name;
}

// The night scene, moved right by 8 pixels a frame (wrapping round), as a half-float EXR.
void write_frames(const std::string& folder, int frames, int32_t width, int32_t height) {
  const ImageFile scene = zeb::host::make_night_scene(width, height);
  for (int frame = 1; frame <= frames; ++frame) {
    ImageFile image = scene;
    const auto row = static_cast<std::size_t>(width) * 4;
    const std::size_t shift = (static_cast<std::size_t>(frame) * 8 % width) * 4;
    for (int32_t y = 0; y < height; ++y) {
      float* first = &image.rgba[static_cast<std::size_t>(y) * row];
      std::rotate(first, first + row - shift, first + row);
    }
    // Written as a half-float file is: the writer keeps the precision of the input it was read
    // from.
    image.header.set_format(OIIO::TypeDesc::HALF);
    image.format_name = "openexr";
    zeb::host::write_image_file(frame_name(folder, "in", frame), image);
  }
}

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
    write_frames(folder, frames, width, height);
    std::printf("%d frames of %dx%d half-float EXR, bloom then tonemap\n", frames, width, height);

    const std::string loop = "for f in $(seq -f %04g 1 " + std::to_string(frames) +
                             "); do \"$0\" apply \"$1/in.$f.exr\" "
                             "-o \"$1/loop.$f.exr\" || exit 1; done";
    const Measure looped = run({"sh", "-c", loop, host, folder}, folder + "/loop.log");
    const Measure sequence =
        run({host, "apply", folder + "/in.####.exr", "-o", folder + "/seq.####.exr", "--frames",
             "1-" + std::to_string(frames)},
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
