// Bindings of the candidate sweeps of the segment trees.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "array_views.hpp"
#include "vorq/candidate_sweep.hpp"
#include "vorq/category_sweep.hpp"
#include "vorq/ks_sweep.hpp"

namespace py = pybind11;
using namespace vorq::bindings;
namespace cs = vorq::candidate_sweep;

namespace {

// Arrays are checked and kept alive here while the GIL is released.
struct Keep {
    std::vector<py::array> arrays;

    const std::int64_t *ints(const py::handle &object, const char *name, std::size_t min_size = 0) {
        if (!py::isinstance<ExactArray<std::int64_t>>(object))
            throw py::type_error(std::string(name) + " must be an int64 array");
        auto array = py::reinterpret_borrow<ExactArray<std::int64_t>>(object);
        check(array, name, min_size);
        return array.data();
    }

    // Of an exact array type, which holds contiguous arrays only.
    void check(const py::array &array, const char *name, std::size_t min_size) {
        require_1d(array, name);
        if (static_cast<std::size_t>(array.shape(0)) < min_size)
            throw py::value_error(std::string(name) + " is too short");
        arrays.push_back(array);
    }

    // Row codes carried along an order: uint16, one per row of the order.
    const std::uint16_t *codes(const py::handle &object, const char *name, std::size_t size) {
        if (!py::isinstance<ExactArray<std::uint16_t>>(object)) {
            throw py::type_error(std::string(name) + " must be a uint16 array");
        }
        auto array = py::reinterpret_borrow<ExactArray<std::uint16_t>>(object);
        check(array, name, size);
        if (static_cast<std::size_t>(array.shape(0)) != size)
            throw py::value_error(std::string(name) + " has the wrong length");
        return array.data();
    }

