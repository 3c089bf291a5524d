// Bindings of the sample-distance kernels.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <stdexcept>

#include "array_views.hpp"
#include "vorq/distribution_distance.hpp"

namespace py = pybind11;
using vorq::bindings::require_ascending;

namespace {

using DoubleArray = py::array_t<double, py::array::c_style | py::array::forcecast>;
using CountArray = py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>;

void require_without_nan(const DoubleArray &values, const char *name) {
    const double *data = values.data();
    for (py::ssize_t i = 0; i < values.size(); ++i) {
        if (std::isnan(data[i])) throw py::value_error(std::string(name) + " must not hold NaN");
    }
}

}  // namespace

void register_distribution_distance(py::module_ &m) {
    m.def(
        "ks_statistic_sorted",
        [](const DoubleArray &a, const DoubleArray &b) {
            if (a.ndim() != 1 || b.ndim() != 1) throw py::value_error("samples must be one-dimensional");
            require_without_nan(a, "a");
            require_without_nan(b, "b");
            require_ascending(a.data(), static_cast<std::size_t>(a.size()), "a");
            require_ascending(b.data(), static_cast<std::size_t>(b.size()), "b");
            if (a.size() == 0 || b.size() == 0) throw py::value_error("Data passed to ks_2samp must not be empty");
            py::gil_scoped_release release;
            return vorq::distribution_distance::ks_statistic_sorted(a.data(), static_cast<std::size_t>(a.size()),
                                                                    b.data(), static_cast<std::size_t>(b.size()));
        },
        py::arg("a"), py::arg("b"),
        "The statistic of scipy.stats.ks_2samp(a, b), bit for bit, for ascending samples without NaN.");
    m.def(
        "hellinger_counts",
        [](const CountArray &counts1, const CountArray &counts2) {
            if (counts1.ndim() != 1 || counts2.ndim() != 1 || counts1.size() != counts2.size()) {
                throw py::value_error("counts must be one-dimensional and of equal length");
            }
            try {
                py::gil_scoped_release release;
                return vorq::distribution_distance::hellinger_counts(counts1.data(), counts2.data(),
                                                                     static_cast<std::size_t>(counts1.size()));
            } catch (const std::domain_error &error) {
                throw py::value_error(error.what());
            }
        },
        py::arg("counts1"), py::arg("counts2"),
        "The Hellinger distance of two samples given by their counts per value, terms in the order given.");
}
