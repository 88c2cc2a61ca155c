// Host.apply_file's arguments, as Python gives them, made into the request of zeb-host apply.
#pragma once

#include <pybind11/pybind11.h>

#include "host/jobs/apply_request.hpp"
#include "scene_binding.hpp"

namespace zeb::python {

namespace py = pybind11;

struct ApplyFileArguments {
  py::handle input, output, effects, scene, camera, shape, f_value, layer, part, data_type,
      compression;
  bool overwrite = false;
  py::handle max_memory;
};

// The request, every argument checked (TypeError, ValueError naming it). scene: the Scene given
// as scene=, whose copy the request is to render with; null for a scene file or none.
host::ApplyRequest apply_request(const ApplyFileArguments& given, PyScene*& scene);

}  // namespace zeb::python
