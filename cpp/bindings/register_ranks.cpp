// Bindings of the rank-statistic kernels.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <vector>

#include "array_views.hpp"
#include "vorq/ranks.hpp"

namespace py = pybind11;
using namespace vorq::bindings;

namespace {

void require_pairs(const DoubleArray &values, const Int64Array &groups) {
    require_1d_of(static_cast<std::size_t>(values.size()),
                  "values and groups must be one-dimensional and of equal length", values, groups);
}

}  // namespace

void register_ranks(py::module_ &m) {
    m.def(
        "pairwise_mann_whitney_u",
        [](const DoubleArray &values, const Int64Array &groups, std::size_t n_groups) {
            require_pairs(values, groups);
            std::vector<double> u;
            {
                py::gil_scoped_release release;
                u = vorq::ranks::pairwise_mann_whitney_u(values.data(), groups.data(),
                                                         static_cast<std::size_t>(values.size()), n_groups);
            }
            py::array_t<double> out({static_cast<py::ssize_t>(n_groups), static_cast<py::ssize_t>(n_groups)});
            std::copy(u.begin(), u.end(), out.mutable_data());
            return out;
        },
        py::arg("values"), py::arg("groups"), py::arg("n_groups"),
        "The Mann-Whitney U of every ordered pair of groups: out[a, b] is the U of group a against b.");
    m.def(
        "kruskal_h",
        [](const DoubleArray &values, const Int64Array &groups, std::size_t n_groups) {
            require_pairs(values, groups);
            py::gil_scoped_release release;
            return vorq::ranks::kruskal_h(values.data(), groups.data(), static_cast<std::size_t>(values.size()),
                                          n_groups);
        },
        py::arg("values"), py::arg("groups"), py::arg("n_groups"),
        "The tie-corrected Kruskal-Wallis H of the groups, in group order.");
}
