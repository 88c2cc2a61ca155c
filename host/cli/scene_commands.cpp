// zeb-host's scene commands: camera-options, delete-attributes, scene new and scene show.
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <stdexcept>

#include "host/cli/command_support.hpp"
#include "host/cli/commands.hpp"
#include "host/cli/dialog_prompt.hpp"
#include "host/jobs/camera_record.hpp"
#include "host/jobs/scene_jobs.hpp"

namespace zeb::host {
namespace fs = std::filesystem;
namespace {

constexpr int32_t CAMERA_STREAM_ID = static_cast<int32_t>(0x9F55EACDu);

}  // namespace

int run_camera_options(const GlobalOptions& global, const CameraOptionsOptions& options) {
  Console console(global.quiet);
  check_scene_writable(options.scene_path);
  SceneEdit edit = edit_scene(console, options.scene_path);
  SceneData& data = edit.data();
  const int32_t camera = checked_camera(data, options.camera, options.scene_path);
  Session session(global, console);
  load_scene(data, session.scene());
  DialogScript script = cancel_dialog();
  if (options.interactive) {
    // The module fills the dialog from the active camera, whichever camera it edits.
    const int32_t active = session.scene().active_index;
    if (active != camera)
      std::cerr << "zeb-host: "
                << other_camera_note(global.language, active, session.scene().camera(active).name,
                                     camera, session.scene().camera(camera).name)
                << "\n";
    script = prompt_dialog(std::cin, std::cerr, global.language);
  } else if (!options.cancel) {
    script = answers_script(options.optics, session.scene().camera(camera));
  }
  if (!session.edit_camera_options(camera, std::move(script))) {
    console.note(cancelled_note(global.language, options.scene_path));
    session.check_references();
    return 0;
  }
  store_scene(session.scene(), data);
  edit.save();
  session.check_references();
  return 0;
}

int run_delete_attributes(const GlobalOptions& global, const std::string& scene_path) {
  Console console(global.quiet);
  check_scene_writable(scene_path);
  SceneEdit edit = edit_scene(console, scene_path);
  Session session(global, console);
  load_scene(edit.data(), session.scene());
  session.run_delete_command();
  store_scene(session.scene(), edit.data());
  edit.save();
  session.check_references();
  return 0;
}

int run_scene_new(const SceneNewOptions& options) {
  if (options.cameras < 0) throw std::runtime_error("--cameras must not be negative");
  if (options.cameras == 0 ? options.active != 0
                           : options.active < 0 || options.active >= options.cameras)
    throw std::runtime_error("--active " + std::to_string(options.active) + " names no camera of " +
                             std::to_string(options.cameras));
  std::error_code error;
  if (!options.overwrite && fs::exists(options.path, error))
    throw std::runtime_error(options.path + ": exists already; give --overwrite to replace it");
  check_scene_writable(options.path);
  write_scene_file(options.path, make_scene(options.cameras, options.active));
  return 0;
}

int run_scene_show(const std::string& path) {
  const SceneData data = read_scene_file(path);
  std::printf("%s: %zu %s, active camera %d\n", path.c_str(), data.cameras.size(),
              data.cameras.size() == 1 ? "camera" : "cameras", data.active_camera);
  for (std::size_t i = 0; i < data.cameras.size(); ++i) {
    const SceneCameraData& camera = data.cameras[i];
    const auto record = camera.streams.find(CAMERA_STREAM_ID);
    std::printf(
        "  %zu%s %s: %s\n", i, static_cast<int32_t>(i) == data.active_camera ? "*" : " ",
        camera.name.c_str(),
        describe_record(record == camera.streams.end() ? nullptr : &record->second).c_str());
    for (const auto& [id, bytes] : camera.streams) {
      if (id != CAMERA_STREAM_ID)
        std::printf("      stream %s: %zu bytes\n", stream_id_text(id).c_str(), bytes.size());
    }
  }
  return 0;
}

}  // namespace zeb::host
