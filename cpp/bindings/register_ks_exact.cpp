// Bindings of the exact two-sided p-values of the two-sample Kolmogorov-Smirnov statistic.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <stdexcept>

#include "array_views.hpp"
#include "vorq/ks_exact.hpp"

namespace py = pybind11;
using namespace vorq::bindings;

void register_ks_exact(py::module_ &m) {
    m.def(
        "ks_exact_pvalues",
        [](const Int64Array &n1, const Int64Array &n2, const DoubleArray &d, std::size_t threads) {
            const auto n = static_cast<std::size_t>(n1.size());
            require_1d_of(n, "n1, n2 and d must be one-dimensional and of equal length", n1, n2, d);
            py::array_t<double> pvalues(static_cast<py::ssize_t>(n));
            py::array_t<bool> ok(static_cast<py::ssize_t>(n));
            static_assert(sizeof(bool) == sizeof(std::uint8_t), "bool arrays are written as bytes");
            double *pvalues_out = pvalues.mutable_data();
            auto *ok_out = reinterpret_cast<std::uint8_t *>(ok.mutable_data());
            try {
                py::gil_scoped_release release;
                vorq::ks_exact::exact_pvalues(n1.data(), n2.data(), d.data(), n, threads, pvalues_out, ok_out);
            } catch (const std::invalid_argument &error) {
                throw py::value_error(error.what());
            }
            return py::make_tuple(pvalues, ok);
        },
        py::arg("n1"), py::arg("n2"), py::arg("d"), py::arg("threads") = 0,
        "(p-values, ok): the exact two-sided p-value of each two-sample Kolmogorov-Smirnov statistic d[i]\n"
        "of samples of n1[i] and n2[i] values, as ks_2samp's exact method gives it (within 1e-12 of it,\n"
        "relative; equal sizes to the bit), on up to `threads` threads (0: one per hardware thread);\n"
        "ok[i] is False where that method fails for the triple.");
}
