// The work on a scene below the command line, on scene data in memory (SceneData) and on scene
// files: the session's in-memory scene loaded from and stored into the data, the camera a job
// works on, the camera options dialog and its answers, and the delete command.
//
// The jobs on data change it only when they succeed: a cancelled dialog, a refusal or an error
// leave it as it was. The jobs on files lock the scene (file_lock.hpp) before reading it and
// until the changed scene is in place, and write it whole or not at all.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include "host/app/host_session.hpp"
#include "host/files/scene_file.hpp"
#include "host/jobs/job_session.hpp"
#include "host/jobs/optics_answers.hpp"

namespace zeb::host {

// scene made data's: data's cameras, in order, with their names and streams, and its active
// index; what scene held before goes.
void load_scene(const SceneData& data, MemoryScene& scene);
// data's cameras and active index made scene's; data's unknown members stay.
void store_scene(MemoryScene& scene, SceneData& data);
// The same after a render, which made the camera that renders the active one: the cameras are
// stored, the active index stays data's own.
void store_rendered_scene(MemoryScene& scene, SceneData& data);

// The refusal of a camera the scene does not have, which a caller may tell from other refusals.
struct NoSuchCamera : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The camera a job works on: camera, else the scene's active one. Throws NoSuchCamera
// "ORIGIN: no camera 3 (the scene has 2 cameras)" when the scene has no such camera.
int32_t checked_camera(const SceneData& scene, const std::optional<int32_t>& camera,
                       const std::string& origin);

// The dialog opens with the active camera's values. A person who names one value means to
// change that one, so the other item is answered with the edited camera's own stored value.
DialogScript answers_script(const OpticsAnswers& optics, const MemoryCamera& edited);

// The optics answered in the dialog on the session's camera; throws std::runtime_error
// "ORIGIN: the camera options dialog stored nothing" when the module stored no record, and
// std::invalid_argument, before the dialog, for an F-value the bloom would refuse (check_optics).
void set_optics(HostSession& session, int32_t camera, const OpticsAnswers& optics,
                const std::string& origin);

// How the camera options dialog is answered: with optics by the rule above, cancelled, or by the
// caller (a terminal's prompts, a window of its own).
struct DialogAnswers {
  OpticsAnswers optics;
  bool cancel = false;
  // When set, called once the scene is loaded and just before the dialog opens, with the scene
  // and the camera the dialog edits; gives the script that plays the user's part.
  std::function<DialogScript(const SceneData& scene, int32_t camera)> ask;
};

// The module's camera options dialog on camera (default: the active one) of scene, answered by
// answers. Answers true when the module stored the record, which scene then holds; false when
// the dialog was cancelled, scene unchanged. origin names the scene in refusals. Optics with an
// F-value the bloom would refuse are refused before anything is read (check_optics).
bool edit_camera_options(JobSession& session, SceneData& scene,
                         const std::optional<int32_t>& camera, const DialogAnswers& answers,
                         const std::string& origin);
// The same on the scene file at path, saved when the record was stored.
bool edit_camera_options_file(JobSession& session, const std::string& path,
                              const std::optional<int32_t>& camera, const DialogAnswers& answers);

// The module's delete command on scene: every camera loses its record.
void delete_attributes(JobSession& session, SceneData& scene);
// The same on the scene file at path, saved.
void delete_attributes_file(JobSession& session, const std::string& path);

// scene saved to the scene file at path as an edit saves it: under the scene's lock (a wait for
// another edit's lock is noted on report), whole or not at all.
void save_scene_file(JobReport& report, const std::string& path, const SceneData& scene);

// The scene file at path locked and read for an edit; a wait for another edit's lock is noted on
// report. Throws like SceneEdit.
SceneEdit edit_scene_file(JobReport& report, const std::string& path);

// Puts the camera record a render stored on its camera into the scene file at path, at camera.
// The scene is read again under its lock and saved before the lock goes: other runs on the same
// scene (the other chunks of a shot on a farm) may have saved meanwhile, and what they saved
// stays. Nothing is done when edited holds no record.
void save_camera_record(JobReport& report, const std::string& path, int32_t camera,
                        const MemoryCamera& edited);

}  // namespace zeb::host
