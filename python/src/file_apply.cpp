// Host.apply_file: zeb-host apply for one file, through the same job (host/jobs/apply_job.hpp).
#include "file_apply.hpp"

#include <string>

#include "arguments.hpp"
#include "host/files/file_error.hpp"
#include "host/files/image_file.hpp"
#include "host/jobs/apply_job.hpp"
#include "python_host.hpp"

namespace zeb::python {
namespace {

// None gives "" (no part asked for), a str is kept as a part's name, and an index is passed on as
// its decimal text, e.g. 3 becomes "3".
std::string part_argument(py::handle value) {
  if (value.is_none() || py::isinstance<py::str>(value))
    return optional_text(value, "part").value_or("");
  const int64_t index = whole_number(value, "part");
  if (index < 0) throw py::value_error("part: " + std::to_string(index) + " is no part (from 0)");
  return std::to_string(index);
}

uint64_t memory_argument(py::handle value) {
  // None becomes 0; a size that is given must be at least 1, so 0 can only come from None.
  if (value.is_none()) return 0;
  const int64_t bytes = whole_number(value, "max_memory");
  if (bytes < 1) throw py::value_error("max_memory: " + std::to_string(bytes) + " is no size");
  return static_cast<uint64_t>(bytes);
}

// What the output's name and the options ask of the writer, checked now so that a wrong one is
// the caller's ValueError; the output's folder and what the name replaces are the job's to
// check, as files.
void check_output_options(const host::ApplyRequest& request) {
  // A FileError is caught first and dropped, so it never reaches the runtime_error clause; every
  // other runtime_error becomes a ValueError.
  try {
    host::check_writable_image_path(request.output, host::write_options(request));
  } catch (const host::FileError&) {
  } catch (const std::runtime_error& error) {
    throw py::value_error(error.what());
  }
}

}  // namespace

host::ApplyRequest apply_request(const ApplyFileArguments& given, PyScene*& scene) {
  host::ApplyRequest request;
  request.input = path_argument(given.input, "input");
  request.output = path_argument(given.output, "output");
  request.effects = effects_argument(given.effects);
  scene = nullptr;
  // A Scene object is checked against its own cameras now; a scene file is read only by the job,
  // so its camera can only be range-checked here.
  if (py::isinstance<PyScene>(given.scene)) {
    scene = &given.scene.cast<PyScene&>();
    if (!given.camera.is_none()) request.camera = camera_argument(given.camera, *scene->data);
  } else {
    request.scene_path = optional_path(given.scene, "scene").value_or("");
    if (!given.camera.is_none()) {
      const int64_t camera = whole_number(given.camera, "camera");
      if (camera < INT32_MIN || camera > INT32_MAX)
        throw py::value_error("camera: " + std::to_string(camera) + " is out of range");
      request.camera = static_cast<int32_t>(camera);
    }
  }
  request.optics = optics_arguments(given.shape, given.f_value);
  request.layer = optional_text(given.layer, "layer").value_or("");
  request.part = part_argument(given.part);
  request.data_type = optional_text(given.data_type, "data_type").value_or("");
  if (!request.data_type.empty()) {
    try {
      // Parsed only to refuse a wrong name early; the request keeps the text as given.
      host::parse_data_type(request.data_type);
    } catch (const std::runtime_error& error) {
      throw py::value_error(std::string("data_type: ") + error.what());
    }
  }
  request.compression = optional_text(given.compression, "compression").value_or("");
  request.overwrite = given.overwrite;
  request.max_memory = memory_argument(given.max_memory);
  // Runs last because write_options is given the whole request, so every field must already be
  // set.
  check_output_options(request);
  return request;
}

py::list PythonHost::apply_file(host::ApplyRequest request, PyScene* scene, py::object on_message,
                                py::object on_note) {
  host::SceneData data;
  if (scene) {
    // The job renders with a copy, so the caller's Scene is not touched while the job runs.
    data = *scene->data;
    request.scene = &data;
  }
  run(std::move(on_message), std::move(on_note), [&] { host::apply_file(*jobs_, request); });
  // The copy is stored back only after run has returned, and only when an optics answer was given,
  // which is the only case in which the module writes its record.
  if (scene && request.optics.any()) *scene->data = std::move(data);
  return messages();
}

}  // namespace zeb::python
