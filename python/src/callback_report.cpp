/*
 * Keeps the module's lines of a job and forwards lines and notes to the Python callbacks, taking
 * the GIL for each call. The first exception a callback raises is stored, and no later callback
 * runs until take_callback_error removes it; start clears the lines, the callbacks and that
 * exception before the next job.
 */
#include "callback_report.hpp"

#include <utility>

#include "arguments.hpp"

namespace zeb::python {

void CallbackReport::start(py::object on_message, py::object on_note) {
  lines_.clear();
  on_message_ = on_message.is_none() ? py::object() : std::move(on_message);
  on_note_ = on_note.is_none() ? py::object() : std::move(on_note);
  callback_error_.reset();
}

void CallbackReport::stop() {
  on_message_ = py::object();
  on_note_ = py::object();
}

void CallbackReport::message(const std::string& line) {
  lines_.push_back(line);
  call(on_message_, line);
}

void CallbackReport::note(const std::string& text) { call(on_note_, text); }

std::optional<py::error_already_set> CallbackReport::take_callback_error() {
  std::optional<py::error_already_set> error = std::move(callback_error_);
  callback_error_.reset();
  return error;
}

void CallbackReport::call(const py::object& callback, const std::string& text_) {
  if (!callback || callback_error_) return;
  const py::gil_scoped_acquire gil;
  try {
    callback(text(text_));
  } catch (py::error_already_set& error) {
    callback_error_ = std::move(error);
  }
}

}  // namespace zeb::python
