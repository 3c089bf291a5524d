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

// The returned Sample holds bare pointers into the three arrays and owns nothing, so the arrays
// must outlive it. side_shares keeps them alive as its own parameters until the kernel is done.
vorq::category_shares::Sample sample_of(const Int64Array &groups, const Int64Array &codes, const Int64Array &rows) {
    // The length of rows is the reference that the other two arrays are held to. The kernel gets a
    // single length for all three pointers, so a shorter groups or codes would be read past its
    // end.
    require_1d_of(static_cast<std::size_t>(rows.shape(0)),
                  "the groups, codes and rows of a sample must be one-dimensional, of one length", groups, codes, rows);
    return {groups.data(), codes.data(), rows.data(), static_cast<std::size_t>(rows.shape(0))};
}

// Fills a new sides x width array row by row from a flat vector. With 4 sides and a width of 3,
// values[5] lands in row 1, column 2. The copy is bounded by the vector, not by the array, so
// values must hold no more than sides * width entries.
template <typename T>
py::array_t<T> matrix(const std::vector<T> &values, std::size_t sides, std::size_t width) {
    py::array_t<T> out({static_cast<py::ssize_t>(sides), static_cast<py::ssize_t>(width)});
    std::copy(values.begin(), values.end(), out.mutable_data());
    return out;
}

py::tuple side_shares(const Int64Array &first_groups, const Int64Array &first_codes, const Int64Array &first_rows,
                      const Int64Array &second_groups, const Int64Array &second_codes, const Int64Array &second_rows,
                      std::size_t candidates, std::size_t width, bool cumulative, std::int64_t offset,
                      std::int64_t nan_code) {
    const auto first = sample_of(first_groups, first_codes, first_rows);
    const auto second = sample_of(second_groups, second_codes, second_rows);
    // Declared outside the try block so that the result is still there once the lock is held again
    // and the arrays are built.
    vorq::category_shares::SideShares shares;
    try {
        // The kernel works on plain memory only, so other Python threads may run meanwhile and
        // must not write to the inputs. The lock is back when this scope is left, also when an
        // exception leaves it, so the handler and the array building below run with it.
        py::gil_scoped_release release;
        shares = vorq::category_shares::side_shares(first, second, candidates, width, cumulative, offset, nan_code);
    } catch (const std::invalid_argument &error) {
        throw py::value_error(error.what());
    }
    // A candidate has a left and a right side: 3 candidates give 6 rows, rows 0 to 2 the left
    // sides and rows 3 to 5 the right ones. The column count comes from the kernel's result, not
    // from the width argument.
    const std::size_t sides = 2 * candidates;
    return py::make_tuple(matrix(shares.first, sides, shares.columns), matrix(shares.second, sides, shares.columns),
                          matrix(shares.places, sides, shares.columns), to_array(shares.listed), to_array(shares.held),
                          to_array(shares.first_sizes), to_array(shares.second_sizes));
}

py::array_t<double> row_sums(const DoubleArray &values, const Int64Array &places, const Int64Array &listed,
                             const Int64Array &lengths) {
    // The dimensions are tested first, so the shapes on axis 1 are only read from arrays that have
    // that axis. One shape for both lets the kernel take a single row count and width for values
    // and places.
    if (values.ndim() != 2 || places.ndim() != 2 || places.shape(0) != values.shape(0) ||
        places.shape(1) != values.shape(1)) {
        throw py::value_error("values and places must be two-dimensional, of one shape");
    }
    const std::size_t rows = static_cast<std::size_t>(values.shape(0));
    require_1d_of(rows, "listed and lengths must be one-dimensional, with an entry per row of values", listed, lengths);
    std::vector<double> sums;
    try {
        py::gil_scoped_release release;
        sums =
            vorq::category_shares::row_sums(values.data(), places.data(), rows,
                                            static_cast<std::size_t>(values.shape(1)), listed.data(), lengths.data());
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
          "(first sample's shares, second sample's shares, places, categories listed, categories held, first\n"
          "sizes, second sizes) of every left side of the candidates, then every right side, the shares of\n"
          "the categories a row counts in the order of a two-sample category binning: by first row in the\n"
          "first sample, then in the second plus offset; each row of nan_code (-1: none) a category of its\n"
          "own that neither sample holds, which is held but not listed; places: each listed category's\n"
          "place among those held.");
    m.def("category_row_sums", &row_sums, py::arg("values"), py::arg("places"), py::arg("listed"), py::arg("lengths"),
          "The NumPy sum of each row r of lengths[r] values, values[r, k] at places[r, k] for k below\n"
          "listed[r] and 0.0 elsewhere.");
}
