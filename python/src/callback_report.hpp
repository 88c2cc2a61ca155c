// Where a job of zebcamera reports: the module's lines kept for the call's answer and handed to
// on_message(line) as the module shows them, and the host's notes handed to on_note(text). The
// jobs run with the GIL released; each callback takes it for as long as it runs.
//
// A callback that raises is not called again during the job, and its exception waits until the
// job has ended (the module is never unwound by a Python exception): it is raised then, or set
// as the context of the job's own failure.
#pragma once

#include <pybind11/pybind11.h>

#include <optional>
#include <string>
#include <vector>

#include "host/jobs/job_report.hpp"

namespace zeb::python {

namespace py = pybind11;

class CallbackReport final : public host::JobReport {
 public:
  // Called with the GIL held. None: no callback. Forgets the lines of the last job.
  void start(py::object on_message, py::object on_note);
  // Called with the GIL held once the job has ended: the callbacks are let go.
  void stop();

  void message(const std::string& line) override;
  void begin(const std::string&) override {}
  void finish() override {}
  void note(const std::string& text) override;

  // The module's lines of the job so far, in the order shown.
  const std::vector<std::string>& lines() const { return lines_; }
  // The exception the first callback that raised raised, taken out; empty when none did.
  std::optional<py::error_already_set> take_callback_error();

 private:
  void call(const py::object& callback, const std::string& text);

  std::vector<std::string> lines_;
  py::object on_message_;
  py::object on_note_;
  std::optional<py::error_already_set> callback_error_;
};

}  // namespace zeb::python
