// zeb-host apply --max-memory over a sequence, against a single frame under the same limit: the
// peak resident set of each and the time, for each limit. The sequence reads ahead and writes
// behind only as far as the limit holds the frames at once; a limit that holds none of that
// should leave it at about a single frame's peak.
//
//   zeb_sequence_memory_run ZEB_HOST FOLDER [FRAMES WIDTH HEIGHT [LIMIT...]]
//                                    (defaults 4, 3840 2160, 700M 1000M 1200M 1400M)
//
// Writes the frames (bench/night_frames.hpp) into FOLDER, which it leaves for the caller to
// remove. Peaks are the child processes' own, through wait4 (bench/child_run.hpp).
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "child_run.hpp"
#include "night_frames.hpp"

namespace {

using zeb::bench::Measure;
using zeb::bench::run_measured;

// The apply of frame 1 alone, or of the whole sequence, under limit ("" for none).
Measure run_apply(const std::string& host, const std::string& folder, int frames,
                  const std::string& limit, bool sequence) {
  std::vector<std::string> args = {host, "-q", "apply"};
  if (sequence) {
    args.insert(args.end(), {folder + "/in.####.exr", "-o", folder + "/out.####.exr", "--frames",
                             "1-" + std::to_string(frames)});
  } else {
    args.insert(args.end(), {zeb::bench::frame_name(folder, "in", 1), "-o", folder + "/one.exr"});
  }
  if (!limit.empty()) args.insert(args.end(), {"--max-memory", limit});
  return run_measured(args, folder + "/memory.log");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || (argc > 3 && argc < 6)) {
    std::fprintf(stderr, "usage: %s ZEB_HOST FOLDER [FRAMES WIDTH HEIGHT [LIMIT...]]\n", argv[0]);
    return 2;
  }
  const std::string host = argv[1];
  const std::string folder = argv[2];
  const int frames = argc > 3 ? std::atoi(argv[3]) : 4;
  const int width = argc > 3 ? std::atoi(argv[4]) : 3840;
  const int height = argc > 3 ? std::atoi(argv[5]) : 2160;
  std::vector<std::string> limits(argv + std::min(argc, 6), argv + argc);
  if (limits.empty()) limits = {"700M", "1000M", "1200M", "1400M"};
  limits.push_back("");
  try {
    zeb::bench::write_night_frames(folder, frames, width, height);
    std::printf("%d frames of %dx%d half-float EXR, bloom then tonemap; peak RSS, wall time\n",
                frames, width, height);
    std::printf("%-12s  %-22s  %-22s\n", "--max-memory", "frame 1 alone", "the sequence");
    for (const std::string& limit : limits) {
      const Measure one = run_apply(host, folder, frames, limit, false);
      const Measure all = run_apply(host, folder, frames, limit, true);
      std::printf("%-12s  %5.0f MiB  %8.2f s  %5.0f MiB  %8.2f s\n",
                  limit.empty() ? "none" : limit.c_str(), one.peak_mib, one.seconds, all.peak_mib,
                  all.seconds);
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "zeb_sequence_memory_run: %s\n", error.what());
    return 1;
  }
  return 0;
}
