// Host.apply: the effects on a numpy array, through the host's image as on a file's pixels.
#include <cstdint>
#include <string>
#include <vector>

#include "arguments.hpp"
#include "host/jobs/apply_job.hpp"
#include "host/jobs/effects_step.hpp"
#include "host/jobs/scene_jobs.hpp"
#include "python_host.hpp"

namespace zeb::python {
namespace {

// How apply's refusals name the image: "pixels: not written: ...".
constexpr const char* PIXELS_LABEL = "pixels";

struct Pixels {
  py::array array;
  int32_t width = 0;
  int32_t height = 0;
  int channels = 0;
};

std::string shape_text(const py::array& array) {
  std::string text = "(";
  for (py::ssize_t i = 0; i < array.ndim(); ++i)
    text += (i ? ", " : "") + std::to_string(array.shape(i));
  return text + (array.ndim() == 1 ? ",)" : ")");
}

// A float32 array of (height, width, 4) or (height, width, 3), rows from the top, C-contiguous,
// as the host's image is laid out: nothing is converted, so nothing is copied unasked.
Pixels checked_pixels(py::handle value, const char* name) {
  if (!py::isinstance<py::array>(value))
    throw py::type_error(std::string(name) + ": a numpy array of float32 is needed, not " +
                         std::string(py::str(py::type::handle_of(value).attr("__name__"))));
  Pixels pixels{py::reinterpret_borrow<py::array>(value)};
  const py::array& array = pixels.array;
  if (!array.dtype().is(py::dtype::of<float>()))
    throw py::type_error(std::string(name) + ": float32 pixels are needed, not " +
                         std::string(py::str(array.dtype())) +
                         " (numpy.asarray(pixels, dtype=numpy.float32) converts them)");
  if (array.ndim() != 3 || (array.shape(2) != 3 && array.shape(2) != 4))
    throw py::value_error(std::string(name) + ": the shape " + shape_text(array) +
                          " is not (height, width, 4) or (height, width, 3)");
  if (array.shape(0) < 1 || array.shape(1) < 1 || array.shape(0) > INT32_MAX ||
      array.shape(1) > INT32_MAX)
    throw py::value_error(std::string(name) + ": the shape " + shape_text(array) +
                          " holds no image the host can take");
  const int flags = array.flags();
  if (!(flags & py::array::c_style))
    throw py::value_error(std::string(name) +
                          ": the array is not C-contiguous (numpy.ascontiguousarray makes a copy "
                          "that is)");
  if (!(flags & py::detail::npy_api::NPY_ARRAY_ALIGNED_))
    throw py::value_error(std::string(name) + ": the array's floats are not aligned");
  pixels.height = static_cast<int32_t>(array.shape(0));
  pixels.width = static_cast<int32_t>(array.shape(1));
  pixels.channels = static_cast<int>(array.shape(2));
  return pixels;
}

// out, checked against the pixels.
py::array out_array(py::handle out, const Pixels& pixels) {
  const Pixels result = checked_pixels(out, "out");
  if (result.width != pixels.width || result.height != pixels.height ||
      result.channels != pixels.channels)
    throw py::value_error("out: the shape " + shape_text(result.array) + " is not the pixels' " +
                          shape_text(pixels.array));
  if (!result.array.writeable()) throw py::value_error("out: the array is read-only");
  return result.array;
}

// The pixels the host answered, as an array of their own: their memory goes with the array.
py::array array_of(std::vector<float>&& result, const Pixels& pixels) {
  auto* owned = new std::vector<float>(std::move(result));
  const py::capsule owner(owned, [](void* held) { delete static_cast<std::vector<float>*>(held); });
  const std::vector<py::ssize_t> shape{pixels.height, pixels.width, pixels.channels};
  return py::array_t<float>(shape, owned->data(), owner);
}

}  // namespace

py::object PythonHost::apply(py::handle pixels_value, py::handle effects_value,
                             py::handle scene_value, py::handle camera_value, py::handle shape,
                             py::handle f_value, py::handle out, py::object on_message) {
  const Pixels pixels = checked_pixels(pixels_value, "pixels");
  const std::vector<std::string> effects = effects_argument(effects_value);
  const host::OpticsAnswers optics = optics_arguments(shape, f_value);
  if (!scene_value.is_none() && !py::isinstance<PyScene>(scene_value))
    throw py::type_error("scene: a zebcamera.Scene is needed");
  PyScene* scene = scene_value.is_none() ? nullptr : &scene_value.cast<PyScene&>();
  host::SceneData data = scene ? *scene->data : host::make_scene(1, 0);
  const std::string origin = scene ? "the scene" : "the default scene";
  const int32_t camera = camera_argument(camera_value, data);
  // (A default py::array is an empty array, not none: the result is kept as an object.)
  py::object result = out.is_none() ? py::object() : out_array(out, pixels);

  // Without out=, the result is the host image's own memory, taken out of it: no fresh memory
  // to fill, and no copy beside the host's.
  const auto* source = static_cast<const float*>(pixels.array.data());
  float* target = result ? static_cast<float*>(py::array(result).mutable_data()) : nullptr;
  std::vector<float> answered;
  run(std::move(on_message), py::none(), [&] {
    const std::vector<std::string> chain =
        host::prepare_render(*jobs_, data, camera, optics, effects, origin);
    host::HostSession& session = jobs_->session();
    if (target)
      host::apply_to_pixels(session, chain, source, target, pixels.width, pixels.height,
                            pixels.channels, PIXELS_LABEL);
    else
      answered = host::apply_to_new_pixels(session, chain, source, pixels.width, pixels.height,
                                           pixels.channels, PIXELS_LABEL);
    if (optics.any()) host::store_rendered_scene(session.scene(), data);
  });
  if (scene && optics.any()) *scene->data = std::move(data);
  if (!target) result = array_of(std::move(answered), pixels);
  return result;
}

}  // namespace zeb::python
