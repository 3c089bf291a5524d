// The extension module vorq._core: array kernels under the Python layer.
#include <pybind11/pybind11.h>

#include "registrations.inc"

PYBIND11_MODULE(_core, m) {
    m.doc() = "Compiled kernels of vorq: they take and return arrays and plain numbers.";
    register_all(m);
}
