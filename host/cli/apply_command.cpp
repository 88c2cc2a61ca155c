// zeb-host apply: one file through the jobs' apply pipeline, or the frames of a sequence, each
// through the pipeline's per-frame step; or, with --list-chunks, the frames cut into chunks.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <utility>

#include "host/cli/command_line.hpp"
#include "host/cli/command_support.hpp"
#include "host/cli/commands.hpp"
#include "host/cli/sequence.hpp"
#include "host/files/file_checks.hpp"
#include "host/jobs/apply_job.hpp"
#include "host/jobs/effects_step.hpp"
#include "host/jobs/scene_jobs.hpp"

namespace zeb::host {
namespace {

// Where the frames are read and written: the second thread's file work, with apply's options.
FrameFiles frame_files(const ApplyOptions& options) {
  FrameFiles files;
  files.read = [read = read_options(options)](const std::string& path, uint64_t held) {
    ReadOptions with_held = read;
    with_held.memory_held = held;
    return read_image_file(path, with_held);
  };
  files.write = [write = write_options(options)](const std::string& path, ImageFile image) {
    return write_image_file(path, std::move(image), write);
  };
  return files;
}

SequenceOptions sequence_options(const ApplyOptions& options, bool quiet) {
  SequenceOptions how;
  how.skip_existing = options.skip_existing;
  how.keep_going = options.keep_going;
  how.overwrite = options.overwrite;
  how.quiet = quiet;
  how.memory_limit = options.max_memory;
  return how;
}

// apply over the frames of a sequence. The scene is read without its lock, since the frames may
// take hours and other runs may save the same scene meanwhile; the settings are saved at the end,
// when they made an output, with save_camera_record.
int apply_sequence(CommandSession& command, const ApplyOptions& options, const SequencePlan& plan) {
  // Checked before the module is loaded: every frame's files, and the first frame's output as
  // a destination; the others are checked as they come.
  check_sequence_files(plan, options.overwrite, options.scene_path);
  check_writable_image_path(plan.output.frame_path(plan.frames.front()), write_options(options));
  const bool saves_scene = !options.scene_path.empty() && options.optics.any();
  if (saves_scene) check_replaceable(options.scene_path);
  const RenderScene scene = read_render_scene(options.scene_path);
  const int32_t camera = checked_camera(scene.data, options.camera, scene.origin);

  const std::vector<std::string> effects = prepare_render(
      command.jobs, scene.data, camera, options.optics, options.effects, scene.origin);
  HostSession& session = command.jobs.session();
  const SequenceTally tally = run_sequence(
      plan, sequence_options(options, command.console.quiet()),
      [&](ImageFile frame, const std::string& path) {
        return apply_to_frame(session, effects, std::move(frame), path);
      },
      frame_files(options), &command.console.progress());
  if (saves_scene && tally.written > 0) {
    try {
      save_camera_record(command.console, options.scene_path, camera,
                         session.scene().camera(camera));
    } catch (const std::runtime_error& error) {
      throw std::runtime_error(std::string(error.what()) + " (the frames were written)");
    }
    command.console.note("saved " + options.scene_path);
  }
  command.jobs.check_references();
  return tally.failed > 0 ? EXIT_FAILED : EXIT_DONE;
}

// Without --frames a name is a name; one that does not exist but names a sequence's frames is a
// forgotten --frames more likely than a file, and hears so.
void check_single_input(const std::string& input) {
  struct stat status {};
  if (::lstat(input.c_str(), &status) == 0 || errno != ENOENT) return;
  std::optional<FramePattern> pattern;
  try {
    pattern = find_frame_pattern(input);
  } catch (const std::runtime_error&) {
    return;  // a name that is no pattern either: the reading's own refusal says enough
  }
  if (pattern)
    throw std::runtime_error(input + ": no such file; for the frames of a sequence named by \"" +
                             pattern->text + "\", give --frames, e.g. --frames 1-240");
}

// The frames of the sequence in chunks, one frame range a line: the command line is checked as
// for a run (the frame patterns of INPUT and OUTPUT, the range), no file is touched.
int list_chunks(const ApplyOptions& options) {
  const std::optional<SequencePlan> plan =
      plan_sequence(options.input, options.output, options.frames);
  for (const std::string& chunk :
       frame_chunks(plan->frames, static_cast<std::size_t>(options.list_chunks)))
    std::printf("%s\n", chunk.c_str());
  return EXIT_DONE;
}

}  // namespace

int run_apply(const GlobalOptions& global, const ApplyOptions& options) {
  if (options.list_chunks > 0) return list_chunks(options);
  if (options.frames.empty()) check_single_input(options.input);
  CommandSession command(global);
  if (const std::optional<SequencePlan> sequence =
          plan_sequence(options.input, options.output, options.frames))
    return apply_sequence(command, options, *sequence);
  if (apply_file(command.jobs, options) == ApplyOutcome::written) command.jobs.check_references();
  return EXIT_DONE;
}

}  // namespace zeb::host
