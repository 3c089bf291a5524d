// Binding of the segment correlations of the leakage checks.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <vector>

#include "array_views.hpp"
#include "vorq/segment_correlation.hpp"

namespace py = pybind11;
using namespace vorq::bindings;

void register_segment_correlation(py::module_ &m) {
    m.def(
        "segment_correlations",
        [](const DoubleArray &features, const DoubleArray &compared, const ByteArray &mask) {
            if (features.ndim() != 2) throw py::value_error("features must be two-dimensional");
            require_1d(compared, "compared");
            require_1d(mask, "mask");
            const auto n_rows = static_cast<std::size_t>(features.shape(0));
            const auto n_features = static_cast<std::size_t>(features.shape(1));
            if (static_cast<std::size_t>(compared.shape(0)) != n_rows ||
                static_cast<std::size_t>(mask.shape(0)) != n_rows) {
                throw py::value_error("compared and mask need one entry per row of features");
            }
            std::vector<double> result;
            {
                py::gil_scoped_release release;
                result = vorq::segment_correlation::correlations(features.data(), compared.data(), mask.data(), n_rows,
                                                                 n_features);
            }
            return to_array(result);
        },
        py::arg("features"), py::arg("compared"), py::arg("mask"),
        "Pearson correlation of every column of `features` (rows x features) with `compared` over the\n"
        "rows whose mask entry is non-zero; NaN for fewer than two rows, a constant column or a NaN value.");
}
