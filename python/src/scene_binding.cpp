/*
 * Exposes the host's in-memory scene to Python as Scene and Camera. A Scene holds a shared
 * SceneData, and each Camera keeps that same shared pointer plus an index. Cameras are therefore
 * live views that keep their scene alive and read and write straight through to it. Construction
 * and the active setter check the camera count or names, then the active index, against the rule
 * the scene file's reader uses. load and save release the GIL around the file work and turn host
 * failures into Python errors. save routes the host's notes to on_note through a CallbackReport.
 */
#include "scene_binding.hpp"

#include <pybind11/stl.h>

#include <string>
#include <utility>
#include <vector>

#include "arguments.hpp"
#include "callback_report.hpp"
#include "errors.hpp"
#include "host/jobs/camera_record.hpp"
#include "host/jobs/optics_answers.hpp"
#include "host/jobs/scene_jobs.hpp"

namespace zeb::python {
namespace {

using host::SceneCameraData;
using host::SceneData;

// 1 << 20 is 1048576; the bound is checked before the count is narrowed to int32_t.
constexpr int64_t MAX_CAMERAS = 1 << 20;

// The index is checked on every access, because the scene's cameras can be replaced (a Host call
// writes its changed copy back) after the view was made.
class PyCamera {
 public:
  PyCamera(std::shared_ptr<SceneData> scene, std::size_t index)
      : scene_(std::move(scene)), index_(index) {}

  SceneCameraData& camera() const {
    // A view whose index is past the end raises IndexError rather than reading outside the list.
    if (index_ >= scene_->cameras.size())
      throw py::index_error("the camera " + std::to_string(index_) + " is no longer in its scene");
    return scene_->cameras[index_];
  }
  std::size_t index() const { return index_; }

