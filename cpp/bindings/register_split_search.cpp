// Bindings of the split-search kernels of the segment trees.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "array_views.hpp"
#include "vorq/split_search.hpp"

namespace py = pybind11;
using namespace vorq::bindings;
namespace ss = vorq::split_search;

namespace {

// Calls f(value) with a Python int as int64 or a Python float as double.
template <typename F>
auto with_scalar(const py::object &value, F &&f) {
    if (py::isinstance<py::bool_>(value) || py::isinstance<py::int_>(value)) return f(value.cast<std::int64_t>());
    if (py::isinstance<py::float_>(value)) return f(value.cast<double>());
    throw py::type_error("the split value must be an int or a float");
}

py::tuple side_counts(const py::array &sorted, const py::array &candidates, bool categorical) {
    return with_values(sorted, "sorted", [&](const auto *values, std::size_t n) -> py::object {
        require_ascending(values, n, "sorted");
        return with_values(candidates, "candidates", [&](const auto *cands, std::size_t k) -> py::object {
            ss::SideCounts counts;
            {
                py::gil_scoped_release release;
                counts = ss::side_counts(values, n, cands, k, categorical);
            }
            return py::make_tuple(to_array(counts.left), to_array(counts.right));
        });
    });
}

py::tuple child_mask(const py::array &column, const ArrayOf<bool> &parent, int op, const py::object &value) {
    if (op < 0 || op > 3) throw py::value_error("op must be 0 (==), 1 (!=), 2 (<=) or 3 (>)");
    return with_values(column, "column", [&](const auto *values, std::size_t n) -> py::object {
        require_1d_of(n, "the parent mask needs one flag per row of the column", parent);
        py::array_t<bool> out(static_cast<py::ssize_t>(n));
        const auto *flags = reinterpret_cast<const std::uint8_t *>(parent.data());
        auto *target = reinterpret_cast<std::uint8_t *>(out.mutable_data());
        const std::int64_t count = with_scalar(value, [&](auto split_value) {
            py::gil_scoped_release release;
            return ss::child_mask(values, flags, n, static_cast<ss::SplitOp>(op), split_value, target);
        });
        return py::make_tuple(out, count);
    });
}

py::tuple child_rows(const py::array &column, const Int64Array &rows, int op, const py::object &value) {
    if (op < 0 || op > 3) throw py::value_error("op must be 0 (==), 1 (!=), 2 (<=) or 3 (>)");
    require_1d(rows, "rows");
    return with_values(column, "column", [&](const auto *values, std::size_t n) -> py::object {
        const std::size_t n_rows = static_cast<std::size_t>(rows.shape(0));
        const std::int64_t *given = rows.data();
        py::array_t<std::int64_t> picked(static_cast<py::ssize_t>(n_rows));
        py::array_t<bool> mask(static_cast<py::ssize_t>(n));
        auto *flags = reinterpret_cast<std::uint8_t *>(mask.mutable_data());
        std::int64_t *out = picked.mutable_data();
        bool inside = true;
        const std::size_t count = with_scalar(value, [&](auto split_value) -> std::size_t {
            py::gil_scoped_release release;
            inside = std::all_of(given, given + n_rows,
                                 [n](std::int64_t row) { return row >= 0 && static_cast<std::size_t>(row) < n; });
            if (!inside) return 0;
            std::fill(flags, flags + n, std::uint8_t{0});
            return ss::child_rows(values, given, n_rows, static_cast<ss::SplitOp>(op), split_value, out, flags);
        });
        if (!inside) throw py::value_error("rows must be row numbers of the column");
        picked.resize({static_cast<py::ssize_t>(count)});
        return py::make_tuple(picked, mask);
    });
}

}  // namespace

