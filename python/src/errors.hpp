// The host's failures as the Python exceptions zebcamera promises:
//   an effect pass stopped by an "[error] " line  -> zebcamera.EffectError (.line, .lines)
//   a file a system call failed on (FileError)    -> zebcamera.FileError, also the OSError
//                                                    subclass of its errno (FileNotFoundError, ...)
//   a scene file that is no scene, a camera it
//   does not have                                 -> ValueError
//   std::invalid_argument                         -> ValueError
//   memory running out                            -> MemoryError
//   any other refusal of the host or the module   -> RuntimeError
// with zeb-host's wording as the message.
#pragma once

#include <pybind11/pybind11.h>

#include <optional>
#include <string>
#include <vector>

namespace zeb::python {

namespace py = pybind11;

// The Python exception for the C++ exception being handled (call inside a catch block); lines
// are the module's lines of the call, for EffectError. Exceptions that are Python's already
// (pybind11's, a callback's) are thrown on as they are.
py::object python_error(const std::vector<std::string>& lines);

// Raises exception, with context (a callback's exception) as its __context__.
[[noreturn]] void raise(const py::object& exception,
                        const std::optional<py::error_already_set>& context = std::nullopt);

// zebcamera.FileError for errno value error (0: none), reason, the file's name and the message.
py::object file_error(int error, const std::string& reason, const std::string& path,
                      const std::string& message);

}  // namespace zeb::python
