// Bindings of the Hellinger distance of counted samples.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <stdexcept>

#include "array_views.hpp"
#include "vorq/hellinger.hpp"

namespace py = pybind11;
using namespace vorq::bindings;

void register_hellinger(py::module_ &m) {
    m.def(
        "hellinger_counts",
        [](const Int64Array &counts1, const Int64Array &counts2) {
            require_1d_of(static_cast<std::size_t>(counts1.size()),
                          "counts must be one-dimensional and of equal length", counts1, counts2);
            try {
                py::gil_scoped_release release;
                return vorq::hellinger::hellinger_counts(counts1.data(), counts2.data(),
                                                         static_cast<std::size_t>(counts1.size()));
            } catch (const std::domain_error &error) {
                throw py::value_error(error.what());
            }
        },
        py::arg("counts1"), py::arg("counts2"),
        "The Hellinger distance of two samples given by their counts per value, terms in the order given.");
}
