// The arguments of zebcamera's calls, checked and turned into what the host's jobs take. Every
// refusal names the argument: TypeError for a value of the wrong kind, ValueError for one out of
// range, as Python's own functions do.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/files/scene_file.hpp"
#include "host/jobs/optics_answers.hpp"

namespace zeb::python {

namespace py = pybind11;

// Text for Python from bytes that are UTF-8 where they come from the module or the string tables,
// and may be any bytes in file names: what is not UTF-8 comes through as os.fsdecode gives it.
py::str text(const std::string& bytes);

// A file name: str, bytes or os.PathLike, as the file system takes it (os.fsencode).
std::string path_argument(py::handle value, const char* name);
// None, else a file name.
std::optional<std::string> optional_path(py::handle value, const char* name);
// None, else str.
std::optional<std::string> optional_text(py::handle value, const char* name);

// A whole number (int, or anything with __index__, a numpy integer), not a bool.
int64_t whole_number(py::handle value, const char* name);

// The effects in the order they run: one name, or a sequence of names, bloom or tonemap in any
// case; at least one.
std::vector<std::string> effects_argument(py::handle value);

// shape: None, a name (circle, hexagon, heptagon in any case) or 0..2; f_value: None or a finite
// number.
host::OpticsAnswers optics_arguments(py::handle shape, py::handle f_value);

// The camera a call works on: None (the scene's active one) or an index of one of its cameras.
int32_t camera_argument(py::handle value, const host::SceneData& scene);

// "en" or "ja" in any case; None: from LC_ALL, LC_MESSAGES and LANG, as zeb-host chooses.
std::string language_argument(py::handle value);

}  // namespace zeb::python
