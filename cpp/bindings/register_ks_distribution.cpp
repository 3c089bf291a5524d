// Bindings of the distribution of the two-sided one-sample Kolmogorov-Smirnov statistic.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <stdexcept>

#include "array_views.hpp"
#include "vorq/ks_distribution.hpp"

namespace py = pybind11;
using namespace vorq::bindings;

void register_ks_distribution(py::module_ &m) {
    m.def(
        "ks_two_sided_sf",
        [](const Int64Array &n, const DoubleArray &d, std::size_t threads) {
            const auto count = static_cast<std::size_t>(n.size());
            require_1d_of(count, "n and d must be one-dimensional and of equal length", n, d);
            py::array_t<double> out(static_cast<py::ssize_t>(count));
            double *values = out.mutable_data();
            try {
                py::gil_scoped_release release;
                vorq::ks_distribution::survivals(n.data(), d.data(), count, threads, values);
            } catch (const std::invalid_argument &error) {
                throw py::value_error(error.what());
            }
            return out;
        },
        py::arg("n"), py::arg("d"), py::arg("threads") = 0,
        "P(D_n >= d[i]) of the two-sided one-sample Kolmogorov-Smirnov statistic of n[i] >= 1 values, as\n"
        "scipy.stats.kstwo.sf(d[i], n[i]) gives it (within 1e-12 of it, relative), on up to `threads`\n"
        "threads (0: one per hardware thread).");
    m.def(
        "ks_two_sided_sf_bounds",
        [](const Int64Array &n, const DoubleArray &d, double most_steps, std::size_t threads) {
            const auto count = static_cast<std::size_t>(n.size());
            require_1d_of(count, "n and d must be one-dimensional and of equal length", n, d);
            py::array_t<double> out(static_cast<py::ssize_t>(count));
            py::array_t<std::int64_t> points(static_cast<py::ssize_t>(count));
            double *values = out.mutable_data();
            std::int64_t *points_out = points.mutable_data();
            try {
                py::gil_scoped_release release;
                vorq::ks_distribution::survival_bounds(n.data(), d.data(), count, most_steps, threads, values,
                                                       points_out);
            } catch (const std::invalid_argument &error) {
                throw py::value_error(error.what());
            }
            return py::make_tuple(out, points);
        },
        py::arg("n"), py::arg("d"), py::arg("most_steps"), py::arg("threads") = 0,
        "(values, points): ks_two_sided_sf(n, d)[i], or where its matrix power would take more than\n"
        "`most_steps` multiply-adds and a bound costs far less, a lower bound of it from the chance of\n"
        "staying inside the band at points[i] > 0 evenly spaced points alone (points[i] 0: the value).");
}
