// zebcamera.Scene and zebcamera.Camera: the host's scene in memory (host/files/scene_file.hpp's
// SceneData), cameras in order with their names and attribute streams, and the active index.
// A Camera is a view of one camera of its scene, not a copy.
#pragma once

#include <pybind11/pybind11.h>

#include <memory>

#include "host/files/scene_file.hpp"

namespace zeb::python {

namespace py = pybind11;

struct PyScene {
  std::shared_ptr<host::SceneData> data = std::make_shared<host::SceneData>();
};

void bind_scene(py::module_& module);

}  // namespace zeb::python