    // A value column as int64 or double; exactly one of the two pointers is set.
    void values(const py::handle &object, const char *name, const std::int64_t *&as_int, const double *&as_double) {
        as_int = nullptr;
        as_double = nullptr;
        if (py::isinstance<ExactArray<std::int64_t>>(object)) {
            as_int = ints(object, name);
        } else if (py::isinstance<ExactArray<double>>(object)) {
            auto array = py::reinterpret_borrow<ExactArray<double>>(object);
            check(array, name, 0);
            as_double = array.data();
        } else {
            throw py::type_error(std::string(name) + " must be an int64 or float64 array");
        }
    }
};

std::size_t length(const py::handle &object) { return static_cast<std::size_t>(py::len(object)); }

// Every row position and code must lie inside its table, or the kernels would read outside it.
void check_positions(const std::int64_t *positions, std::size_t n, std::size_t rows, const char *name) {
    for (std::size_t i = 0; i < n; ++i) {
        if (positions[i] < 0 || static_cast<std::size_t>(positions[i]) >= rows) {
            throw std::invalid_argument(std::string(name) + " holds a position outside the table");
        }
    }
}

void check_codes(const std::int64_t *codes, std::size_t n, std::size_t width, const char *message) {
    for (std::size_t i = 0; i < n; ++i) {
        if (codes[i] < 0 || static_cast<std::size_t>(codes[i]) >= width) throw std::invalid_argument(message);
    }
}

// The counts of a node's candidates, rows by width, handed over as they are.
py::array_t<std::int64_t> matrix(std::vector<std::int64_t> &&values, std::size_t rows, std::size_t width) {
    return owning_array(std::move(values), {static_cast<py::ssize_t>(rows), static_cast<py::ssize_t>(width)});
}

// A node as the sweeps take it across the boundary, in one value whose fields the caller names: its
// features of each kind (tuples, see sweep_features), its x rows and every x row's code, and
// optionally the same of y, and the quantile levels of its continuous candidates. A new input is one
// field more here and where the caller fills it.
struct SweepInputs {
    py::list continuous, categorical;
    ExactArray<std::int64_t> x_rows, x_payload;
    std::size_t x_codes = 0;
    py::object y_rows = py::none(), y_payload = py::none();
    std::size_t y_codes = 0;
    ExactArray<double> levels;
};

// The inputs of one sweep of a node, checked, with the arrays they point into kept alive.
struct SweepCall {
    Keep keep;
    cs::Node node;
    std::vector<cs::ContinuousInput> continuous;
    std::vector<cs::CategoricalInput> categorical;
};

void parse_sweep(SweepCall &call, const SweepInputs &in) {
    const ExactArray<std::int64_t> &x_rows = in.x_rows, &x_payload = in.x_payload;
    const py::object &y_rows = in.y_rows, &y_payload = in.y_payload;
    const std::size_t x_width = in.x_codes, y_width = in.y_codes;
    const ExactArray<double> &levels = in.levels;
    Keep &keep = call.keep;
    cs::Node &node = call.node;
    const std::size_t x_table = static_cast<std::size_t>(x_payload.shape(0));
    node.x_rows = keep.ints(x_rows, "x_rows");
    node.x_n = static_cast<std::size_t>(x_rows.shape(0));
    if (x_width > cs::kMaxCodes || y_width > cs::kMaxCodes) throw py::value_error("at most 65536 row codes");
    node.x_table = x_table;
    node.x = {keep.ints(x_payload, "x_payload"), x_width};
    std::size_t y_table = 0;
    if (!y_rows.is_none() && !y_payload.is_none()) {
        node.y_rows = keep.ints(y_rows, "y_rows");
        node.y_n = length(y_rows);
        y_table = length(y_payload);
        node.y_table = y_table;
        node.y = {keep.ints(y_payload, "y_payload"), y_width};
    }
    node.levels = levels.data();
    node.k = static_cast<std::size_t>(levels.size());

    std::vector<cs::ContinuousInput> &continuous_in = call.continuous;
    for (const auto &item : in.continuous) {
        const auto parts = item.cast<py::tuple>();
        cs::ContinuousInput feature;
        keep.values(parts[0], "x_values", feature.x_int, feature.x_double);
        if (length(parts[0]) != x_table) throw py::value_error("x_values needs one value per row of x");
        feature.x_order = keep.ints(parts[1], "x_order");
        // The kernel checks that the order's positions lie in the table, on the feature's own thread.
        if (length(parts[1]) != node.x_n) throw py::value_error("x_order needs one position per row of the node");
        if (parts.size() > 2 && !parts[2].is_none() && node.y_rows != nullptr) {
            keep.values(parts[2], "y_values", feature.y_int, feature.y_double);
            if (length(parts[2]) != y_table) throw py::value_error("y_values needs one value per row of y");
        }
        if (parts.size() > 3 && !parts[3].is_none()) {
            feature.x_codes = keep.codes(parts[3], "x_codes", node.x_n);
        }
        continuous_in.push_back(feature);
    }
    std::vector<cs::CategoricalInput> &categorical_in = call.categorical;
    for (const auto &item : in.categorical) {
        const auto parts = item.cast<py::tuple>();
        cs::CategoricalInput feature;
        feature.x_codes = keep.ints(parts[0], "x_codes");
        feature.categories = parts[1].cast<std::size_t>();
        if (length(parts[0]) != x_table) throw py::value_error("x_codes needs one code per row of x");
        if (parts.size() > 2 && !parts[2].is_none() && node.y_rows != nullptr) {
            feature.y_codes = keep.ints(parts[2], "y_codes");
            if (length(parts[2]) != y_table) throw py::value_error("y_codes needs one code per row of y");
        }
        categorical_in.push_back(feature);
    }
}

// The checks of a parsed sweep that read whole arrays, made while the interpreter lock is let go, as the
// sweep itself runs: of the node's rows, the codes of every row, and each categorical feature's codes of
// the node's rows, which are all the kernels read of them.
void check_sweep(const SweepCall &call) {
    const cs::Node &node = call.node;
    check_positions(node.x_rows, node.x_n, node.x_table, "x_rows");
    check_codes(node.x.codes, node.x_table, node.x.width, "x_payload holds a code outside [0, x_codes)");
    if (node.y_rows != nullptr) {
        check_positions(node.y_rows, node.y_n, node.y_table, "y_rows");
        check_codes(node.y.codes, node.y_table, node.y.width, "y_payload holds a code outside [0, y_codes)");
    }
    for (const cs::CategoricalInput &feature : call.categorical) {
        for (std::size_t i = 0; i < node.x_n; ++i) {
            const std::int64_t code = feature.x_codes[node.x_rows[i]];
            if (code < 0 || static_cast<std::size_t>(code) >= feature.categories) {
                throw std::invalid_argument("x_codes holds a code outside [0, categories)");
            }
        }
    }
}

py::tuple sweep_features(const SweepInputs &in, std::size_t threads) {
    SweepCall call;
    parse_sweep(call, in);
    const std::size_t x_width = in.x_codes, y_width = in.y_codes;
    const cs::Node &node = call.node;
    const std::vector<cs::ContinuousInput> &continuous_in = call.continuous;
    const std::vector<cs::CategoricalInput> &categorical_in = call.categorical;
    std::vector<cs::Result> continuous_out;
    std::vector<cs::Result> categorical_out;
    {
        py::gil_scoped_release release;
        check_sweep(call);
        cs::sweep_all(node, continuous_in, categorical_in, threads, continuous_out, categorical_out);
    }
    const bool with_y = node.y_rows != nullptr;
    py::list continuous_results;
    for (std::size_t f = 0; f < continuous_out.size(); ++f) {
        cs::Result &result = continuous_out[f];
        if (!result.splittable) {
            continuous_results.append(py::none());
            continue;
        }
        const std::size_t k = result.thresholds.size();
        const bool y_here = with_y && (continuous_in[f].y_double != nullptr || continuous_in[f].y_int != nullptr);
        continuous_results.append(
            py::make_tuple(to_array(result.thresholds), matrix(std::move(result.x_left), k, x_width),
                           y_here ? py::object(matrix(std::move(result.y_left), k, y_width)) : py::object(py::none())));
    }
    py::list categorical_results;
    for (std::size_t f = 0; f < categorical_out.size(); ++f) {
        cs::Result &result = categorical_out[f];
        const std::size_t m = result.present.size();
        const bool y_here = with_y && categorical_in[f].y_codes != nullptr;
        categorical_results.append(
            py::make_tuple(to_array(result.present), matrix(std::move(result.x_left), m, x_width),
                           y_here ? py::object(matrix(std::move(result.y_left), m, y_width)) : py::object(py::none())));
    }
    return py::make_tuple(continuous_results, categorical_results);
}

py::tuple ks_sweep_statistics(const SweepInputs &in, std::size_t threads) {
    SweepCall call;
    parse_sweep(call, in);
    std::vector<vorq::ks_sweep::SideStatistics> out;
    try {
        py::gil_scoped_release release;
        check_sweep(call);
        out = vorq::ks_sweep::sweep_statistics(call.node, call.continuous, call.categorical, threads);
    } catch (const std::invalid_argument &error) {
        throw py::value_error(error.what());
    }
    py::list continuous_results, categorical_results;
    for (std::size_t f = 0; f < out.size(); ++f) {
        const vorq::ks_sweep::SideStatistics &sides = out[f];
        const bool is_continuous = f < call.continuous.size();
        py::list &results = is_continuous ? continuous_results : categorical_results;
        if (!sides.splittable) {
            results.append(py::none());
            continue;
        }
        py::object candidates =
            is_continuous ? py::object(to_array(sides.thresholds)) : py::object(to_array(sides.present));
        results.append(py::make_tuple(candidates, to_array(sides.x_left), to_array(sides.y_left), to_array(sides.left),
                                      to_array(sides.right), to_array(sides.x_left_present),
                                      to_array(sides.y_left_present), to_array(sides.x_right_present),
                                      to_array(sides.y_right_present)));
    }
    return py::make_tuple(continuous_results, categorical_results);
}

// Every feature's sides stacked, in feature order, as wide as the most categories a side holds: the
// shares of each sample and the places, and per side the categories listed and held and the rows of
// each sample.
class StackedShares {
public:
    explicit StackedShares(const std::vector<vorq::category_sweep::FeatureShares> &features) {
        for (const auto &feature : features) {
            sides_ += feature.shares.held.size();
            columns_ = std::max(columns_, feature.shares.columns);
        }
        const std::vector<py::ssize_t> shape{static_cast<py::ssize_t>(sides_), static_cast<py::ssize_t>(columns_)};
        first_ = py::array_t<double>(shape);
        second_ = py::array_t<double>(shape);
        places_ = py::array_t<std::int64_t>(shape);
        std::fill(first_.mutable_data(), first_.mutable_data() + sides_ * columns_, 0.0);
        std::fill(second_.mutable_data(), second_.mutable_data() + sides_ * columns_, 0.0);
        std::fill(places_.mutable_data(), places_.mutable_data() + sides_ * columns_, std::int64_t{0});
        for (auto *sizes : {&listed_, &held_, &first_sizes_, &second_sizes_}) sizes->reserve(sides_);
    }

