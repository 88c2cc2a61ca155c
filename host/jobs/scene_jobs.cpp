/*
 * Moves scene data between SceneData and the session's MemoryScene, and runs the module's camera
 * options dialog and delete command on it, in memory or on a scene file. In-memory jobs load the
 * scene through session_for, run the module, and store the scene back only when the module
 * succeeded. File jobs open a locked SceneEdit, run the in-memory job on its data, and save only
 * on success. save_camera_record rereads the file under its lock and replaces a single camera's
 * record stream.
 */
#include "host/jobs/scene_jobs.hpp"

#include <stdexcept>
#include <utility>

#include "host/files/file_checks.hpp"
#include "host/jobs/camera_record.hpp"

namespace zeb::host {

void load_scene(const SceneData& data, MemoryScene& scene) {
  // Cleared first so that cameras left from an earlier job on the same session do not remain.
  scene.clear();
  for (const SceneCameraData& camera : data.cameras)
    scene.add_camera(camera.name).streams = camera.streams;
  scene.active_index = data.active_camera;
}

void store_scene(MemoryScene& scene, SceneData& data) {
  // resize keeps existing entries' other members and drops entries beyond scene's camera count.
  data.cameras.resize(static_cast<std::size_t>(scene.size()));
  for (int32_t i = 0; i < scene.size(); ++i) {
    data.cameras[static_cast<std::size_t>(i)].name = scene.camera(i).name;
    data.cameras[static_cast<std::size_t>(i)].streams = scene.camera(i).streams;
  }
  data.active_camera = scene.active_index;
}

void store_rendered_scene(MemoryScene& scene, SceneData& data) {
  // The render changed scene's active index; restoring data's first makes store_scene write back
  // the unchanged index.
  scene.active_index = data.active_camera;
  store_scene(scene, data);
}

int32_t checked_camera(const SceneData& scene, const std::optional<int32_t>& camera,
                       const std::string& origin) {
  // missing_camera gives empty text for an index inside 0..size-1.
  const int32_t index = camera.value_or(scene.active_camera);
  const std::string missing = missing_camera(index, static_cast<int32_t>(scene.cameras.size()));
  if (!missing.empty()) throw NoSuchCamera(origin + ": " + missing);
  return index;
}

DialogScript answers_script(const OpticsAnswers& optics, const MemoryCamera& edited) {
  // Values not given fall back to this camera's stored record, or to circle and 16 when it has
  // none.
  const CameraOpticsRecord own = stored_optics(record_bytes(edited.streams));
  const int32_t shape = optics.shape.value_or(own.aperture_shape);
  const double f_value = optics.f_value.value_or(static_cast<double>(own.f_value));
  return confirm_with(&shape, &f_value);
}

void set_optics(HostSession& session, int32_t camera, const OpticsAnswers& optics,
                const std::string& origin) {
  check_optics(optics);
  if (!session.edit_camera_options(camera, answers_script(optics, session.scene().camera(camera))))
    throw std::runtime_error(origin + ": the camera options dialog stored nothing");
}

bool edit_camera_options(JobSession& session, SceneData& scene,
                         const std::optional<int32_t>& camera, const DialogAnswers& answers,
                         const std::string& origin) {
  // Checked before the scene is loaded or the module touched, and only when the optics themselves
  // will answer the dialog.
  if (!answers.ask && !answers.cancel) check_optics(answers.optics);
  const int32_t index = checked_camera(scene, camera, origin);
  HostSession& host = session.session_for(scene);
  // ask wins over cancel, and cancel wins over the optics.
  DialogScript script = answers.ask ? answers.ask(scene, index)
                        : answers.cancel
                            ? cancel_dialog()
                            : answers_script(answers.optics, host.scene().camera(index));
  // A cancelled dialog returns before store_scene, so scene is left as it was.
  if (!host.edit_camera_options(index, std::move(script))) return false;
  store_scene(host.scene(), scene);
  return true;
}

bool edit_camera_options_file(JobSession& session, const std::string& path,
                              const std::optional<int32_t>& camera, const DialogAnswers& answers) {
  // Checked before the file is locked or read.
  if (!answers.ask && !answers.cancel) check_optics(answers.optics);
  check_replaceable(path);
  SceneEdit edit = edit_scene_file(session.report(), path);
  if (!edit_camera_options(session, edit.data(), camera, answers, path)) return false;
  // Saved only when the dialog stored a record; otherwise the edit is let go unsaved.
  edit.save();
  return true;
}

void delete_attributes(JobSession& session, SceneData& scene) {
  HostSession& host = session.session_for(scene);
  host.run_delete_command();
  store_scene(host.scene(), scene);
}

void delete_attributes_file(JobSession& session, const std::string& path) {
  check_replaceable(path);
  SceneEdit edit = edit_scene_file(session.report(), path);
  delete_attributes(session, edit.data());
  edit.save();
}

void save_scene_file(JobReport& report, const std::string& path, const SceneData& scene) {
  check_replaceable(path);
  const FileLock lock(path, DEFAULT_LOCK_WAIT,
                      [&report](const std::string& text) { report.note(text); });
  write_scene_file(path, scene);
}

SceneEdit edit_scene_file(JobReport& report, const std::string& path) {
  return SceneEdit(path, DEFAULT_LOCK_WAIT,
                   [&report](const std::string& text) { report.note(text); });
}

void save_camera_record(JobReport& report, const std::string& path, int32_t camera,
                        const MemoryCamera& edited) {
  const std::vector<uint8_t>* record = record_bytes(edited.streams);
  // With no record there is nothing to write, and the file is not even opened.
  if (!record) return;
  SceneEdit edit = edit_scene_file(report, path);
  SceneData& data = edit.data();
  const int32_t index = checked_camera(data, camera, path);
  // Only this camera's record stream is replaced; the other cameras and streams stay as just
  // reread.
  data.cameras[static_cast<std::size_t>(index)].streams[CAMERA_STREAM_ID] = *record;
  edit.save();
}

}  // namespace zeb::host
