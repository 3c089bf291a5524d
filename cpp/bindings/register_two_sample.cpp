// Bindings of the two-sample statistics of sorted samples.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <stdexcept>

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
    m.def(
        "ks_count_statistics",
        [](const Int64Array &first, const Int64Array &second, std::size_t threads) {
            if (first.ndim() != 2 || second.ndim() != 2 || first.shape(0) != second.shape(0) ||
                first.shape(1) != second.shape(1)) {
                throw py::value_error("first and second must be two-dimensional and of equal shape");
            }
            const auto rows = static_cast<std::size_t>(first.shape(0));
            const auto width = static_cast<std::size_t>(first.shape(1));
            py::array_t<double> statistics(static_cast<py::ssize_t>(rows));
            py::array_t<std::int64_t> n1(static_cast<py::ssize_t>(rows)), n2(static_cast<py::ssize_t>(rows));
            double *statistics_out = statistics.mutable_data();
            std::int64_t *n1_out = n1.mutable_data();
            std::int64_t *n2_out = n2.mutable_data();
            try {
                py::gil_scoped_release release;
                vorq::two_sample::count_statistics(first.data(), second.data(), rows, width, threads, statistics_out,
                                                   n1_out, n2_out);
            } catch (const std::invalid_argument &error) {
                throw py::value_error(error.what());
            }
            return py::make_tuple(statistics, n1, n2);
        },
        py::arg("first"), py::arg("second"), py::arg("threads") = 0,
        "(statistics, n1, n2): the two-sided Kolmogorov-Smirnov statistic of each row pair of value-code\n"
        "counts (codes ascending with the value, the last one NaN's and left unread), as the cumulative\n"
        "shares give it, bit for bit; NaN for a row with a sample without values; and the two samples'\n"
        "sizes, their counts of values present.");
}