void register_split_search(py::module_ &m) {
    m.def(
        "split_sorted_order",
        [](const py::array &values) {
            return with_values(values, "values", [&](const auto *data, std::size_t n) -> py::object {
                py::array_t<std::int64_t> order(static_cast<py::ssize_t>(n));
                std::int64_t *out = order.mutable_data();
                {
                    py::gil_scoped_release release;
                    ss::sorted_order(data, n, out);
                }
                return std::move(order);
            });
        },
        py::arg("values"), "The stable ascending order of the values, NaN last (as numpy.argsort(kind='stable')).");
    m.attr("SPLIT_COUNTING_SPAN") = py::int_(ss::kCountingSpan);
    m.def(
        "split_distinct_small_integers",
        [](const py::array &values, std::size_t max_span) {
            return with_values(values, "values", [&](const auto *data, std::size_t n) -> py::object {
                using T = std::remove_cv_t<std::remove_pointer_t<decltype(data)>>;
                ss::Distinct<T> distinct;
                bool counted;
                {
                    py::gil_scoped_release release;
                    counted = ss::distinct_small_integers(data, n, max_span, distinct);
                }
                if (!counted) return py::none();
                return py::make_tuple(to_array(distinct.values), to_array(distinct.counts));
            });
        },
        py::arg("values"), py::arg("max_span"),
        "(distinct values, rows of each) of values in any order that are whole numbers (or NaN)\n"
        "within a span below max_span, counted without sorting; None for any other values.");
    m.def(
        "split_distinct_sorted",
        [](const py::array &sorted) {
            return with_values(sorted, "sorted", [](const auto *data, std::size_t n) -> py::object {
                using T = std::remove_cv_t<std::remove_pointer_t<decltype(data)>>;
                require_ascending(data, n, "sorted");
                ss::Distinct<T> distinct;
                {
                    py::gil_scoped_release release;
                    distinct = ss::distinct_sorted(data, n);
                }
                return py::make_tuple(to_array(distinct.values), to_array(distinct.counts));
            });
        },
        py::arg("sorted"),
        "(distinct values, rows of each) of ascending values, NaNs as one value\n"
        "(as numpy.unique(values, return_counts=True)).");
    m.def(
        "split_quantile_candidates",
        [](const py::array &sorted, const DoubleArray &levels) {
            return with_values(sorted, "sorted", [&](const auto *data, std::size_t n) -> py::object {
                require_ascending(data, n, "sorted");
                const auto k = static_cast<std::size_t>(levels.size());
                std::vector<double> candidates;
                {
                    py::gil_scoped_release release;
                    candidates = ss::quantile_candidates(data, n, levels.data(), k);
                }
                return to_array(candidates);
            });
        },
        py::arg("sorted"), py::arg("levels"),
        "numpy.unique(numpy.quantile(values, levels)) for ascending values (empty without levels).");
    m.def(
        "split_median_fallback",
        [](const py::array &sorted) {
            return with_values(sorted, "sorted", [](const auto *data, std::size_t n) -> py::object {
                if (n == 0) throw py::value_error("the median of no values is undefined");
                require_ascending(data, n, "sorted");
                ss::MedianFallback fallback;
                {
                    py::gil_scoped_release release;
                    fallback = ss::median_fallback(data, n);
                }
                return py::make_tuple(fallback.median, fallback.equals_maximum);
            });
        },
        py::arg("sorted"), "(numpy.median(values), numpy.median(values) == numpy.max(values)) for ascending values.");
    m.def("split_side_counts", &side_counts, py::arg("sorted"), py::arg("candidates"), py::arg("categorical"),
          "Rows on the left and on the right of every candidate, from the node's ascending values:\n"
          "== / != for a categorical split, <= / > for a continuous one.");
    m.def("split_child_mask", &child_mask, py::arg("column"), py::arg("parent"), py::arg("op"), py::arg("value"),
          "parent & (column op value) over the whole column, and its count; op 0 ==, 1 !=, 2 <=, 3 >.");
    m.def("split_child_rows", &child_rows, py::arg("column"), py::arg("rows"), py::arg("op"), py::arg("value"),
          "(the rows where column op value holds, in the order given, and their mask over the whole\n"
          "column): a child of a split picked out of its parent's rows; op as split_child_mask's.");
}
