/*
 * Runs apply for one image file. apply_file checks the request and its destinations first. It then
 * builds an ApplyScene, which chooses where the scene comes from, reads the input, makes the
 * session ready and runs the effects. Last, write_output stages the image, asks the scene to stage
 * its save, and commits both together or the image alone. ApplyScene keeps the scene the job reads
 * and, when optics are given, where the updated camera record goes: a SceneEdit of the file, or a
 * copy of the caller's scene that is moved in only after the output is committed.
 */
#include "host/jobs/apply_job.hpp"

#include <cerrno>
#include <filesystem>
#include <memory>
#include <optional>
#include <utility>

#include "host/app/processing_cost.hpp"
#include "host/files/atomic_file.hpp"
#include "host/files/file_checks.hpp"
#include "host/files/file_names.hpp"
#include "host/jobs/effects_step.hpp"
#include "host/jobs/scene_jobs.hpp"

namespace zeb::host {
namespace {

bool saves_scene_file(const ApplyRequest& request) {
  // An empty path is the default scene, which has nowhere to be saved; without optics the scene
  // has nothing new to save.
  return !request.scene_path.empty() && request.optics.any();
}

// Refuses, before any work, an output that would destroy a file the job needs, and destinations
// that cannot be written.
void check_destinations(const ApplyRequest& request, const WriteOptions& write) {
  refuse_same_file(request.input, request.output, request.overwrite);
  // This is refused even with overwrite, and before ApplyScene opens or locks the scene file,
  // because the job reads that file and may save it.
  if (!request.scene_path.empty() && same_file(request.output, request.scene_path))
    throw scene_output_refusal(request.output);
  check_writable_image_path(request.output, write);
  // Only a scene that will be saved must be replaceable; a scene that is only read may sit
  // somewhere read-only.
  if (saves_scene_file(request)) check_replaceable(request.scene_path);
}

// The scene of one apply: where it is read from, and where the camera record the optics set goes.
// A scene file that is saved is locked from before the reading until the job ends.
class ApplyScene {
 public:
  ApplyScene(const ApplyRequest& request, JobReport& report) : caller_(request.scene) {
    // A caller's scene comes first (apply_file refuses it together with a path). A file to be
    // saved is opened through SceneEdit with the lock wait and notes sent to the report. Any other
    // path is only read, and an empty one gives the default scene.
    if (caller_) {
      data_ = caller_;
      origin_ = "the scene";
    } else if (saves_scene_file(request)) {
      edit_.emplace(request.scene_path, DEFAULT_LOCK_WAIT,
                    [&report](const std::string& text) { report.note(text); });
      data_ = &edit_->data();
      origin_ = request.scene_path;
    } else {
      read_ = read_render_scene(request.scene_path);
      data_ = &read_.data;
      origin_ = read_.origin;
    }
    // With optics but no file or caller's scene (the default scene), nothing is saved.
    saves_ = request.optics.any() && (caller_ || edit_);
  }

  const SceneData& data() const { return *data_; }
  const std::string& origin() const { return origin_; }

  // The scene as the render left it: a scene file staged to replace the old one (the answer), a
  // caller's scene kept until commit(). Null when there is no file to save.
  std::unique_ptr<AtomicFile> stage(MemoryScene& rendered) {
    if (!saves_) return nullptr;
    if (edit_) {
      // For a file, the render is stored into the edit's data and the staged file is returned, for
      // write_output to commit with the image.
      store_rendered_scene(rendered, edit_->data());
      return edit_->stage();
    }
    // The render goes into a copy, so the caller's scene stays as it was if the output cannot be
    // committed. Null is returned, so write_output commits the image alone.
    updated_ = *caller_;
    store_rendered_scene(rendered, *updated_);
    return nullptr;
  }
  // Once the output is in place: the caller's scene takes what stage() kept.
  void commit() {
    // Nothing happens when stage() kept no copy: no save, or the scene is a file.
    if (updated_) *caller_ = std::move(*updated_);
  }

