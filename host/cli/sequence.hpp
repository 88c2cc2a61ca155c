// Frame sequences in one process: `zeb-host apply render.####.exr -o bloom.####.exr --frames
// 1-240` loads the module once and takes the frames through it one after the other.
//
// The frames move through a pipeline of two threads. The calling thread does the work on a
// frame: every call into the module and every touch of the host's in-memory objects stays on it.
// A second thread does only file work: while frame N is worked on, it writes frame N-1 and then
// reads frame N+1. So at most three frames are alive at once (one read ahead, one being worked
// on, one being written), whatever the length of the sequence.
//
// The memory limit (--max-memory, else the machine's memory) counts what the pipeline holds:
// - frame N-1 is written while frame N is worked on only when the two fit together (the work's
//   need: what processing takes, the image's own RGBA included, and the file's pixels the frame
//   keeps; the write's: the result, the file's pixels and their converted copy); otherwise it is
//   written first;
// - frame N+1 is read while frame N is worked on only when its whole need, as a single file's is
//   checked (its processing included, though that comes later), fits beside theirs: its reading
//   is given what they hold (ReadOptions::memory_held). The processing counted early is a margin
//   for what no estimate here counts, the program's own memory (its libraries, some 150 MB).
//   When it does not fit, it is read again once frame N is written, with nothing else held;
//   only a frame whose own need does not fit alone fails, as a single file would.
// Either narrowing is said once per sequence, in a note naming the frame it begins with.
//
// Farm-friendly behaviour:
// - skip_existing: a frame whose output exists is not read nor worked on. Outputs are renamed
//   into place whole, so an output that exists is complete: a rerun does only what is missing.
// - keep_going: a failed frame (missing or damaged input, an effector's "[error] " line, a
//   failed write) is reported in one line naming the frame and its file and the rest go on;
//   without it the first failure stops the run, the frames already written kept.
// - At the end one summary line: frames written, skipped, failed (and not run) and the time.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/app/processing_cost.hpp"
#include "host/cli/frame_pattern.hpp"
#include "host/cli/progress.hpp"
#include "host/files/image_file.hpp"

namespace zeb::host {

struct SequencePlan {
  FramePattern input;
  FramePattern output;
  std::vector<int> frames;
};

// Whether apply's INPUT and OUTPUT name a sequence: only with --frames (frames not empty), and
// then the file names of both must hold a frame pattern (frame_pattern.hpp). Without --frames
// names are names, whatever they hold ("out@2x.png", "Shot #12/beauty.exr"): the frames are never
// guessed. Touches no file. Throws std::runtime_error with a line naming the path or the range
// and the problem.
std::optional<SequencePlan> plan_sequence(const std::string& input, const std::string& output,
                                          const std::string& frames);

// Refuses, before any work, a plan that would destroy a file it needs: a frame's output that is
// another frame's input (written over before that frame is read, even with --overwrite), the
// output of another frame too, its own input without overwrite, or the scene file (scene_path,
// when not empty). "The same file" is any spelling, a symbolic link or a hard link, as for one
// file. Throws std::runtime_error naming the output and the frames.
void check_sequence_files(const SequencePlan& plan, bool overwrite,
                          const std::string& scene_path = "");

struct SequenceOptions {
  bool skip_existing = false;
  bool keep_going = false;
  bool overwrite = false;     // an output may be its frame's input
  bool quiet = false;         // no notes, and the summary line only when a frame failed
  uint64_t memory_limit = 0;  // bytes the frames in memory may take; 0: the machine's memory
};

struct SequenceTally {
  int64_t written = 0;
  int64_t skipped = 0;
  int64_t failed = 0;
  int64_t not_run = 0;  // left when a failure stopped the run
  double seconds = 0;
};

// "24 frames written, 0 skipped, 0 failed in 12.3 s", with the frames not run when there are.
std::string summary_text(const SequenceTally& tally);

// The work on one frame, on the calling thread: takes the frame as read and the path its
// result will be written to, and gives the image to write. Throws std::runtime_error when the
// frame fails, with a message that names the file ("OUT: not written: ...").
using FrameWork = std::function<ImageFile(ImageFile frame, const std::string& output)>;

// Where frames come from and go to: read_image_file and write_image_file, unless a test says
// otherwise. Both run on the second thread. read is given the bytes the other frames hold
// meanwhile, to count against the memory limit with the frame's need
// (ReadOptions::memory_held), and throws ImageMemoryError when they do not fit. write is given the
// frame's result to keep, so that it can let go of the pixels as soon as they are coded for the
// file.
struct FrameFiles {
  std::function<ImageFile(const std::string& path, uint64_t memory_held)> read =
      [](const std::string& path, uint64_t memory_held) {
        return read_image_file(path, {"", "", 0, frame_processing_bytes, memory_held});
      };
  std::function<std::vector<std::string>(const std::string& path, ImageFile image)> write =
      [](const std::string& path, ImageFile image) {
        return write_image_file(path, std::move(image));
      };
};

// Takes every frame of plan through work; reports failed frames and the summary line on err,
// as "zeb-host: ..." lines, clearing progress first. The progress line's steps are headed by
// their frame ("frame 3 of 24"): the effects of the frame being worked on, and the reading or
// writing the work waits for ("frame 3 of 24: reading in.0003.exr"). Never throws for a frame:
// what went wrong is in the tally.
SequenceTally run_sequence(const SequencePlan& plan, const SequenceOptions& options,
                           const FrameWork& work, const FrameFiles& files = {},
                           ProgressLine* progress = nullptr, std::FILE* err = stderr);

}  // namespace zeb::host
