// Bindings of the ball-tree nearest-neighbour search.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "array_views.hpp"
#include "vorq/neighbours.hpp"

namespace py = pybind11;
using namespace vorq::bindings;

void register_neighbours(py::module_ &m) {
    m.def(
        "ball_tree_neighbours",
        [](const DoubleArray &points, std::size_t k, std::size_t leaf_size, std::size_t threads) {
            if (points.ndim() != 2) throw py::value_error("points must be two-dimensional");
            const auto n = static_cast<std::size_t>(points.shape(0));
            const auto f = static_cast<std::size_t>(points.shape(1));
            std::vector<std::int64_t> found;
            {
                // A neighbour count out of range raises std::invalid_argument, which reaches Python as a
                // ValueError.
                py::gil_scoped_release release;
                found = vorq::neighbours::ball_tree_neighbours(points.data(), n, f, k, leaf_size, threads);
            }
            py::array_t<std::int64_t> indices(
                std::vector<py::ssize_t>{static_cast<py::ssize_t>(n), static_cast<py::ssize_t>(k)});
            std::copy(found.begin(), found.end(), indices.mutable_data());
            return indices;
        },
        py::arg("points"), py::arg("k"), py::arg("leaf_size"), py::arg("threads"),
        "Each point's k nearest points (indices, nearest first, shape (n, k)) as scikit-learn's ball tree\n"
        "finds them for its fitted points (see neighbours.hpp).");
    m.def(
        "group_consistencies",
        [](const DoubleArray &values, const Int64Array &groups, const DoubleArray &pred, const Int64Array &rows,
           const Int64Array &offsets, std::size_t n_groups, const Int64Array &text, std::size_t n_codes,
           std::size_t neighbours, std::size_t first, std::size_t leaf_size, std::size_t threads) {
            if (values.ndim() != 2) throw py::value_error("values must be two-dimensional");
            const auto n = static_cast<std::size_t>(values.shape(0));
            require_1d_of(n, "groups and predictions need one entry per table row", groups, pred);
            require_1d(rows, "rows");
            require_1d(offsets, "offsets");
            require_1d(text, "text");
            if (offsets.size() < 1) throw py::value_error("offsets need an entry beyond the last side");
            const auto n_sides = static_cast<std::size_t>(offsets.size() - 1);
            if (offsets.data()[n_sides] != rows.size()) throw py::value_error("the last offset must be the row count");
            std::vector<double> found;
            {
                py::gil_scoped_release release;
                found = vorq::neighbours::group_consistencies(
                    values.data(), groups.data(), pred.data(), n, static_cast<std::size_t>(values.shape(1)),
                    rows.data(), offsets.data(), n_sides, n_groups, text.data(), static_cast<std::size_t>(text.size()),
                    n_codes, neighbours, first, leaf_size, threads);
            }
            py::array_t<double> out(
                std::vector<py::ssize_t>{static_cast<py::ssize_t>(n_sides), static_cast<py::ssize_t>(n_groups)});
            std::copy(found.begin(), found.end(), out.mutable_data());
            return out;
        },
        py::arg("values"), py::arg("groups"), py::arg("pred"), py::arg("rows"), py::arg("offsets"), py::arg("n_groups"),
        py::arg("text"), py::arg("n_codes"), py::arg("neighbours"), py::arg("first"), py::arg("leaf_size"),
        py::arg("threads"),
        "The neighbour consistency of each group of a coded table's rows on each side (rows[offsets[s]:\n"
        "offsets[s + 1]]), shape (sides, groups) (see neighbours.hpp).");
    m.def(
        "gather_first_seen",
        [](const DoubleArray &values, const Int64Array &rows, const Int64Array &text, std::size_t n_codes) {
            if (values.ndim() != 2) throw py::value_error("values must be two-dimensional");
            require_1d(rows, "rows");
            require_1d(text, "text");
            const auto n = static_cast<std::size_t>(values.shape(0));
            const auto f = static_cast<std::size_t>(values.shape(1));
            const auto m = static_cast<std::size_t>(rows.size());
            std::vector<double> gathered;
            {
                py::gil_scoped_release release;
                gathered = vorq::neighbours::gather_first_seen(values.data(), n, f, rows.data(), m, text.data(),
                                                               static_cast<std::size_t>(text.size()), n_codes);
            }
            py::array_t<double> out(std::vector<py::ssize_t>{static_cast<py::ssize_t>(m), static_cast<py::ssize_t>(f)});
            std::copy(gathered.begin(), gathered.end(), out.mutable_data());
            return out;
        },
        py::arg("values"), py::arg("rows"), py::arg("text"), py::arg("n_codes"),
        "The rows of a table, its text-code columns renumbered in order of first appearance among them\n"
        "(see neighbours.hpp).");
}