 private:
  SceneData* caller_;
  std::optional<SceneEdit> edit_;
  RenderScene read_;
  // This may point at read_.data, a member of this object, so a copy of an ApplyScene would still
  // read the original's scene.
  const SceneData* data_ = nullptr;
  std::string origin_;
  bool saves_ = false;
  std::optional<SceneData> updated_;
};

// Which part and layer the image was taken from, when the file offered a choice.
void note_part(JobReport& report, const std::string& path, const ImageFile& file) {
  const std::shared_ptr<const ImageSource>& source = file.source;
  // Nothing is noted for a single-part file read without a named layer, since there was no choice
  // to report.
  if (!source || (source->parts.size() <= 1 && source->layer.name.empty())) return;
  const OIIO::ImageSpec& header = source->parts[static_cast<std::size_t>(source->part)].header;
  report.note(path + ": " + part_label(header, source->part) +
              (source->layer.name.empty() ? "" : ", layer " + source->layer.name));
}

// The output written and the scene saved with it: both replaced, or neither.
void write_output(JobReport& report, const ApplyRequest& request, ApplyScene& scene,
                  HostSession& session, const MemoryImage& image, const ImageFile& like,
                  const WriteOptions& write) {
  // The writer's notes are gathered inside the step and reported after it ends, next to "wrote
  // FILE".
  std::vector<std::string> notes;
  std::unique_ptr<AtomicFile> staged_image;
  {
    const ReportedStep step(&report, "writing " + request.output);
    staged_image =
        stage_image_file(request.output, image_from(image, like, request.output), write, notes);
  }
  // The scene is staged only after the image is staged without error, so a failed image write
  // never prepares a scene save.
  const std::unique_ptr<AtomicFile> staged_scene = scene.stage(session.scene());
  for (const std::string& text : notes) report.note(text);
  if (staged_scene)
    commit_together(*staged_image, *staged_scene);
  else
    staged_image->commit();
  // Only after the files are in place does the caller's scene change, and "saved" is noted only
  // when a scene file was staged.
  scene.commit();
  report.note("wrote " + request.output);
  if (staged_scene) report.note("saved " + request.scene_path);
}

}  // namespace

ReadOptions read_options(const ApplyRequest& request) {
  return ReadOptions{request.layer, request.part, request.max_memory, frame_processing_bytes};
}

WriteOptions write_options(const ApplyRequest& request) {
  WriteOptions write;
  // An empty data_type leaves WriteOptions' own default in place.
  if (!request.data_type.empty()) write.data_type = parse_data_type(request.data_type);
  write.compression = request.compression;
  return write;
}

FileError overwrite_refusal(const std::string& path, const std::string& why) {
  return FileError(path, EEXIST, why + "; give --overwrite to replace it");
}

std::runtime_error scene_output_refusal(const std::string& output) {
  return std::runtime_error(output + ": is the scene file too; choose another output");
}

void refuse_same_file(const std::string& input, const std::string& output, bool overwrite) {
  if (!overwrite && same_file(input, output))
    throw overwrite_refusal(output, "is the input file too");
}

std::vector<std::string> effect_chain(const std::vector<std::string>& effects) {
  // A non-empty list is used as given, in its order.
  return effects.empty() ? std::vector<std::string>{BLOOM_EFFECT, TONEMAP_EFFECT} : effects;
}

RenderScene read_render_scene(const std::string& path) {
  // An empty path gives make_scene(1, 0), named so that refusals can call it "the default scene".
  if (path.empty()) return RenderScene{make_scene(1, 0), "the default scene"};
  return RenderScene{read_scene_file(path), path};
}

std::vector<std::string> prepare_render(JobSession& session, const SceneData& scene, int32_t camera,
                                        const OpticsAnswers& optics,
                                        const std::vector<std::string>& effects,
                                        const std::string& origin) {
  HostSession& host = session.session_for(scene);
  host.scene().active_index = camera;
  if (optics.any()) set_optics(host, camera, optics, origin);
  const std::vector<std::string> chain = effect_chain(effects);
  // Each effect is looked up now, so an effect the module does not offer throws before the image
  // is prepared or any effect runs.
  for (const std::string& effect : chain) host.effector_index(effect);
  return chain;
}

ImageFile read_image(JobReport& report, const std::string& path, const ReadOptions& options) {
  const ReportedStep step(&report, "reading " + path);
  return read_image_file(path, options);
}

void write_image(JobReport& report, const std::string& path, const ImageFile& image,
                 const WriteOptions& options) {
  std::vector<std::string> notes;
  {
    const ReportedStep step(&report, "writing " + path);
    notes = write_image_file(path, image, options);
  }
  for (const std::string& text : notes) report.note(text);
  report.note("wrote " + path);
}

ApplyOutcome apply_file(JobSession& session, const ApplyRequest& request) {
  JobReport& report = session.report();
  check_optics(request.optics);
  std::error_code error;
  // The error_code form of exists answers false on error, so a path that cannot be checked is not
  // skipped and the job goes on.
  if (request.skip_existing && std::filesystem::exists(request.output, error)) {
    report.note(request.output + ": exists; skipped");
    return ApplyOutcome::skipped;
  }
  // Without this, ApplyScene would take the caller's scene and quietly ignore the file.
  if (request.scene && !request.scene_path.empty())
    throw std::invalid_argument("apply: a scene file and a scene in memory given both");
  const ReadOptions read = read_options(request);
  const WriteOptions write = write_options(request);
  // The destinations are checked before ApplyScene locks and reads the scene, and the camera is
  // checked before the image is read, so a refusal costs no reading.
  check_destinations(request, write);
  ApplyScene scene(request, report);
  const int32_t camera = checked_camera(scene.data(), request.camera, scene.origin());
  ImageFile file = read_image(report, request.input, read);
  note_part(report, request.input, file);

  const std::vector<std::string> effects = prepare_render(
      session, scene.data(), camera, request.optics, request.effects, scene.origin());
  HostSession& host = session.session();
  MemoryImage& image = host_image(host, file, request.output, effects);
  // The hold lasts until apply_file returns, across the effects and the write.
  const HostImageHold hold(host.host(), image);
  apply_effects(host, image, effects, request.output);
  write_output(report, request, scene, host, image, file, write);
  return ApplyOutcome::written;
}

}  // namespace zeb::host