    // The sides of the next feature that has some.
    void add(const vorq::category_shares::SideShares &shares) {
        for (std::size_t s = 0; s < shares.held.size(); ++s, ++row_) {
            const auto from = static_cast<std::ptrdiff_t>(s * shares.columns);
            std::copy_n(shares.first.begin() + from, shares.columns, first_.mutable_data() + row_ * columns_);
            std::copy_n(shares.second.begin() + from, shares.columns, second_.mutable_data() + row_ * columns_);
            std::copy_n(shares.places.begin() + from, shares.columns, places_.mutable_data() + row_ * columns_);
        }
        listed_.insert(listed_.end(), shares.listed.begin(), shares.listed.end());
        held_.insert(held_.end(), shares.held.begin(), shares.held.end());
        first_sizes_.insert(first_sizes_.end(), shares.first_sizes.begin(), shares.first_sizes.end());
        second_sizes_.insert(second_sizes_.end(), shares.second_sizes.begin(), shares.second_sizes.end());
    }

    py::tuple with(const py::list &continuous, const py::list &categorical) const {
        return py::make_tuple(continuous, categorical, first_, second_, places_, to_array(listed_), to_array(held_),
                              to_array(first_sizes_), to_array(second_sizes_));
    }

private:
    std::size_t sides_ = 0, columns_ = 0, row_ = 0;
    py::array_t<double> first_, second_;
    py::array_t<std::int64_t> places_;
    std::vector<std::int64_t> listed_, held_, first_sizes_, second_sizes_;
};

py::tuple category_sweep_shares(const SweepInputs &in, std::size_t threads, std::int64_t nan_code) {
    SweepCall call;
    parse_sweep(call, in);
    std::vector<vorq::category_sweep::FeatureShares> out;
    try {
        py::gil_scoped_release release;
        check_sweep(call);
        out = vorq::category_sweep::sweep_shares(call.node, call.continuous, call.categorical, nan_code, threads);
    } catch (const std::invalid_argument &error) {
        throw py::value_error(error.what());
    }
    StackedShares stacked(out);
    py::list continuous_results, categorical_results;
    for (std::size_t f = 0; f < out.size(); ++f) {
        const vorq::category_sweep::FeatureShares &feature = out[f];
        const bool is_continuous = f < call.continuous.size();
        py::list &results = is_continuous ? continuous_results : categorical_results;
        if (!feature.splittable) {
            results.append(py::none());
            continue;
        }
        results.append(is_continuous ? py::object(to_array(feature.thresholds))
                                     : py::object(to_array(feature.present)));
        stacked.add(feature.shares);
    }
    return stacked.with(continuous_results, categorical_results);
}

py::tuple partition_orders(const py::list &orders, const py::list &codes, const ExactArray<std::uint8_t> &left,
                           const ExactArray<std::uint8_t> &right, std::size_t threads) {
    Keep keep;
    const std::size_t rows = static_cast<std::size_t>(left.size());
    if (static_cast<std::size_t>(right.size()) != rows) throw py::value_error("left and right need a flag per row");
    if (!codes.empty() && codes.size() != orders.size()) throw py::value_error("codes need one array per order");
    // Each row's side byte (bit 0 left, bit 1 right only), and the rows of the first order on each side.
    std::vector<std::uint8_t> sides(rows);
    std::size_t left_size = 0, right_size = 0;
    {
        const std::int64_t *first = orders.empty() ? nullptr : keep.ints(orders[0], "order");
        const std::size_t first_size = orders.empty() ? 0 : length(orders[0]);
        py::gil_scoped_release release;
        const std::uint8_t *on_left = left.data();
        const std::uint8_t *on_right = right.data();
        for (std::size_t row = 0; row < rows; ++row) {
            const unsigned l = on_left[row] != 0 ? 1U : 0U;
            const unsigned r = on_right[row] != 0 && l == 0 ? 2U : 0U;
            sides[row] = static_cast<std::uint8_t>(l | r);
        }
        for (std::size_t i = 0; i < first_size; ++i) {
            // A row outside the table is refused by the partition itself.
            if (first[i] < 0 || static_cast<std::size_t>(first[i]) >= rows) break;
            const unsigned side = sides[static_cast<std::size_t>(first[i])];
            left_size += side & 1U;
            right_size += (side >> 1) & 1U;
        }
    }
    cs::Partition partition;
    std::vector<py::array_t<std::int64_t>> left_arrays;
    std::vector<py::array_t<std::int64_t>> right_arrays;
    std::vector<py::array_t<std::uint16_t>> left_code_arrays;
    std::vector<py::array_t<std::uint16_t>> right_code_arrays;
    for (std::size_t f = 0; f < orders.size(); ++f) {
        partition.orders.push_back(keep.ints(orders[f], "order"));
        partition.sizes.push_back(length(orders[f]));
        left_arrays.emplace_back(static_cast<py::ssize_t>(left_size + 1));
        right_arrays.emplace_back(static_cast<py::ssize_t>(right_size + 1));
        partition.left_out.push_back(left_arrays.back().mutable_data());
        partition.right_out.push_back(right_arrays.back().mutable_data());
        if (!codes.empty()) {
            partition.codes.push_back(keep.codes(codes[f], "codes", partition.sizes.back()));
            left_code_arrays.emplace_back(static_cast<py::ssize_t>(left_size + 1));
            right_code_arrays.emplace_back(static_cast<py::ssize_t>(right_size + 1));
            partition.left_codes.push_back(left_code_arrays.back().mutable_data());
            partition.right_codes.push_back(right_code_arrays.back().mutable_data());
        }
    }
    {
        py::gil_scoped_release release;
        cs::partition_orders(partition, rows, sides.data(), left_size, right_size, threads);
    }
    // Views without the scratch place.
    const py::slice left_part(0, static_cast<py::ssize_t>(left_size), 1);
    const py::slice right_part(0, static_cast<py::ssize_t>(right_size), 1);
    py::list parts[4];
    for (std::size_t f = 0; f < left_arrays.size(); ++f) {
        parts[0].append(left_arrays[f][left_part]);
        parts[1].append(right_arrays[f][right_part]);
    }
    for (std::size_t f = 0; f < left_code_arrays.size(); ++f) {
        parts[2].append(left_code_arrays[f][left_part]);
        parts[3].append(right_code_arrays[f][right_part]);
    }
    return py::make_tuple(parts[0], parts[1], parts[2], parts[3]);
}

}  // namespace

