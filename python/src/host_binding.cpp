// zebcamera.Host, zebcamera.CameraDialog and zebcamera.DialogItem: what Python sees of
// python_host.hpp, with the documentation help() shows.
#include "host_binding.hpp"

#include <pybind11/stl.h>

#include "file_apply.hpp"
#include "python_host.hpp"

namespace zeb::python {
namespace {

// Handed to py::class_ as Host's docstring; it is a raw string, so its line breaks and quotes
// reach help() as written. Its promises about threads, errors and unchanged state are kept by
// PythonHost and errors.cpp, so a change there must keep this text true.
constexpr const char* HOST_DOC =
    R"(The reference host for Python: zeb_camera.x64.so loaded once, driven as zeb-host drives it.

Host(module=None, lang=None)
    module: the module's path; None finds it as zeb-host does: beside the package first, then
        in PREFIX/lib/zeb-camera/ of the installation. A name without a slash is a file in the
        current folder.
    lang: "en" or "ja", the language of the module's names, dialog labels and title; None
        follows LC_ALL, then LC_MESSAGES, then LANG ("ja..." gives Japanese), as zeb-host does.

Loads the module at once and keeps it loaded for as long as the Host lives. A module that
cannot be loaded raises OSError (FileNotFoundError when there is no such file) naming the file
and the reason.

Every call answers what zeb-host would do and print: the same C++ code runs below both. The
module works with the GIL released, so other Python threads (a GUI) keep running; callbacks
(on_message, on_note) are called on the Host's thread, with the GIL, as the module shows each
line.

Threads: the module's objects count their references without locks, so a Host takes calls only
from the thread that made it; a call from another thread raises RuntimeError, and so does a
call from one of its own callbacks while it works. A program with several threads makes the
Host on the one thread that will call it.

Errors: EffectError for a pass the module stopped with an "[error] " line; an OSError subclass
(FileNotFoundError, PermissionError, IsADirectoryError, ...; see FileError) for a file that
cannot be read, written, replaced or locked; TypeError and ValueError naming the argument for
bad arguments; RuntimeError for the host's other refusals (a damaged image, an image without
the layer asked for), with zeb-host's wording. Nothing is changed by a call that raises: no
file half written, no scene changed, out= left as it was.)";

// Docstring of Host.apply. Its first line spells the Python signature by hand, so it must follow
// the py::arg names, the defaults and the keyword-only marker given with it.
constexpr const char* APPLY_DOC =
    R"(apply(pixels, effects=("bloom", "tonemap"), scene=None, camera=None, *, shape=None, f_value=None, out=None, on_message=None) -> numpy.ndarray

Runs effect passes on an image in memory; answers the result.

pixels: a numpy float32 array of shape (height, width, 4) or (height, width, 3), C-contiguous,
    row 0 the top row: R, G, B (and A) of each pixel, linear light, premultiplied colour (as a
    renderer makes it and an EXR holds it). Nothing is converted: another dtype raises
    TypeError, another shape or a non-contiguous array ValueError.
effects: "bloom", "tonemap" or a sequence of them (any case), run in the order given.
scene, camera: the Scene and the index of the camera that renders (default: the scene's active
    one). The bloom takes the camera's record: its aperture shape and F-value; a camera without
    one, or no scene, renders with a circular aperture at F/16.
shape, f_value: answers to the module's camera options dialog on that camera before the passes,
    as zeb-host apply --shape/--f-value; an answer not given keeps the camera's own value. The
    module writes the record into the scene (when one is given).
out: an array of the same shape and dtype to write the result into, and answer; may be pixels
    itself (in place). Left as it was when the call raises.
on_message(line): called with each of the module's lines as it shows it.

The pixels reach the module through the host's image objects exactly as a file's do in
zeb-host apply: the result is bit for bit what zeb-host apply writes for the same pixels in a
float EXR. With 3 channels the module sees alpha 1, and the result has none, as for an EXR
without alpha. The module's lines of the call are in Host.messages afterwards.

Raises EffectError when the module stops a pass with an "[error] " line (a record with an
invalid shape or an F-value of 0 or less).)";

