// Bindings of the early-stopping distinct-value counts of the column-kind guess.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <string>
#include <vector>

#include "array_views.hpp"
#include "vorq/distinct.hpp"

namespace py = pybind11;
namespace ds = vorq::distinct;
using vorq::bindings::DoubleArray;
using vorq::bindings::Int64Array;
using vorq::bindings::require_1d;

void register_distinct(py::module_ &m) {
    m.def(
        "distinct_counts_bounded",
        [](const py::list &columns, std::size_t bound, std::size_t threads) {
            // The arrays stay referenced here while the kernel reads them without the GIL.
            std::vector<py::array> held;
            std::vector<ds::Column> views;
            held.reserve(columns.size());
            views.reserve(columns.size());
            for (const auto &item : columns) {
                auto array = py::reinterpret_borrow<py::array>(item);
                require_1d(array, "every column");
                ds::Column view;
                view.n = static_cast<std::size_t>(array.shape(0));
                const char kind = array.dtype().kind();
                if (kind == 'f' && array.itemsize() == 8) {
                    held.push_back(DoubleArray::ensure(array));
                    view.floats = static_cast<const double *>(held.back().data());
                } else if (kind == 'i' && array.itemsize() == 8) {
                    held.push_back(Int64Array::ensure(array));
                    view.ints = static_cast<const std::int64_t *>(held.back().data());
                } else {
                    throw py::type_error("columns must be int64 or float64 arrays");
                }
                views.push_back(view);
            }
            std::vector<std::size_t> counts;
            {
                py::gil_scoped_release release;
                counts = ds::bounded_counts(views, bound, threads);
            }
            py::array_t<std::int64_t> out(static_cast<py::ssize_t>(counts.size()));
            for (std::size_t i = 0; i < counts.size(); ++i)
                out.mutable_data()[i] = static_cast<std::int64_t>(counts[i]);
            return out;
        },
        py::arg("columns"), py::arg("bound"), py::arg("threads") = 0,
        "The distinct-value count of every int64 or float64 column (all NaN one value, -0.0 equal to 0.0),\n"
        "or bound + 1 for a column with more than `bound`, found on up to `threads` threads (0: one per\n"
        "hardware thread).");
}
