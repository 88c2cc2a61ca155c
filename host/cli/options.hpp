// What the zeb-host command line asks for, one struct per command, and the small parsers of its
// option values. Nothing here touches a file or the module, so the command-line parser (and its
// fuzzer) links this alone.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/jobs/apply_request.hpp"
#include "host/jobs/optics_answers.hpp"

namespace zeb::host {

struct GlobalOptions {
  std::string module_path;
  std::string language = "en";  // "en" or "ja": the module's texts and the host's own words
  bool quiet = false;           // no module lines on stdout, no notes on stderr
};

// A size in bytes: a whole number with an optional K, M, G or T (powers of 1024, any case, an
// optional trailing "B" or "iB"); throws std::runtime_error otherwise, saying so when the size is
// well formed but beyond 64 bits.
uint64_t parse_memory_size(const std::string& text);
// "WxH" with both sides 1..65535; throws std::runtime_error otherwise.
std::pair<int32_t, int32_t> parse_size(const std::string& text);
// A chunk of frames: a whole number from 1 to MAX_FRAMES (frame_pattern.hpp); throws
// std::runtime_error otherwise.
int32_t parse_chunk_size(const std::string& text);

// apply's options: the request for one file (input and output, effects, scene, camera, optics,
// layer, part, coding, memory), and how a sequence runs.
struct ApplyOptions : ApplyRequest {
  // A frame range: input and output are then frame patterns (host/cli/frame_pattern.hpp), and
  // the run goes frame by frame with the module loaded once (host/cli/sequence.hpp).
  std::string frames;
  bool keep_going = false;  // a failed frame does not stop a sequence
  // Not 0: nothing runs; the frames are printed in chunks of this many, one frame range a line,
  // for a farm to hand each to one task (scripts/slurm-apply).
  int32_t list_chunks = 0;
};

struct CameraOptionsOptions {
  std::string scene_path;
  std::optional<int32_t> camera;
  OpticsAnswers optics;
  bool cancel = false;
  bool interactive = false;
};

struct SceneNewOptions {
  std::string path;
  int32_t cameras = 1;
  int32_t active = 0;
  bool overwrite = false;
};
// What makes no scene of these options ("--active 2 names no camera of 2"); empty when they make
// one. A scene without cameras has the active index 0.
std::string scene_new_problem(const SceneNewOptions& options);

struct PsfOptions {
  std::string output;
  OpticsAnswers optics;
  std::string size = "512x512";
  int32_t crop = 0;      // side of the centred square written; 0 writes the whole image
  double decades = 6.0;  // range of the logarithmic scale of 8/16-bit pictures
  bool overwrite = false;
};

struct DemoOptions {
  std::string dir = "zeb-demo";
};

}  // namespace zeb::host
