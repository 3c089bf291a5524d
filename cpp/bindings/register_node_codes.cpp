// Bindings of the codes of a tree node's rows.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "array_views.hpp"
#include "vorq/node_codes.hpp"

namespace py = pybind11;
using namespace vorq::bindings;

namespace {

std::size_t table_rows(const std::vector<Int64Array> &columns, const Int64Array &cells) {
    const std::size_t n = static_cast<std::size_t>(cells.shape(0));
    for (const auto &column : columns) {
        require_1d_of(n, "every code column must be one-dimensional with an entry per row of cells", column);
    }
    return n;
}

py::tuple gather_codes(const std::vector<Int64Array> &columns, const Int64Array &cells, const Int64Array &rows,
                       std::size_t n_cells) {
    require_1d(cells, "cells");
    require_1d(rows, "rows");
    const std::size_t n_table_rows = table_rows(columns, cells);
    const std::size_t n_rows = static_cast<std::size_t>(rows.shape(0));
    std::vector<const std::int64_t *> data;
    std::vector<py::array_t<std::int64_t>> gathered;
    std::vector<std::int64_t *> out;
    for (const auto &column : columns) {
        data.push_back(column.data());
        gathered.emplace_back(static_cast<py::ssize_t>(n_rows));
        out.push_back(gathered.back().mutable_data());
    }
    py::array_t<std::int64_t> cell_counts(static_cast<py::ssize_t>(n_cells));
    std::int64_t *counts = cell_counts.mutable_data();
    std::int64_t missing = 0;
    try {
        py::gil_scoped_release release;
        missing =
            vorq::node_codes::gather_codes(data, cells.data(), n_table_rows, rows.data(), n_rows, n_cells, out, counts);
    } catch (const std::invalid_argument &error) {
        throw py::value_error(error.what());
    }
    py::tuple codes(gathered.size());
    for (std::size_t c = 0; c < gathered.size(); ++c) codes[c] = gathered[c];
    return py::make_tuple(codes, cell_counts, missing);
}

py::tuple present_codes(const Int64Array &column, const Int64Array &rows, std::size_t n_codes) {
    require_1d(column, "column");
    require_1d(rows, "rows");
    vorq::node_codes::PresentCodes present;
    try {
        py::gil_scoped_release release;
        present = vorq::node_codes::present_codes(column.data(), static_cast<std::size_t>(column.shape(0)), rows.data(),
                                                  static_cast<std::size_t>(rows.shape(0)), n_codes);
    } catch (const std::invalid_argument &error) {
        throw py::value_error(error.what());
    }
    // One entry more, -1, answers a missing code: Python looks it up at position -1.
    py::array_t<std::int64_t> position_of_code(static_cast<py::ssize_t>(n_codes + 1));
    std::copy(present.position_of_code.begin(), present.position_of_code.end(), position_of_code.mutable_data());
    position_of_code.mutable_data()[n_codes] = -1;
    return py::make_tuple(to_array(present.codes), position_of_code, present.missing);
}

}  // namespace

void register_node_codes(py::module_ &m) {
    m.def("node_gather_codes", &gather_codes, py::arg("columns"), py::arg("cells"), py::arg("rows"), py::arg("n_cells"),
          "((each column's codes at the rows), count of each cell 0 .. n_cells - 1 among the rows,\n"
          "rows whose cell is negative): the codes of a node's rows, kept for every row of the table.");
    m.def("node_present_codes", &present_codes, py::arg("column"), py::arg("rows"), py::arg("n_codes"),
          "(the codes 0 .. n_codes - 1 the rows hold, ascending; each code's position among them, -1\n"
          "for one they do not hold, and one entry more, -1; whether a row holds a negative code).");
}
