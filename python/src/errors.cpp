/*
 * Builds Python exception objects for the host's C++ exceptions and raises them. python_error
 * rethrows the exception being handled and sorts it by type, building the zebcamera exceptions
 * through zebcamera._errors so that their classes are defined in Python. raise sets an optional
 * callback exception as the new exception's context and throws it into pybind11.
 */
#include "errors.hpp"

#include <new>
#include <stdexcept>

#include "arguments.hpp"
#include "host/files/file_error.hpp"
#include "host/files/scene_file.hpp"
#include "host/jobs/effects_step.hpp"
#include "host/jobs/scene_jobs.hpp"

namespace zeb::python {
namespace {

py::object errors_module() { return py::module_::import("zebcamera._errors"); }

py::object builtin(PyObject* type, const std::string& message) {
  return py::reinterpret_borrow<py::object>(type)(text(message));
}

}  // namespace

py::object file_error(int error, const std::string& reason, const std::string& path,
                      const std::string& message) {
  return errors_module().attr("file_error")(error, text(reason), py::bytes(path), text(message));
}

py::object python_error(const std::vector<std::string>& lines) {
  try {
    // A bare throw needs an exception that is being handled; outside a catch block it ends the
    // program through std::terminate.
    throw;
  } catch (const py::error_already_set&) {
    throw;
  } catch (const py::builtin_exception&) {
    throw;
  } catch (const host::EffectRefused& error) {
    py::list all;
    for (const std::string& line : lines) all.append(text(line));
    return errors_module().attr("EffectError")(text(error.what()), text(error.line()), all);
  } catch (const host::FileError& error) {
    return file_error(error.error(), error.reason(), error.path(), error.what());
  } catch (const host::NoSuchCamera& error) {
    return builtin(PyExc_ValueError, error.what());
  } catch (const host::SceneFileError& error) {
    return builtin(PyExc_ValueError, error.what());
  } catch (const std::invalid_argument& error) {
    // Handlers are tried in order, so std::invalid_argument has to come before std::exception,
    // which would otherwise catch it first.
    return builtin(PyExc_ValueError, error.what());
  } catch (const std::bad_alloc&) {
    return builtin(PyExc_MemoryError, "not enough memory");
  } catch (const std::exception& error) {
    return builtin(PyExc_RuntimeError, error.what());
  }
}

void raise(const py::object& exception, const std::optional<py::error_already_set>& context) {
  if (context) {
    PyObject* value = context->value().ptr();
    // PyException_SetContext steals one reference, so one is added for the object that the
    // optional still holds.
    Py_INCREF(value);
    PyException_SetContext(exception.ptr(), value);  // steals the reference
  }
  PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exception.ptr())), exception.ptr());
  throw py::error_already_set();
}

}  // namespace zeb::python