// Docstring of Host.apply_file. Each argument names the zeb-host apply option it stands for;
// apply_request is where those arguments are actually checked.
constexpr const char* APPLY_FILE_DOC =
    R"(apply_file(input, output, effects=("bloom", "tonemap"), scene=None, camera=None, *, shape=None, f_value=None, layer=None, part=None, data_type=None, compression=None, overwrite=False, max_memory=None, on_message=None, on_note=None) -> list[str]

zeb-host apply for one image file: reads input, runs the effects and writes output.

The same C++ code as zeb-host apply INPUT -o OUTPUT, with its promises about files: the input's
layers, parts, windows and alpha handled as zeb-host handles them (every other channel and part
written back bit for bit where the format holds it), the output written whole or not at all
through a temporary beside it, links and modes kept. Answers the module's lines.

input, output: file names (str, bytes or os.PathLike). An output that is the input needs
    overwrite=True (--overwrite).
effects: as in apply (--effect).
scene: a Scene in memory (nothing is locked or saved; the record that shape/f_value answer is
    written into it once the output is in place), or the path of a scene file (read; with
    shape or f_value saved together with the output, under the scene's lock, both or neither),
    or None: one camera without settings.
camera: the camera that renders (--camera), default the scene's active one.
shape, f_value: as in apply (--shape, --f-value).
layer: the layer whose R, G, B (A) the effects see (--layer), e.g. "ViewLayer.Combined".
part: the EXR part or TIFF page, by index from 0 or by name (--part).
data_type: "uint8", "uint16", "half" or "float" for every channel of the output (-d).
compression: the output's compression, e.g. "zip", "piz", "dwaa:45" (--compression).
max_memory: the bytes the file and its processing may take (--max-memory); None: the machine's.
on_message(line): the module's lines as it shows them; on_note(text): zeb-host's notes, such as
    "wrote FILE" and the part and layer taken.

Raises FileNotFoundError, PermissionError, IsADirectoryError, ... (FileError) naming the file,
EffectError, ValueError for options the output or the input cannot take, RuntimeError for a
damaged input or other refusals; the output (and the scene) are then as they were.)";

// Both classes are read-only views: no constructor and no setters are bound, so Python can neither
// make nor change them and receives them only from what C++ returns.
void bind_dialog(py::module_& module) {
  // Without py::init, calling zebcamera.DialogItem() from Python raises TypeError.
  py::class_<DialogItemData>(module, "DialogItem",
                             "One item of the module's camera options dialog, as the module "
                             "built and filled it.")
      .def_property_readonly(
          "kind", [](const DialogItemData& item) { return item.kind; },
          "The host's item kind: 2 a choice, 8 a number.")
      .def_property_readonly(
          "label", [](const DialogItemData& item) { return item.label; },
          "The whole label from the module's string table, in the Host's language.")
      .def_property_readonly(
          "caption", [](const DialogItemData& item) { return item.caption; },
          "The label up to its first \"/\", blanks kept (English: \"Aperture shape \", "
          "\"F-value \").")
      .def_property_readonly(
          "choices", [](const DialogItemData& item) { return item.choices; },
          "A choice's entries, the label's \"/\"-separated tail (index = value); [] for a "
          "number.")
      .def_property_readonly(
          "value",
          [](const DialogItemData& item) -> py::object {
            // The item holds both values, and kind selects the one that counts: a kind 8 item
            // answers from float_value, e.g. 16.0, not from int_value.
            if (item.kind == 8) return py::float_(item.float_value);
            // Every other kind, the choice (2) included, answers int_value as a Python int.
            return py::int_(item.int_value);
          },
          "What the module loaded into the item: the chosen index (int) or the number (float). "
          "The module fills its dialog from the scene's active camera, whichever camera it "
          "edits.")
      .def("__repr__", [](const DialogItemData& item) {
        // py::repr quotes and escapes the label the way Python does, e.g. kind 2 with label ab
        // gives <zebcamera.DialogItem kind 2 'ab'>.
        return "<zebcamera.DialogItem kind " + std::to_string(item.kind) + " " +
               py::repr(py::str(item.label)).cast<std::string>() + ">";
      });
  // On each read, items builds a new list of DialogItem copies through pybind11/stl.h and the
  // class registered just above, so changing that list does not reach the dialog.
  py::class_<CameraDialogData>(module, "CameraDialog",
                               "The module's camera options dialog as it built it: read by "
                               "Host.camera_dialog, which cancels it.")
      .def_property_readonly(
          "title", [](const CameraDialogData& dialog) { return dialog.title; },
          "The dialog's title from the module's string table.")
      .def_property_readonly(
          "items", [](const CameraDialogData& dialog) { return dialog.items; },
          "The DialogItems in the order the module appended them: the aperture shape, then the "
          "F-value.")
      .def_property_readonly(
          "lines", [](const CameraDialogData& dialog) { return dialog.lines; },
          "The module's lines while the dialog was read (its begin and end banners).");
}

