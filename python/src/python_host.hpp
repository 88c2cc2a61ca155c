// zebcamera.Host: the reference host's job session (host/jobs/job_session.hpp) for Python. It
// loads the module once and keeps it; every call runs one job of host/jobs with the GIL released,
// on the thread that made the Host, and answers the module's lines.
//
// Threads: the module's objects count their references without locks and the host's objects are
// not shared between threads, so every call must come from the thread that loaded the module; a
// call from any other thread is refused before it touches anything. A call made from one of the
// Host's own callbacks while it works (on_message) is refused too: the module is in the middle of
// its pass.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "callback_report.hpp"
#include "errors.hpp"
#include "host/jobs/apply_request.hpp"
#include "host/jobs/job_session.hpp"
#include "scene_binding.hpp"

namespace zeb::python {

namespace py = pybind11;

// One item of the module's camera options dialog as the module built and filled it.
struct DialogItemData {
  int32_t kind = 0;                  // 2: choice, 8: number
  std::string label;                 // the whole label text
  std::string caption;               // the label up to its first "/", blanks kept
  std::vector<std::string> choices;  // kind 2: the "/"-separated tail of the label
  int32_t int_value = 0;             // kind 2
  double float_value = 0.0;          // kind 8
};

struct CameraDialogData {
  std::string title;
  std::vector<DialogItemData> items;
  std::vector<std::string> lines;
};

class PythonHost {
 public:
  // module: None (beside the package, then the installation) or a path; lang: see
  // language_argument. Loads the module at once: a module that cannot be loaded raises OSError
  // (FileNotFoundError when there is no such file) naming it and the reason.
  PythonHost(py::handle module, py::handle lang);

  const std::string& module_path() const { return module_path_; }
  const std::string& language() const { return language_; }
  py::list messages() const;

  py::dict info();
  CameraDialogData camera_dialog(PyScene& scene, py::handle camera);
  py::list camera_options(PyScene& scene, py::handle camera, py::handle shape, py::handle f_value,
                          bool cancel, py::object on_message);
  py::list delete_attributes(PyScene& scene, py::object on_message);
  // pixels_apply.cpp
  py::object apply(py::handle pixels, py::handle effects, py::handle scene, py::handle camera,
                   py::handle shape, py::handle f_value, py::handle out, py::object on_message);
  // file_apply.cpp; scene: the Scene the request's scene points to, to take the changed scene
  // back into, or null.
  py::list apply_file(host::ApplyRequest request, PyScene* scene, py::object on_message,
                      py::object on_note);

 private:
  // Runs job (which calls no Python) with the GIL released, on the loading thread only, with the
  // callbacks hearing the report; the host's failures are raised as errors.hpp says.
  template <class Job>
  void run(py::object on_message, py::object on_note, Job&& job);
  void enter();
  void leave();

  std::string module_path_;
  std::string language_;
  // The thread that loaded the module: threading.current_thread() then, compared by identity, so
  // that a new thread that happens to get a finished owner's system identifier is still another.
  py::object owner_;
  std::string owner_name_;
  CallbackReport report_;
  std::unique_ptr<host::JobSession> jobs_;
  std::vector<std::string> messages_;
  bool busy_ = false;
};

template <class Job>
void PythonHost::run(py::object on_message, py::object on_note, Job&& job) {
  enter();
  report_.start(std::move(on_message), std::move(on_note));
  // Left on every way out, with the GIL held again.
  struct Leave {
    PythonHost& host;
    ~Leave() { host.leave(); }
  } leave{*this};
  try {
    const py::gil_scoped_release unlocked;
    job();
  } catch (...) {
    const py::object error = python_error(report_.lines());
    raise(error, report_.take_callback_error());
  }
  if (std::optional<py::error_already_set> error = report_.take_callback_error()) throw *error;
}

}  // namespace zeb::python
