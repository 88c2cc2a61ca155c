// The work on a scene below the command line: the session's in-memory scene loaded from and
// stored into scene data, the camera a job works on, and the camera options dialog answered.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "host/app/host_session.hpp"
#include "host/files/scene_file.hpp"
#include "host/jobs/optics_answers.hpp"

namespace zeb::host {

void load_scene(const SceneData& data, MemoryScene& scene);
void store_scene(MemoryScene& scene, SceneData& data);

int32_t checked_camera(const SceneData& scene, const std::optional<int32_t>& camera,
                       const std::string& origin);

// The dialog opens with the active camera's values. A person who names one value means to
// change that one, so the other item is answered with the edited camera's own stored value.
DialogScript answers_script(const OpticsAnswers& optics, const MemoryCamera& edited);

void set_optics(HostSession& session, int32_t camera, const OpticsAnswers& optics,
                const std::string& origin);

}  // namespace zeb::host
