// zeb-host apply: one file, or the frames of a sequence.
#include <filesystem>
#include <optional>
#include <stdexcept>

#include "host/cli/command_line.hpp"
#include "host/cli/command_support.hpp"
#include "host/cli/commands.hpp"
#include "host/cli/sequence.hpp"
#include "host/files/atomic_file.hpp"
#include "host/jobs/camera_record.hpp"
#include "host/jobs/effects_step.hpp"
#include "host/jobs/scene_jobs.hpp"

namespace zeb::host {
namespace fs = std::filesystem;
namespace {

constexpr int32_t CAMERA_STREAM_ID = static_cast<int32_t>(0x9F55EACDu);

ReadOptions read_options(const ApplyOptions& options) {
  return ReadOptions{options.layer, options.part, options.max_memory};
}

WriteOptions write_options(const ApplyOptions& options) {
  WriteOptions write;
  if (!options.data_type.empty()) write.data_type = parse_data_type(options.data_type);
  write.compression = options.compression;
  return write;
}

// Makes the session render as apply asks: the scene's cameras, the camera that renders made the
// active one for the passes (the scene keeps its own choice), the optics answered on it, and
// the effects found in the module. Answers the effects in the order they run.
std::vector<std::string> prepare_session(HostSession& session, const ApplyOptions& options,
                                         const SceneData& data, int32_t camera,
                                         const std::string& scene_origin) {
  load_scene(data, session.scene());
  session.scene().active_index = camera;
  if (options.optics.any()) set_optics(session, camera, options.optics, scene_origin);
  const std::vector<std::string> effects =
      options.effects.empty() ? std::vector<std::string>{BLOOM_EFFECT, TONEMAP_EFFECT}
                              : options.effects;
  for (const std::string& effect : effects) session.effector_index(effect);
  return effects;
}

// Puts the camera record a sequence stored on one camera into the scene at path. The scene is
// read again under its lock and saved before the lock goes: other runs on the same scene (the
// other chunks of a shot on a farm) may have saved meanwhile, and what they saved stays.
void save_camera_record(Console& console, const std::string& path, int32_t camera,
                        const MemoryCamera& edited) {
  const std::vector<uint8_t>* record = record_bytes(edited);
  if (!record) return;
  SceneEdit edit = edit_scene(console, path);
  SceneData& data = edit.data();
  const int32_t index = checked_camera(data, camera, path);
  data.cameras[static_cast<std::size_t>(index)].streams[CAMERA_STREAM_ID] = *record;
  edit.save();
}

// apply over the frames of a sequence. The scene is read without its lock, since the frames may
// take hours and other runs may save the same scene meanwhile; the settings are saved at the end,
// when they made an output, with save_camera_record.
int apply_sequence(const GlobalOptions& global, const ApplyOptions& options,
                   const SequencePlan& plan, Console& console) {
  const ReadOptions read = read_options(options);
  const WriteOptions write = write_options(options);
  // Checked before the module is loaded: every frame's files, and the first frame's output as
  // a destination; the others are checked as they come.
  check_sequence_files(plan, options.overwrite, options.scene_path);
  check_writable_image_path(plan.output.frame_path(plan.frames.front()), write);
  const bool with_scene = !options.scene_path.empty();
  const bool saves_scene = with_scene && options.optics.any();
  if (saves_scene) check_scene_writable(options.scene_path);
  const SceneData data = with_scene ? read_scene_file(options.scene_path) : make_scene(1, 0);
  const std::string scene_origin = with_scene ? options.scene_path : "the default scene";
  const int32_t camera = checked_camera(data, options.camera, scene_origin);

  Session session(global, console);
  const std::vector<std::string> effects =
      prepare_session(session, options, data, camera, scene_origin);
  SequenceOptions how;
  how.skip_existing = options.skip_existing;
  how.keep_going = options.keep_going;
  how.overwrite = options.overwrite;
  how.quiet = global.quiet;
  FrameFiles files;
  files.read = [read](const std::string& path) { return read_image_file(path, read); };
  files.write = [write](const std::string& path, ImageFile image) {
    return write_image_file(path, std::move(image), write);
  };
  const SequenceTally tally = run_sequence(
      plan, how,
      [&](ImageFile frame, const std::string& path) {
        return apply_to_frame(session, effects, std::move(frame), path);
      },
      files, &console.progress());
  if (saves_scene && tally.written > 0) {
    try {
      save_camera_record(console, options.scene_path, camera, session.scene().camera(camera));
    } catch (const std::runtime_error& error) {
      throw std::runtime_error(std::string(error.what()) + " (the frames were written)");
    }
    console.note("saved " + options.scene_path);
  }
  session.check_references();
  return tally.failed > 0 ? EXIT_FAILED : EXIT_DONE;
}

}  // namespace

int run_apply(const GlobalOptions& global, const ApplyOptions& options) {
  Console console(global.quiet);
  if (const std::optional<SequencePlan> sequence =
          plan_sequence(options.input, options.output, options.frames))
    return apply_sequence(global, options, *sequence, console);
  if (options.skip_existing) {
    std::error_code error;
    if (fs::exists(options.output, error)) {
      console.note(options.output + ": exists; skipped");
      return 0;
    }
  }
  const ReadOptions read = read_options(options);
  const WriteOptions write = write_options(options);
  // Both destinations are checked before any work, and written only when both can be.
  refuse_same_file(options.input, options.output, options.overwrite);
  const bool with_scene = !options.scene_path.empty();
  const bool saves_scene = with_scene && options.optics.any();
  if (with_scene && same_file(options.output, options.scene_path))
    throw std::runtime_error(options.output + ": is the scene file too; choose another output");
  check_writable_image_path(options.output, write);
  if (saves_scene) check_scene_writable(options.scene_path);
  std::optional<SceneEdit> edit;
  if (saves_scene)
    edit.emplace(options.scene_path, DEFAULT_LOCK_WAIT,
                 [&console](const std::string& text) { console.note(text); });
  SceneData data = edit         ? edit->data()
                   : with_scene ? read_scene_file(options.scene_path)
                                : make_scene(1, 0);
  const std::string scene_origin = with_scene ? options.scene_path : "the default scene";
  const int32_t camera = checked_camera(data, options.camera, scene_origin);
  ImageFile file = read_image(console, options.input, read);
  if (const auto& source = file.source;
      source && (source->parts.size() > 1 || !source->layer.name.empty())) {
    const std::string name =
        part_name(source->parts[static_cast<std::size_t>(source->part)].header);
    console.note(options.input + ": part " + std::to_string(source->part) +
                 (name.empty() ? "" : " \"" + name + "\"") +
                 (source->layer.name.empty() ? "" : ", layer " + source->layer.name));
  }

  Session session(global, console);
  const std::vector<std::string> effects =
      prepare_session(session, options, data, camera, scene_origin);
  MemoryImage& image = host_image(session, file, options.output, effects);
  apply_effects(session, image, effects, options.output);
  std::vector<std::string> notes;
  console.progress().start("writing " + options.output);
  std::unique_ptr<AtomicFile> staged_image =
      stage_image_file(options.output, image_from(image, file, options.output), write, notes);
  console.progress().stop();
  std::unique_ptr<AtomicFile> staged_scene;
  if (edit) {
    session.scene().active_index = data.active_camera;
    store_scene(session.scene(), data);
    edit->data() = data;
    staged_scene = edit->stage();
  }
  for (const std::string& text : notes) console.note(text);
  if (staged_scene)
    commit_together(*staged_image, *staged_scene);
  else
    staged_image->commit();
  console.note("wrote " + options.output);
  if (staged_scene) console.note("saved " + options.scene_path);
  session.check_references();
  return EXIT_DONE;
}

}  // namespace zeb::host