void register_candidate_sweep(py::module_ &m) {
    py::class_<SweepInputs>(m, "SweepNodeInputs",
                            "A node as the sweeps take it, each field named: continuous and categorical features\n"
                            "(see sweep_features), x_rows and x_payload (int64) with x_codes codes, optionally\n"
                            "y_rows and y_payload with y_codes, and the quantile levels (float64).")
        .def(py::init<>())
        .def_readwrite("continuous", &SweepInputs::continuous)
        .def_readwrite("categorical", &SweepInputs::categorical)
        .def_readwrite("x_rows", &SweepInputs::x_rows)
        .def_readwrite("x_payload", &SweepInputs::x_payload)
        .def_readwrite("x_codes", &SweepInputs::x_codes)
        .def_readwrite("y_rows", &SweepInputs::y_rows)
        .def_readwrite("y_payload", &SweepInputs::y_payload)
        .def_readwrite("y_codes", &SweepInputs::y_codes)
        .def_readwrite("levels", &SweepInputs::levels);
    m.def("sweep_features", &sweep_features, py::arg("node"), py::arg("threads"),
          "For every feature of a node: its candidates and, per candidate, the code counts on its left side.\n"
          "continuous: (x_values, x_order[, y_values[, x_codes]]) tuples -> (thresholds, x_left, y_left)\n"
          "or None when not splittable; categorical: (x_codes, categories[, y_codes]) tuples ->\n"
          "(present categories, x_left, y_left).");
    m.def("ks_sweep_statistics", &ks_sweep_statistics, py::arg("node"), py::arg("threads"),
          "For every feature of a node, as sweep_features takes them (both samples given, coded alike by\n"
          "the ranks of the score values, NaN's code last): (candidates, base rows on the left, comparison\n"
          "rows on the left, left statistics, right statistics, then the base and the comparison values\n"
          "present on the left and on the right), the two-sample Kolmogorov-Smirnov statistic of the values\n"
          "present of each side's comparison rows against its base rows; None for a continuous feature\n"
          "that cannot be split.");
    m.def("category_sweep_shares", &category_sweep_shares, py::arg("node"), py::arg("threads"), py::arg("nan_code"),
          "For every feature of a node, as sweep_features takes them (both samples given, coded alike by the\n"
          "score feature's categories, nan_code the code of NaN or -1): (continuous candidates or None when\n"
          "not splittable, categorical candidates, then of every side of every feature in turn, each\n"
          "feature's left sides before its right ones: the comparison rows' shares, the base rows' shares,\n"
          "places, categories listed, categories held, comparison rows, base rows), the shares as\n"
          "category_side_shares gives them with\n"
          "the comparison rows first; a categorical feature of fewer than two candidates has no sides.");
    m.def("sweep_partition_orders", &partition_orders, py::arg("orders"), py::arg("codes"), py::arg("left"),
          py::arg("right"), py::arg("threads"),
          "(left orders, right orders, left codes, right codes): each order split stably into its rows of the\n"
          "flags left and those of right (a row of both on the left, of neither dropped), the uint16 codes\n"
          "carried along it (one array per order, or none) going the same way; every order must hold as many\n"
          "rows of each side as the first.");
}