 private:
  std::shared_ptr<SceneData> scene_;
  std::size_t index_;
};

// Checked as the scene file's reader checks it: an index of a camera, 0 in a scene without any.
void check_active(const SceneData& scene, int64_t active, const char* name) {
  const auto count = static_cast<int64_t>(scene.cameras.size());
  // With no cameras only 0 passes; otherwise 0 <= active < count, so for 3 cameras an active of 3
  // is refused with "(the scene has 3 cameras)".
  if (count == 0 ? active != 0 : active < 0 || active >= count)
    throw py::value_error(std::string(name) + ": no camera " + std::to_string(active) +
                          " (the scene has " + std::to_string(count) +
                          (count == 1 ? " camera)" : " cameras)"));
}

std::shared_ptr<SceneData> new_scene(py::handle cameras, py::handle active) {
  auto scene = std::make_shared<SceneData>();
  // str and bytes are iterable, so they are refused first; otherwise "ab" would make cameras named
  // "a" and "b".
  if (py::isinstance<py::str>(cameras) || py::isinstance<py::bytes>(cameras)) {
    throw py::type_error("cameras: a count or a list of names is needed, not a single name");
  } else if (PyIndex_Check(cameras.ptr()) && !PyBool_Check(cameras.ptr())) {
    const int64_t count = whole_number(cameras, "cameras");
    if (count < 0 || count > MAX_CAMERAS)
      throw py::value_error("cameras: " + std::to_string(count) + " is not a count of cameras");
    *scene = host::make_scene(static_cast<int32_t>(count), 0);
  } else if (py::isinstance<py::iterable>(cameras)) {
    for (py::handle name : cameras) {
      if (!py::isinstance<py::str>(name))
        throw py::type_error("cameras: the names of cameras are str");
      // Each name makes a camera with no streams and an empty ordered JSON object as its third
      // member.
      scene->cameras.push_back({name.cast<std::string>(), {}, nlohmann::ordered_json::object()});
    }
  } else {
    throw py::type_error("cameras: a count or a list of names is needed");
  }
  // active is checked only after the cameras exist, so its range follows the new count; an empty
  // list allows only 0.
  const int64_t index = whole_number(active, "active");
  check_active(*scene, index, "active");
  scene->active_camera = static_cast<int32_t>(index);
  return scene;
}

py::dict streams_of(const SceneCameraData& camera) {
  py::dict streams;
  // Ids are kept as int32 but shown as unsigned, so a stored -1 reads as 4294967295.
  for (const auto& [id, bytes] : camera.streams)
    streams[py::int_(static_cast<uint32_t>(id))] =
        py::bytes(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  return streams;
}

std::map<int32_t, std::vector<uint8_t>> streams_from(py::handle value) {
  if (!py::isinstance<py::dict>(value))
    throw py::type_error("streams: a dict {stream id: bytes} is needed, not " +
                         std::string(py::str(py::type::handle_of(value).attr("__name__"))));
  std::map<int32_t, std::vector<uint8_t>> streams;
  // The whole map is built before the setter assigns it, so one bad entry leaves the camera's
  // streams as they were.
  for (const auto& [key, bytes] : value.cast<py::dict>()) {
    const int64_t id = whole_number(key, "streams");
    // Any id from 0 to 0xFFFFFFFF is taken; the cast through uint32_t stores 0xFFFFFFFF as -1,
    // which streams_of turns back into the same number.
    if (id < 0 || id > 0xFFFFFFFFLL)
      throw py::value_error("streams: the stream id " + std::to_string(id) +
                            " is not an unsigned 32-bit number");
    // Any buffer-protocol object (bytes, bytearray, memoryview) is accepted.
    if (!PyObject_CheckBuffer(bytes.ptr()) || py::isinstance<py::str>(bytes))
      throw py::type_error("streams: the stream " + std::to_string(id) + " is not bytes");
    // PyBytes_FromObject answers null with a Python error set, which error_already_set carries
    // out.
    const auto copied = py::reinterpret_steal<py::bytes>(PyBytes_FromObject(bytes.ptr()));
    if (!copied) throw py::error_already_set();
    const std::string data = copied;
    streams[static_cast<int32_t>(static_cast<uint32_t>(id))] =
        std::vector<uint8_t>(data.begin(), data.end());
  }
  return streams;
}

// (shape name, F-value) as the module reads the record, None when there is none.
py::object optics_of(const SceneCameraData& camera) {
  // A camera without the record stream reads as None.
  const std::vector<uint8_t>* bytes = host::record_bytes(camera.streams);
  if (!bytes) return py::none();
  const CameraOpticsRecord record = host::stored_optics(bytes);
  // shape_name gives null for a value it does not know, which becomes "invalid shape N".
  const char* shape = host::shape_name(record.aperture_shape);
  return py::make_tuple(
      shape ? std::string(shape) : "invalid shape " + std::to_string(record.aperture_shape),
      static_cast<double>(record.f_value));
}

std::string scene_repr(const SceneData& scene) {
  const std::size_t count = scene.cameras.size();
  return "<zebcamera.Scene: " + std::to_string(count) + (count == 1 ? " camera" : " cameras") +
         ", active " + std::to_string(scene.active_camera) + ">";
}

PyScene load_scene(py::handle path_value) {
  const std::string path = path_argument(path_value, "path");
  PyScene scene;
  try {
    // The file is read without the GIL; any failure becomes a Python error with no report lines.
    const py::gil_scoped_release unlocked;
    *scene.data = host::read_scene_file(path);
  } catch (...) {
    raise(python_error({}));
  }
  return scene;
}

void save_scene(const PyScene& scene, py::handle path_value, py::object on_note) {
  const std::string path = path_argument(path_value, "path");
  // A copy, so Python code running while the GIL is released cannot change the data being written.
  const SceneData data = *scene.data;
  CallbackReport report;
  report.start(py::none(), std::move(on_note));
  try {
    const py::gil_scoped_release unlocked;
    host::save_scene_file(report, path, data);
  } catch (...) {
    // The report is stopped before raising, and the callback's own exception goes to raise
    // alongside the host's error.
    report.stop();
    raise(python_error({}), report.take_callback_error());
  }
  report.stop();
  // Even when the save succeeds, an exception raised inside on_note is re-raised here.
  if (std::optional<py::error_already_set> error = report.take_callback_error()) throw *error;
}

void bind_camera(py::module_& module) {
  py::class_<PyCamera>(module, "Camera", R"(One camera of a Scene, seen in place.

A Camera is a view of its scene, not a copy: what is set on it is set on the scene, and what the
module writes into the scene shows in it. Get cameras from Scene.cameras or Scene.add_camera.)")
      .def_property(
          "name", [](const PyCamera& self) { return text(self.camera().name); },
          [](const PyCamera& self, const std::string& name) { self.camera().name = name; },
          "The camera's name (str).")
      .def_property_readonly("index", &PyCamera::index, "The camera's index in its scene, from 0.")
      .def_property(
          "streams", [](const PyCamera& self) { return streams_of(self.camera()); },
          [](const PyCamera& self, py::handle value) {
            // Assigning replaces every stream; streams missing from the dict are dropped.
            self.camera().streams = streams_from(value);
          },
          R"(The camera's attribute streams: {stream id: bytes}.

Stream ids are unsigned 32-bit numbers (the module's camera record is CAMERA_STREAM_ID,
0x9F55EACD); the bytes are in the host's encoding, as the module wrote them: each int32 as 4
little-endian bytes, each float32 as its IEEE-754 bits in 4 little-endian bytes. Reading gives a
copy; assigning a dict replaces every stream of the camera.)")
      .def_property_readonly(
          "optics", [](const PyCamera& self) { return optics_of(self.camera()); },
          R"(The camera record as the module reads it: (shape, F-value), or None without one.

shape is a name of SHAPES ("circle", "hexagon", "heptagon"), or "invalid shape N" for a value
the bloom refuses; the F-value is the stored float32 as a float (5.6 reads 5.599999904632568).
A record too short for a value leaves that value at its default, circle and 16, as the module
reads it.)")
      .def("__repr__", [](const PyCamera& self) {
        // py::repr quotes the name as Python would, so any quotes or control characters inside it
        // stay readable.
        return "<zebcamera.Camera " + std::to_string(self.index()) + ": " +
               py::repr(text(self.camera().name)).cast<std::string>() + ">";
      });
}

}  // namespace

void bind_scene(py::module_& module) {
  bind_camera(module);
  py::class_<PyScene>(module, "Scene", R"(The host's scene in memory: cameras in order, each with
its name and attribute streams, and which camera is active.

Scene(cameras=1, active=0)
    cameras: how many cameras ("camera 1", "camera 2", ...), or a list of their names; an empty
    list makes a scene without cameras. active: the active camera's index (0 without cameras).

The same scene zeb-host keeps in its JSON scene files: Scene.load reads one, save writes one.
A Host's calls read the scene and write what the module changed back into it.)")
      .def(py::init([](py::handle cameras, py::handle active) {
             // The Scene takes ownership of the shared data that its Camera views will point to.
             return PyScene{new_scene(cameras, active)};
           }),
           py::arg("cameras") = 1, py::arg("active") = 0,
           "Scene(cameras=1, active=0)\n\nA scene of that many cameras, or of cameras with these "
           "names; see help(zebcamera.Scene).")
      .def_static("load", &load_scene, py::arg("path"),
                  R"(Scene.load(path) -> Scene

Reads a zeb-host scene file (JSON) into a new Scene.

Members the file holds that this version does not know are kept and saved again. Raises an
OSError subclass for a file that cannot be read (FileNotFoundError, PermissionError, ...) and
ValueError for one that is no scene or of a newer format version.)")
      .def("save", &save_scene, py::arg("path"), py::kw_only(), py::arg("on_note") = py::none(),
           R"(save(path, *, on_note=None)

Writes the scene to a zeb-host scene file, as zeb-host's scene edits do.

The file is locked (PATH.lock) while it is written, waiting up to 5 seconds for another edit's
lock (on_note(text) hears that it waits), and written whole or not at all: on any failure the
old file is left as it was. Raises an OSError subclass naming the file, or the lock file, and
the reason.)")
      .def_property_readonly(
          "cameras",
          [](const PyScene& self) {
            // New views are made on each read, each sharing the scene's data.
            py::list cameras;
            for (std::size_t i = 0; i < self.data->cameras.size(); ++i)
              cameras.append(PyCamera(self.data, i));
            return cameras;
          },
          "The cameras in order, as Camera views (a new list each time).")
      .def(
          "add_camera",
          [](PyScene& self, py::handle name) {
            // Taken before push_back, this is the new camera's index; with 2 cameras the default
            // name is "camera 3".
            const std::size_t index = self.data->cameras.size();
            self.data->cameras.push_back(
                {optional_text(name, "name").value_or("camera " + std::to_string(index + 1)),
                 {},
                 nlohmann::ordered_json::object()});
            return PyCamera(self.data, index);
          },
          py::arg("name") = py::none(),
          "add_camera(name=None) -> Camera\n\nAdds a camera without streams after the others "
          "(named \"camera N\" without a name); answers it.")
      .def_property(
          "active", [](const PyScene& self) { return self.data->active_camera; },
          [](PyScene& self, py::handle value) {
            // The same check as the constructor, so an invalid index leaves active_camera
            // unchanged.
            const int64_t index = whole_number(value, "active");
            check_active(*self.data, index, "active");
            self.data->active_camera = static_cast<int32_t>(index);
          },
          "The active camera's index: the camera the bloom renders with and the module's dialog "
          "opens with (ValueError for no camera of the scene).")
      .def("__len__", [](const PyScene& self) { return self.data->cameras.size(); })
      .def("__repr__", [](const PyScene& self) { return scene_repr(*self.data); });
}

}  // namespace zeb::python
