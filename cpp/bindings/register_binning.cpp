// Bindings of the binning kernels.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <vector>

#include "array_views.hpp"
#include "vorq/binning.hpp"

namespace py = pybind11;
using vorq::bindings::DoubleArray;
using vorq::bindings::require_1d;

void register_binning(py::module_ &m) {
    m.def(
        "percentiles_linear",
        [](const DoubleArray &values, const DoubleArray &percents) {
            require_1d(values, "values");
            require_1d(percents, "percents");
            std::vector<double> work(values.data(), values.data() + values.size());
            std::vector<double> result;
            {
                py::gil_scoped_release release;
                result = vorq::binning::percentiles_linear(work.data(), work.size(), percents.data(),
                                                           static_cast<std::size_t>(percents.size()));
            }
            return py::array_t<double>(static_cast<py::ssize_t>(result.size()), result.data());
        },
        py::arg("values"), py::arg("percents"),
        "The percentiles of a float64 sample by linear interpolation, as numpy.percentile gives them.");
    m.def(
        "histogram_counts",
        [](const DoubleArray &values, const DoubleArray &edges) {
            require_1d(values, "values");
            require_1d(edges, "edges");
            std::vector<std::int64_t> counts;
            {
                py::gil_scoped_release release;
                counts = vorq::binning::histogram_counts(values.data(), static_cast<std::size_t>(values.size()),
                                                         edges.data(), static_cast<std::size_t>(edges.size()));
            }
            return py::array_t<std::int64_t>(static_cast<py::ssize_t>(counts.size()), counts.data());
        },
        py::arg("values"), py::arg("edges"),
        "The counts of a float64 sample in the bins between the edges, as numpy.histogram gives them.");
}
