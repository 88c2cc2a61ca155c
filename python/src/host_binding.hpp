// zebcamera.Host and the dialog it reads, for the extension's module definition.
#pragma once

#include <pybind11/pybind11.h>

namespace zeb::python {

void bind_host(pybind11::module_& module);

}  // namespace zeb::python
