// Bindings of the Hellinger distance of counted samples.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <vector>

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
    m.def(
        "hellinger_to_count_rows",
        [](const Int64Array &counts1, const Int64Array &rows, std::int64_t n) {
            if (counts1.ndim() != 1 || rows.ndim() != 2 || rows.shape(1) != counts1.size()) {
                throw py::value_error("rows must hold one count per value of counts1");
            }
            std::vector<double> distances;
            try {
                py::gil_scoped_release release;
                distances = vorq::hellinger::hellinger_to_count_rows(counts1.data(), rows.data(),
                                                                     static_cast<std::size_t>(rows.shape(0)), n,
                                                                     static_cast<std::size_t>(counts1.size()));
            } catch (const std::domain_error &error) {
                throw py::value_error(error.what());
            } catch (const std::invalid_argument &error) {
                throw py::value_error(error.what());
            }
            py::array_t<double> out(static_cast<py::ssize_t>(distances.size()));
            std::copy(distances.begin(), distances.end(), out.mutable_data());
            return out;
        },
        py::arg("counts1"), py::arg("rows"), py::arg("n"),
        "The Hellinger distance of the sample counted by `counts1` to each row of `rows` (counts of\n"
        "samples of `n` items, one column per value), as hellinger_counts gives each.");
}
