/*
 * Turns Python values into the strings, numbers and records the host's jobs take, and refuses
 * wrong ones with a TypeError or ValueError whose text begins with the argument's name. Each
 * function checks the value's kind before converting it, so a wrong kind is reported under the
 * argument's name and not by os.fsencode or a pybind11 cast. Effect names and languages are
 * lowered before they are compared. The host's own parsers and camera lookup judge shapes and
 * cameras, and their refusals are raised again as ValueError. text goes the other way, from bytes
 * to str, for the strings handed back to Python.
 */
#include "arguments.hpp"

#include <cctype>
#include <cmath>
#include <stdexcept>

#include "host/app/host_defaults.hpp"
#include "host/app/host_session.hpp"

namespace zeb::python {
namespace {

// Python's own class name of the value, e.g. "NoneType" for None, as the messages show it.
std::string type_name(py::handle value) {
  return py::str(py::type::handle_of(value).attr("__name__"));
}

// tolower is given the byte as unsigned char, because a negative char is outside the range it
// accepts.
std::string lower(std::string word) {
  for (char& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return word;
}

}  // namespace

py::str text(const std::string& bytes) {
  // surrogateescape turns each byte that is not valid UTF-8 into a lone surrogate, so the bytes of
  // a file name survive a round trip through os.fsencode.
  PyObject* decoded =
      PyUnicode_DecodeUTF8(bytes.data(), static_cast<Py_ssize_t>(bytes.size()), "surrogateescape");
  if (!decoded) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(decoded);
}

std::string path_argument(py::handle value, const char* name) {
  // The kind is checked first, so a wrong one is reported with the argument's name and not by
  // fsencode's own message.
  if (!py::isinstance<py::str>(value) && !py::isinstance<py::bytes>(value) &&
      !py::hasattr(value, "__fspath__"))
    throw py::type_error(std::string(name) +
                         ": a file name (str, bytes or os.PathLike) is needed, not " +
                         type_name(value));
  const py::bytes encoded = py::module_::import("os").attr("fsencode")(value);
  std::string path = encoded;
  if (path.empty()) throw py::value_error(std::string(name) + ": the file name is empty");
  // A NUL would end the name early in any call that takes a C string, so it is refused here.
  if (path.find('\0') != std::string::npos)
    throw py::value_error(std::string(name) + ": the file name holds a NUL byte");
  return path;
}

std::optional<std::string> optional_path(py::handle value, const char* name) {
  if (value.is_none()) return std::nullopt;
  return path_argument(value, name);
}

std::optional<std::string> optional_text(py::handle value, const char* name) {
  if (value.is_none()) return std::nullopt;
  if (!py::isinstance<py::str>(value))
    throw py::type_error(std::string(name) + ": str is needed, not " + type_name(value));
  return value.cast<std::string>();
}

int64_t whole_number(py::handle value, const char* name) {
  // bool is an int subclass with __index__, so it has to be excluded explicitly.
  if (PyBool_Check(value.ptr()) || !PyIndex_Check(value.ptr()))
    throw py::type_error(std::string(name) + ": a whole number is needed, not " + type_name(value));
  const py::int_ number = py::reinterpret_steal<py::int_>(PyNumber_Index(value.ptr()));
  if (!number) throw py::error_already_set();
  int overflow = 0;
  // Outside the long long range, overflow is set to 1 or -1 and the value is refused, e.g. 2**63
  // gives 1.
  const long long result = PyLong_AsLongLongAndOverflow(number.ptr(), &overflow);
  if (overflow != 0)
    throw py::value_error(std::string(name) + ": " + py::repr(number).cast<std::string>() +
                          " is out of range");
  return result;
}

std::vector<std::string> effects_argument(py::handle value) {
  py::object sequence = py::reinterpret_borrow<py::object>(value);
  if (py::isinstance<py::str>(value)) {
    // A single str is wrapped in a tuple so that it is not iterated letter by letter.
    sequence = py::make_tuple(value);
  } else if (!py::isinstance<py::iterable>(value) || py::isinstance<py::bytes>(value)) {
    throw py::type_error("effects: an effect's name or a sequence of them is needed, not " +
                         type_name(value));
  }
  std::vector<std::string> effects;
  for (py::handle item : sequence) {
    if (!py::isinstance<py::str>(item))
      throw py::type_error("effects: the names of effects are str, not " + type_name(item));
    // The lowered name is kept, so "Bloom" is stored as "bloom"; repeated names are kept too.
    const std::string name = lower(item.cast<std::string>());
    if (name != host::BLOOM_EFFECT && name != host::TONEMAP_EFFECT)
      throw py::value_error("effects: unknown effect \"" + item.cast<std::string>() +
                            "\" (bloom or tonemap)");
    effects.push_back(name);
  }
  if (effects.empty()) throw py::value_error("effects: no effect given (bloom, tonemap or both)");
  return effects;
}

host::OpticsAnswers optics_arguments(py::handle shape, py::handle f_value) {
  host::OpticsAnswers optics;
  if (py::isinstance<py::str>(shape)) {
    try {
      optics.shape = host::parse_shape(shape.cast<std::string>());
    } catch (const std::runtime_error& error) {
      throw py::value_error(std::string("shape: ") + error.what());
    }
  } else if (!shape.is_none()) {
    const int64_t index = whole_number(shape, "shape");
    // Only 0, 1 and 2 are shapes: circle, hexagon and heptagon in that order.
    if (index < 0 || index > 2)
      throw py::value_error("shape: " + std::to_string(index) +
                            " is no aperture shape (0 circle, 1 hexagon, 2 heptagon)");
    optics.shape = static_cast<int32_t>(index);
  }
  if (!f_value.is_none()) {
    if (PyBool_Check(f_value.ptr()) || !PyNumber_Check(f_value.ptr()) ||
        py::isinstance<py::str>(f_value))
      throw py::type_error("f_value: a number is needed, not " + type_name(f_value));
    // PyFloat_AsDouble answers -1.0 both for a real -1 and for a failure, so PyErr_Occurred tells
    // the two apart.
    const double value = PyFloat_AsDouble(f_value.ptr());
    if (value == -1.0 && PyErr_Occurred()) throw py::error_already_set();
    // NaN and the infinities are refused; zero and negative values pass this check.
    if (!std::isfinite(value))
      throw py::value_error("f_value: " + py::repr(f_value).cast<std::string>() +
                            " is not a finite number");
    optics.f_value = value;
  }
  return optics;
}

int32_t camera_argument(py::handle value, const host::SceneData& scene) {
  const int64_t index = value.is_none() ? scene.active_camera : whole_number(value, "camera");
  // The range is checked before narrowing, so 2**40 is refused instead of being wrapped.
  if (index < INT32_MIN || index > INT32_MAX)
    throw py::value_error("camera: " + std::to_string(index) + " is out of range");
  const std::string missing =
      host::missing_camera(static_cast<int32_t>(index), static_cast<int32_t>(scene.cameras.size()));
  // missing_camera answers an empty string when the index names one of the scene's cameras, and
  // the reason otherwise.
  if (!missing.empty()) throw py::value_error("camera: " + missing);
  return static_cast<int32_t>(index);
}

std::string language_argument(py::handle value) {
  if (value.is_none()) return host::language_from_environment();
  const std::string given = optional_text(value, "lang").value();
  // Case is folded, so "JA" gives "ja"; the error message quotes the value as it was given.
  const std::string language = lower(given);
  if (language != "en" && language != "ja")
    throw py::value_error("lang: \"" + given + "\" is not en or ja");
  return language;
}

}  // namespace zeb::python
