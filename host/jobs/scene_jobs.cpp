#include "host/jobs/scene_jobs.hpp"

#include <stdexcept>

#include "host/jobs/camera_record.hpp"

namespace zeb::host {

void load_scene(const SceneData& data, MemoryScene& scene) {
  for (const SceneCameraData& camera : data.cameras)
    scene.add_camera(camera.name).streams = camera.streams;
  scene.active_index = data.active_camera;
}

void store_scene(MemoryScene& scene, SceneData& data) {
  auto& cameras = scene;
  data.cameras.resize(static_cast<std::size_t>(scene.size()));
  for (int32_t i = 0; i < scene.size(); ++i) {
    data.cameras[static_cast<std::size_t>(i)].name = cameras.camera(i).name;
    data.cameras[static_cast<std::size_t>(i)].streams = cameras.camera(i).streams;
  }
  data.active_camera = scene.active_index;
}

int32_t checked_camera(const SceneData& scene, const std::optional<int32_t>& camera,
                       const std::string& origin) {
  const auto count = static_cast<int32_t>(scene.cameras.size());
  const int32_t index = camera.value_or(scene.active_camera);
  if (index < 0 || index >= count)
    throw std::runtime_error(origin + ": no camera " + std::to_string(index) + " (the scene has " +
                             std::to_string(count) + (count == 1 ? " camera)" : " cameras)"));
  return index;
}

DialogScript answers_script(const OpticsAnswers& optics, const MemoryCamera& edited) {
  const StoredOptics own = stored_optics(record_bytes(edited));
  const int32_t shape = optics.shape.value_or(own.shape);
  const double f_value = optics.f_value.value_or(static_cast<double>(own.f_value));
  return confirm_with(&shape, &f_value);
}

void set_optics(HostSession& session, int32_t camera, const OpticsAnswers& optics,
                const std::string& origin) {
  if (!session.edit_camera_options(camera, answers_script(optics, session.scene().camera(camera))))
    throw std::runtime_error(origin + ": the camera options dialog stored nothing");
}

}  // namespace zeb::host
