// Bindings of the Hellinger distance of counted samples.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <stdexcept>

#include "vorq/hellinger.hpp"

namespace py = pybind11;

namespace {

using CountArray = py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>;

}  // namespace

void register_hellinger(py::module_ &m) {
    m.def(
        "hellinger_counts",
        [](const CountArray &counts1, const CountArray &counts2) {
            if (counts1.ndim() != 1 || counts2.ndim() != 1 || counts1.size() != counts2.size()) {
                throw py::value_error("counts must be one-dimensional and of equal length");
            }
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
