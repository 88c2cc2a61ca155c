// _zebcamera, the compiled part of the zebcamera package: the reference host's scene, jobs and
// module session for Python. The package's __init__.py re-exports it with the exceptions of
// _errors.py.
#include <pybind11/pybind11.h>

#include "camera/camera_optics.hpp"
#include "host/jobs/optics_answers.hpp"
#include "host_binding.hpp"
#include "scene_binding.hpp"

PYBIND11_MODULE(_zebcamera, module) {
  namespace py = pybind11;
  // help() shows the signatures as Python writes them, first in each docstring, rather than
  // pybind11's C++ types.
  py::options options;
  options.disable_function_signatures();
  module.doc() = "The compiled part of zebcamera; use the zebcamera package.";
  module.attr("CAMERA_STREAM_ID") = py::int_(static_cast<uint32_t>(zeb::CAMERA_STREAM_ID));
  module.attr("SHAPES") =
      py::make_tuple(zeb::host::shape_name(0), zeb::host::shape_name(1), zeb::host::shape_name(2));
  const zeb::CameraOpticsRecord defaults;
  module.attr("DEFAULT_OPTICS") = py::make_tuple(zeb::host::shape_name(defaults.aperture_shape),
                                                 static_cast<double>(defaults.f_value));
  zeb::python::bind_scene(module);
  zeb::python::bind_host(module);
}
