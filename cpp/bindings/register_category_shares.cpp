// Bindings of the category shares of a node's candidate sides.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <stdexcept>

#include "array_views.hpp"
#include "vorq/category_shares.hpp"

namespace py = pybind11;
using namespace vorq::bindings;

namespace {

vorq::category_shares::Sample sample_of(const Int64Array &groups, const Int64Array &codes, const Int64Array &rows) {
    require_1d_of(static_cast<std::size_t>(rows.shape(0)),
                  "the groups, codes and rows of a sample must be one-dimensional, of one length", groups, codes, rows);
    return {groups.data(), codes.data(), rows.data(), static_cast<std::size_t>(rows.shape(0))};
}

py::array_t<double> matrix(const std::vector<double> &values, std::size_t sides, std::size_t width) {
    py::array_t<double> out({static_cast<py::ssize_t>(sides), static_cast<py::ssize_t>(width)});
    std::copy(values.begin(), values.end(), out.mutable_data());
    return out;
}

py::tuple side_shares(const Int64Array &first_groups, const Int64Array &first_codes, const Int64Array &first_rows,
                      const Int64Array &second_groups, const Int64Array &second_codes, const Int64Array &second_rows,
                      std::size_t candidates, std::size_t width, bool cumulative, std::int64_t offset,
                      std::int64_t nan_code) {
    const auto first = sample_of(first_groups, first_codes, first_rows);
    const auto second = sample_of(second_groups, second_codes, second_rows);
    vorq::category_shares::SideShares shares;
    try {
        py::gil_scoped_release release;
        shares = vorq::category_shares::side_shares(first, second, candidates, width, cumulative, offset, nan_code);
    } catch (const std::invalid_argument &error) {
        throw py::value_error(error.what());
    }
    const std::size_t sides = 2 * candidates;
    return py::make_tuple(matrix(shares.first, sides, shares.columns), matrix(shares.second, sides, shares.columns),
                          to_array(shares.held), to_array(shares.first_sizes), to_array(shares.second_sizes));
}

py::array_t<double> row_sums(const DoubleArray &values, const Int64Array &lengths) {
    if (values.ndim() != 2) throw py::value_error("values must be two-dimensional");
    const std::size_t rows = static_cast<std::size_t>(values.shape(0));
    require_1d_of(rows, "lengths must be one-dimensional, with an entry per row of values", lengths);
    std::vector<double> sums;
    try {
        py::gil_scoped_release release;
        sums = vorq::category_shares::row_sums(values.data(), rows, static_cast<std::size_t>(values.shape(1)),
                                               lengths.data());
    } catch (const std::invalid_argument &error) {
        throw py::value_error(error.what());
    }
    return to_array(sums);
}

}  // namespace

void register_category_shares(py::module_ &m) {
    m.def("category_side_shares", &side_shares, py::arg("first_groups"), py::arg("first_codes"), py::arg("first_rows"),
          py::arg("second_groups"), py::arg("second_codes"), py::arg("second_rows"), py::arg("candidates"),
          py::arg("width"), py::arg("cumulative"), py::arg("offset"), py::arg("nan_code"),
          "(first sample's shares, second sample's shares, categories held, first sizes, second sizes) of\n"
          "every left side of the candidates, then every right side, the shares in the order of a\n"
          "two-sample category binning: by first row in the first sample, then in the second plus offset;\n"
          "each row of nan_code (-1: none) a category of its own that neither sample holds.");
    m.def("category_row_sums", &row_sums, py::arg("values"), py::arg("lengths"),
          "The NumPy sum of the first lengths[r] values of each row r of a two-dimensional array.");
}
