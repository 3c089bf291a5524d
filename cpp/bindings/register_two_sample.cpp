// Bindings of the two-sample statistics of sorted samples.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "array_views.hpp"
#include "vorq/two_sample.hpp"

namespace py = pybind11;

using namespace vorq::bindings;

void register_two_sample(py::module_ &m) {
    m.def(
        "ks_statistic_sorted",
        [](const DoubleArray &first, const DoubleArray &second) {
            require_1d(first, "first");
            require_1d(second, "second");
            // Unsorted input would give a wrong statistic without a word.
            vorq::bindings::require_ascending(first.data(), static_cast<std::size_t>(first.size()), "first");
            vorq::bindings::require_ascending(second.data(), static_cast<std::size_t>(second.size()), "second");
            py::gil_scoped_release release;
            return vorq::two_sample::ks_statistic(first.data(), static_cast<std::size_t>(first.size()), second.data(),
                                                  static_cast<std::size_t>(second.size()));
        },
        py::arg("first"), py::arg("second"),
        "The two-sided Kolmogorov-Smirnov statistic of two ascending float64 samples without NaN, as\n"
        "scipy.stats.ks_2samp gives it.");
    m.def(
        "ks_2samp_statistic_sorted",
        [](const DoubleArray &first, const DoubleArray &second) {
            require_1d(first, "first");
            require_1d(second, "second");
            vorq::bindings::require_ascending(first.data(), static_cast<std::size_t>(first.size()), "first");
            vorq::bindings::require_ascending(second.data(), static_cast<std::size_t>(second.size()), "second");
            py::gil_scoped_release release;
            return vorq::two_sample::ks_2samp_statistic(first.data(), static_cast<std::size_t>(first.size()),
                                                        second.data(), static_cast<std::size_t>(second.size()));
        },
        py::arg("first"), py::arg("second"),
        "The statistic scipy.stats.ks_2samp(first, second) reports, bit for bit, for two ascending float64\n"
        "samples without NaN (the gap rounded to the common step while the samples are small enough for\n"
        "SciPy's exact p-value).");
}
