// Bindings of Pearson's correlation on the sides of candidate splits.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "array_views.hpp"
#include "side_rule_codes.hpp"
#include "vorq/pearson_sides.hpp"

namespace py = pybind11;
using namespace vorq::bindings;
namespace ps = vorq::pearson_sides;

void register_pearson_sides(py::module_ &m) {
    m.def(
        "pearson_side_correlations",
        [](const DoubleArray &a, const DoubleArray &b, const Int64Array &buckets, const Int64Array &groups,
           std::size_t k, std::size_t n_groups, bool cumulative, int missing_side) {
            const vorq::side_rules::MissingSide missing = missing_side_of(missing_side);
            const auto n = static_cast<std::size_t>(a.size());
            require_1d_of(n, "the columns, buckets and groups need one entry per row", a, b, buckets, groups);
            ps::SideCorrelations sides;
            {
                // A bucket out of range raises std::invalid_argument, which reaches Python as a ValueError.
                py::gil_scoped_release release;
                sides = ps::side_correlations(a.data(), b.data(), buckets.data(), groups.data(), n, k, n_groups,
                                              cumulative, missing);
            }
            const std::vector<py::ssize_t> shape{static_cast<py::ssize_t>(n_groups), static_cast<py::ssize_t>(k)};
            py::array_t<double> left(shape), rest(shape);
            std::copy(sides.left.begin(), sides.left.end(), left.mutable_data());
            std::copy(sides.right.begin(), sides.right.end(), rest.mutable_data());
            return py::make_tuple(left, rest);
        },
        py::arg("a"), py::arg("b"), py::arg("buckets"), py::arg("groups"), py::arg("k"), py::arg("n_groups"),
        py::arg("cumulative"), py::arg("missing_side"),
        "(left, right) Pearson coefficients [group, candidate] of the columns a and b on both sides of\n"
        "every candidate, the rows given by bucket and group, the missing values' bucket placed by missing_side\n"
        "(MISSING_ON_RIGHT or MISSING_ON_NEITHER; see pearson_sides.hpp).");
}
