// Bindings of the conditional-probability kernel.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <vector>

#include "array_views.hpp"
#include "vorq/condprob.hpp"

namespace py = pybind11;
using namespace vorq::bindings;

namespace {

py::array_t<double> conditional_matrix(const Int64Array &target_codes, const Int64Array &feature_codes,
                                       std::size_t n_target_classes, const Int64Array &feature_counts) {
    require_1d_all("class codes and counts must be one-dimensional", target_codes, feature_codes, feature_counts);
    if (target_codes.shape(0) != feature_codes.shape(0)) {
        throw py::value_error("target and feature class codes need one entry per row each");
    }
    const std::size_t n_rows = static_cast<std::size_t>(target_codes.shape(0));
    const std::vector<std::int64_t> counts(feature_counts.data(), feature_counts.data() + feature_counts.shape(0));
    std::vector<double> matrix;
    {
        py::gil_scoped_release release;
        matrix = vorq::condprob::conditional_matrix(target_codes.data(), feature_codes.data(), n_rows, n_target_classes,
                                                    counts);
    }
    py::array_t<double> result({n_target_classes, counts.size()});
    std::copy(matrix.begin(), matrix.end(), result.mutable_data());
    return result;
}

}  // namespace

void register_condprob(py::module_ &m) {
    m.def("conditional_matrix", &conditional_matrix, py::arg("target_codes"), py::arg("feature_codes"),
          py::arg("n_target_classes"), py::arg("feature_counts"),
          "Matrix of target class (rows) by feature class (columns): the share of each feature\n"
          "class's rows that fall in each target class, from per-row class positions; a feature\n"
          "class whose count is 0 gives a column of NaN.");
}
