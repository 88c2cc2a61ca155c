// zeb-host's scene commands: camera-options and delete-attributes through the jobs' scene work,
// and scene new and scene show on the scene file itself.
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <stdexcept>

#include "host/cli/command_support.hpp"
#include "host/cli/commands.hpp"
#include "host/cli/dialog_prompt.hpp"
#include "host/files/file_checks.hpp"
#include "host/files/message_text.hpp"
#include "host/jobs/apply_job.hpp"
#include "host/jobs/camera_record.hpp"
#include "host/jobs/scene_jobs.hpp"

namespace zeb::host {
namespace {

// The dialog on the terminal. The module fills it from the active camera, whichever camera it
// edits, so the user hears first whose values are shown.
DialogAnswers terminal_answers(const std::string& language) {
  DialogAnswers answers;
  answers.ask = [language](const SceneData& scene, int32_t camera) {
    const int32_t active = scene.active_camera;
    if (active != camera)
      std::cerr << "zeb-host: "
                << printable(other_camera_note(
                       language, active, scene.cameras[static_cast<std::size_t>(active)].name,
                       camera, scene.cameras[static_cast<std::size_t>(camera)].name))
                << "\n";
    return prompt_dialog(std::cin, std::cerr, language);
  };
  return answers;
}

}  // namespace

int run_camera_options(const GlobalOptions& global, const CameraOptionsOptions& options) {
  CommandSession command(global);
  DialogAnswers answers;
  if (options.interactive) {
    answers = terminal_answers(global.language);
  } else {
    answers.optics = options.optics;
    answers.cancel = options.cancel;
  }
  if (!edit_camera_options_file(command.jobs, options.scene_path, options.camera, answers))
    command.console.note(cancelled_note(global.language, options.scene_path));
  command.jobs.check_references();
  return 0;
}

int run_delete_attributes(const GlobalOptions& global, const std::string& scene_path) {
  CommandSession command(global);
  delete_attributes_file(command.jobs, scene_path);
  command.jobs.check_references();
  return 0;
}

int run_scene_new(const SceneNewOptions& options) {
  const std::string problem = scene_new_problem(options);
  if (!problem.empty()) throw std::runtime_error(problem);
  std::error_code error;
  if (!options.overwrite && std::filesystem::exists(options.path, error))
    throw overwrite_refusal(options.path, "exists already");
  check_replaceable(options.path);
  write_scene_file(options.path, make_scene(options.cameras, options.active));
  return 0;
}

int run_scene_show(const std::string& path) {
  const SceneData data = read_scene_file(path);
  // Names come from a file that may have come from anywhere: shown escaped.
  std::printf("%s: %zu %s, active camera %d\n", printable(path).c_str(), data.cameras.size(),
              data.cameras.size() == 1 ? "camera" : "cameras", data.active_camera);
  for (std::size_t i = 0; i < data.cameras.size(); ++i) {
    const SceneCameraData& camera = data.cameras[i];
    std::printf("  %zu%s %s: %s\n", i, static_cast<int32_t>(i) == data.active_camera ? "*" : " ",
                printable(camera.name).c_str(),
                describe_record(record_bytes(camera.streams)).c_str());
    for (const auto& [id, bytes] : camera.streams) {
      if (id != CAMERA_STREAM_ID)
        std::printf("      stream %s: %zu bytes\n", stream_id_text(id).c_str(), bytes.size());
    }
  }
  return 0;
}

}  // namespace zeb::host