// Every scene call takes the Scene as PyScene&, so pybind11 refuses any other object with its own
// TypeError before PythonHost is reached.
void bind_scene_calls(py::class_<PythonHost>& host) {
  // Bound straight to the member function; only camera has a default (None), and there is no
  // on_message because the module's lines come back inside the CameraDialog.
  host.def("camera_dialog", &PythonHost::camera_dialog, py::arg("scene"),
           py::arg("camera") = py::none(),
           R"(camera_dialog(scene, camera=None) -> CameraDialog

Reads the module's camera options dialog without changing anything.

Runs the dialog on scene.cameras[camera] (default: the active camera) and cancels it once the
module has built and filled it: answers a CameraDialog with its title, its items (labels and
choices in the Host's language, and the values the module loaded) and the module's lines. A GUI
shows it and passes the user's answers to camera_options.)");
  // The lambda takes every value as a py::object and moves on_message into the member; the
  // arguments after py::kw_only can be given only by keyword, e.g. cancel=True.
  host.def(
      "camera_options",
      [](PythonHost& self, PyScene& scene, py::object camera, py::object shape, py::object f_value,
         bool cancel, py::object on_message) {
        // The Scene reaches the member as the caller's own object, not a copy, because pybind11
        // binds the reference to the instance it holds.
        return self.camera_options(scene, camera, shape, f_value, cancel, std::move(on_message));
      },
      py::arg("scene"), py::arg("camera") = py::none(), py::arg("shape") = py::none(),
      py::arg("f_value") = py::none(), py::kw_only(), py::arg("cancel") = false,
      py::arg("on_message") = py::none(),
      R"(camera_options(scene, camera=None, shape=None, f_value=None, *, cancel=False, on_message=None) -> list[str]

Answers the module's camera options dialog, as zeb-host camera-options does.

The module's dialog runs on scene.cameras[camera] (default: the active camera) and is confirmed
with shape (a name of SHAPES in any case, or 0..2) and f_value; an item not given is answered
with the edited camera's own stored value (circle and 16 when it holds none). The module then
writes its record into that camera's streams. cancel=True cancels the dialog instead (no shape,
no f_value): nothing changes. Answers the module's lines.)");
  // Only scene may be passed by position; on_message must be named.
  host.def(
      "delete_attributes",
      [](PythonHost& self, PyScene& scene, py::object on_message) {
        return self.delete_attributes(scene, std::move(on_message));
      },
      py::arg("scene"), py::kw_only(), py::arg("on_message") = py::none(),
      "delete_attributes(scene, *, on_message=None) -> list[str]\n\n"
      "Runs the module's delete command on scene: every camera loses the module's record "
      "(other streams stay). Answers the module's lines.");
}

// The image calls; in both of them the keyword-only arguments start after camera.
void bind_image_calls(py::class_<PythonHost>& host) {
  // Every argument arrives as a py::object and PythonHost::apply does the checking, so pybind11
  // raises no type error of its own for them. The default effects tuple is built once, when the
  // method is bound, and is shared by every call that omits effects; a tuple cannot be changed, so
  // calls do not affect one another.
  host.def(
      "apply",
      [](PythonHost& self, py::object pixels, py::object effects, py::object scene,
         py::object camera, py::object shape, py::object f_value, py::object out,
         py::object on_message) {
        // pixels and out are handed on as they are; their shape, dtype and layout are for
        // PythonHost::apply to judge.
        return self.apply(pixels, effects, scene, camera, shape, f_value, out,
                          std::move(on_message));
      },
      py::arg("pixels"), py::arg("effects") = py::make_tuple("bloom", "tonemap"),
      py::arg("scene") = py::none(), py::arg("camera") = py::none(), py::kw_only(),
      py::arg("shape") = py::none(), py::arg("f_value") = py::none(), py::arg("out") = py::none(),
      py::arg("on_message") = py::none(), APPLY_DOC);
  // Unlike apply, every argument of apply_file is checked in the lambda through apply_request
  // before PythonHost is called, so a bad argument raises before any file is touched or any
  // callback is called. overwrite is the only argument that pybind11 converts itself, as a bool.
  host.def(
      "apply_file",
      [](PythonHost& self, py::object input, py::object output, py::object effects,
         py::object scene, py::object camera, py::object shape, py::object f_value,
         py::object layer, py::object part, py::object data_type, py::object compression,
         bool overwrite, py::object max_memory, py::object on_message, py::object on_note) {
        // Set by apply_request: it points to the Scene when scene= is one, and stays null
        // otherwise.
        PyScene* in_memory = nullptr;
        // The braces fill ApplyFileArguments in the order of its members; the handles borrow the
        // lambda's parameters, which live until the lambda returns.
        const host::ApplyRequest request =
            apply_request({input, output, effects, scene, camera, shape, f_value, layer, part,
                           data_type, compression, overwrite, max_memory},
                          in_memory);
        // apply_file takes the request by value, so this const one is copied; in_memory decides
        // whether the job renders with a copy of the Scene.
        return self.apply_file(request, in_memory, std::move(on_message), std::move(on_note));
      },
      py::arg("input"), py::arg("output"), py::arg("effects") = py::make_tuple("bloom", "tonemap"),
      py::arg("scene") = py::none(), py::arg("camera") = py::none(), py::kw_only(),
      py::arg("shape") = py::none(), py::arg("f_value") = py::none(), py::arg("layer") = py::none(),
      py::arg("part") = py::none(), py::arg("data_type") = py::none(),
      py::arg("compression") = py::none(), py::arg("overwrite") = false,
      py::arg("max_memory") = py::none(), py::arg("on_message") = py::none(),
      py::arg("on_note") = py::none(), APPLY_FILE_DOC);
}

}  // namespace

// The dialog classes are registered before Host, so pybind11 already knows them before any Host
// method can return one.
void bind_host(py::module_& module) {
  bind_dialog(module);
  // HOST_DOC becomes the class's __doc__, which help(zebcamera.Host) shows.
  py::class_<PythonHost> host(module, "Host", HOST_DOC);
  // A factory through py::init: the Host is made by make_unique, and the returned unique_ptr
  // becomes pybind11's holder, which deletes the Host when the Python object goes.
  host.def(py::init([](py::object module_path, py::object lang) {
             // module_path and lang stay py::object, so PythonHost resolves None and checks their
             // types itself.
             return std::make_unique<PythonHost>(module_path, lang);
           }),
           py::arg("module") = py::none(), py::arg("lang") = py::none(),
           "Host(module=None, lang=None)\n\nLoads the module; see help(zebcamera.Host).")
      .def_property_readonly("module_path", &PythonHost::module_path,
                             "The path of the module this Host loaded.")
      .def_property_readonly("lang", &PythonHost::language,
                             "The language of the module's texts: \"en\" or \"ja\".")
      .def_property_readonly("messages", &PythonHost::messages,
                             "The module's lines of the last call, in the order shown.")
      .def("info", &PythonHost::info,
           R"(info() -> dict

What zeb-host info shows, as data.

{"module": path, "version": {"major", "minor", "micro", "build", "sdk_build", "host_build"},
 "resident": bool, "version_block": {key: value} or None (when the module's resources hold
 none), "interfaces": [{"kind": "attribute" | "effector" | "plugin", "index": int,
 "uuid": str, "name": str in the Host's language}, ...] in the order the application lists
 them.)");
  // The scene calls and then the image calls are added to the same class object; each helper only
  // adds methods to it.
  bind_scene_calls(host);
  bind_image_calls(host);
}

}  // namespace zeb::python
