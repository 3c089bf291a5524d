// Bindings of the best candidate split of every split column of an issue-tree node.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <string>
#include <vector>

#include "array_views.hpp"
#include "side_rule_codes.hpp"
#include "vorq/binning.hpp"
#include "vorq/node_split_scores.hpp"

namespace py = pybind11;
using namespace vorq::bindings;
namespace nss = vorq::node_split_scores;

namespace {

// An array over every row of the data, kept alive by `held` while the lock is released.
template <typename Array>
const typename Array::value_type *every_row(const py::object &value, std::size_t n_all, const char *name,
                                            std::vector<py::array> &held) {
    if (value.is_none()) return nullptr;
    Array array = Array::ensure(value);
    require_1d_of(n_all, (std::string(name) + " must be one-dimensional with one entry per row of the data").c_str(),
                  array);
    held.push_back(array);
    return array.data();
}

// The split columns, every one over all n_all rows of the data, kept alive by `held`.
std::vector<nss::SplitColumn> split_columns(const Int64Array &rows, const py::list &columns,
                                            const std::vector<std::int64_t> &n_codes, std::vector<py::array> &held,
                                            std::size_t &n_all) {
    require_1d(rows, "rows");
    if (static_cast<std::size_t>(py::len(columns)) != n_codes.size()) {
        throw py::value_error("one number of codes per column (negative for a continuous one)");
    }
    std::vector<nss::SplitColumn> split(n_codes.size());
    for (std::size_t c = 0; c < split.size(); ++c) {
        py::array column = py::array::ensure(columns[c]);
        require_1d_all("every column must be one-dimensional", column);
        if (c == 0) n_all = static_cast<std::size_t>(column.size());
        const char kind = column.dtype().kind();
        const bool doubles = kind == 'f' && column.itemsize() == 8;
        if (!doubles && !(kind == 'i' && column.itemsize() == 8)) {
            throw py::type_error("every column must be an int64 or float64 array");
        }
        if (n_codes[c] >= 0 && doubles) throw py::type_error("category codes must be int64");
        split[c].categorical = n_codes[c] >= 0;
        split[c].n_codes = static_cast<std::size_t>(std::max<std::int64_t>(n_codes[c], 0));
        if (doubles) {
            split[c].doubles = every_row<DoubleArray>(column, n_all, "every column", held);
        } else {
            split[c].integers = every_row<Int64Array>(column, n_all, "every column", held);
        }
    }
    return split;
}

// The quantile levels of a node's thresholds, each within [0, 1].
nss::Levels levels_of(const DoubleArray &levels) {
    require_1d(levels, "levels");
    vorq::binning::require_quantile_levels(levels.data(), static_cast<std::size_t>(levels.size()));
    return nss::Levels(levels.data(), levels.data() + levels.size());
}

// The threshold buckets handed back to node_split_scores, one entry per column, for the node's n rows
// (a bucket past its thresholds is refused by the side measures, as any bucket is).
std::vector<nss::BucketsView> given_buckets(const py::object &given, std::size_t n_columns, std::size_t n,
                                            std::vector<py::array> &held) {
    const py::tuple parts = given.cast<py::tuple>();
    if (parts.size() != 3) throw py::value_error("given buckets are (status, thresholds, buckets)");
    const auto status = ArrayOf<std::int8_t>::ensure(parts[0]);
    const py::list thresholds = parts[1].cast<py::list>(), buckets = parts[2].cast<py::list>();
    if (!status || static_cast<std::size_t>(status.size()) != n_columns ||
        static_cast<std::size_t>(py::len(thresholds)) != n_columns ||
        static_cast<std::size_t>(py::len(buckets)) != n_columns) {
        throw py::value_error("given buckets for every column");
    }
    held.push_back(status);
    std::vector<nss::BucketsView> views(n_columns);
    for (std::size_t c = 0; c < n_columns; ++c) {
        views[c].status = static_cast<vorq::ColumnStatus>(status.data()[c]);
        if (views[c].status != vorq::ColumnStatus::Scored) continue;
        const DoubleArray cuts = DoubleArray::ensure(thresholds[c]);
        const Int64Array of_row = Int64Array::ensure(buckets[c]);
        if (!cuts || !of_row || static_cast<std::size_t>(of_row.size()) != n) {
            throw py::value_error("given buckets must hold one bucket per row of the node");
        }
        held.push_back(cuts);
        held.push_back(of_row);
        views[c].thresholds = cuts.data();
        views[c].k = static_cast<std::size_t>(cuts.size());
        views[c].buckets = of_row.data();
    }
    return views;
}

// A node of an issue tree as node_split_scores takes it across the boundary, in one value whose fields the
// caller names: the node's rows and the split columns over every row of the data (per column its number of
// codes, negative for a continuous one), what the tree measures and how a side counts (the fields of
// NodeMeasure in node_split_scores.hpp, with its defaults but for the measure), the quantile levels of the
// thresholds, where a row without a value goes, and optionally what node_threshold_buckets gave for the same
// rows and levels. A new input is one field more here and where the caller fills it.
struct NodeSplitInputs {
    Int64Array rows;
    py::list columns;
    std::vector<std::int64_t> n_codes;
    int measure = -1;  // none until named: refused
    py::object a = py::none(), b = py::none(), first = py::none(), second = py::none(), flags = py::none(),
               groups = py::none();
    std::size_t n_first = 0, n_second = 0, n_groups = 1;
    bool difference = false, strict = false;
    double min_samples = 0.0;
    DoubleArray levels;
    std::size_t max_table_cells = 0;
    std::int64_t min_side_rows = 0;
    int missing_side = -1;  // none until named: refused
    py::object given = py::none();
};

nss::Measure measure_of(int measure) {
    if (measure < 0 || measure > 2) throw py::value_error("measure must be 0 (Pearson), 1 (Cramer's V) or 2 (skew)");
    return static_cast<nss::Measure>(measure);
}

// The columns the node's measure reads, over all n_all rows, their arrays kept in `held`.
void measured_columns(nss::NodeMeasure &node, const NodeSplitInputs &in, std::size_t n_all,
                      std::vector<py::array> &held) {
    if (node.measure == nss::Measure::Pearson) {
        node.a = every_row<DoubleArray>(in.a, n_all, "a", held);
        node.b = every_row<DoubleArray>(in.b, n_all, "b", held);
        if (node.a == nullptr || node.b == nullptr) throw py::value_error("Pearson's measure needs a and b");
    } else if (node.measure == nss::Measure::Skew) {
        node.flags = every_row<ByteArray>(in.flags, n_all, "flags", held);
        if (node.flags == nullptr) throw py::value_error("the skew needs the flags of the rows");
    } else {
        node.first = every_row<Int64Array>(in.first, n_all, "first", held);
        node.second = every_row<Int64Array>(in.second, n_all, "second", held);
        if (node.first == nullptr || node.second == nullptr) {
            throw py::value_error("Cramer's V needs the codes first and second");
        }
    }
}

// What the node's sides are measured on and how they count, its arrays over all n_all rows kept in `held`.
nss::NodeMeasure node_measure(nss::Measure measure, const NodeSplitInputs &in, std::size_t n_all,
                              std::vector<py::array> &held) {
    nss::NodeMeasure node;
    node.measure = measure;
    measured_columns(node, in, n_all, held);
    node.n_first = in.n_first;
    node.n_second = in.n_second;
    node.groups = every_row<Int64Array>(in.groups, n_all, "groups", held);
    node.n_groups = in.n_groups;
    node.combine = in.difference ? nss::Combine::Difference : nss::Combine::Size;
    node.strict = in.strict;
    node.min_samples = in.min_samples;
    node.max_table_cells = in.max_table_cells;
    node.min_side_rows = in.min_side_rows;
    return node;
}

// (status, score, best, thresholds) of every column.
py::tuple as_tuple(const std::vector<nss::ColumnScore> &scores) {
    const auto n = static_cast<py::ssize_t>(scores.size());
    py::array_t<std::int8_t> status(n);
    py::array_t<double> score(n);
    py::array_t<std::int64_t> best(n);
    py::list thresholds;
    for (py::ssize_t c = 0; c < n; ++c) {
        status.mutable_data()[c] = static_cast<std::int8_t>(scores[c].status);
        score.mutable_data()[c] = scores[c].score;
        best.mutable_data()[c] = scores[c].best;
        thresholds.append(to_array(scores[c].thresholds));
    }
    return py::make_tuple(status, score, best, thresholds);
}

py::tuple node_split_scores(const NodeSplitInputs &in, std::size_t threads) {
    const nss::Measure measure = measure_of(in.measure);
    if (in.n_groups == 0) throw py::value_error("at least one group");
    const vorq::side_rules::MissingSide missing = missing_side_of(in.missing_side);
    // Every array read with the lock let go is held here, not only by the fields, which Python may set anew
    // meanwhile.
    const Int64Array rows = in.rows;
    std::vector<py::array> held;
    std::size_t n_all = 0;
    const std::vector<nss::SplitColumn> split = split_columns(rows, in.columns, in.n_codes, held, n_all);
    const nss::NodeMeasure node = node_measure(measure, in, n_all, held);
    const nss::Levels ladder = levels_of(in.levels);
    const std::size_t n = static_cast<std::size_t>(rows.size());
    const bool with_given = !in.given.is_none();
    const std::vector<nss::BucketsView> views =
        with_given ? given_buckets(in.given, split.size(), n, held) : std::vector<nss::BucketsView>{};
    std::vector<nss::ColumnScore> scores;
    {
        // A row, code or group out of range raises std::invalid_argument: a ValueError in Python.
        py::gil_scoped_release release;
        scores = nss::node_split_scores(rows.data(), n, n_all, node, split, ladder, missing, threads,
                                        with_given ? &views : nullptr);
    }
    return as_tuple(scores);
}

// The node's inputs, their fields named as Python sets them.
void bind_node_split_inputs(py::module_ &m) {
    py::class_<NodeSplitInputs>(m, "NodeSplitInputs",
                                "A node of an issue tree as node_split_scores takes it, each field named: rows\n"
                                "(int64), the split columns over every row with n_codes (negative: continuous),\n"
                                "the measure (NODE_MEASURE_*, to be named) with a and b, first and second of\n"
                                "n_first and n_second codes, or flags, the rows' groups of n_groups, difference,\n"
                                "strict, min_samples, the quantile levels (float64), max_table_cells,\n"
                                "min_side_rows, missing_side (to be named) and optionally given.")
        .def(py::init<>())
        .def_readwrite("rows", &NodeSplitInputs::rows)
        .def_readwrite("columns", &NodeSplitInputs::columns)
        .def_readwrite("n_codes", &NodeSplitInputs::n_codes)
        .def_readwrite("measure", &NodeSplitInputs::measure)
        .def_readwrite("a", &NodeSplitInputs::a)
        .def_readwrite("b", &NodeSplitInputs::b)
        .def_readwrite("first", &NodeSplitInputs::first)
        .def_readwrite("n_first", &NodeSplitInputs::n_first)
        .def_readwrite("second", &NodeSplitInputs::second)
        .def_readwrite("n_second", &NodeSplitInputs::n_second)
        .def_readwrite("flags", &NodeSplitInputs::flags)
        .def_readwrite("groups", &NodeSplitInputs::groups)
        .def_readwrite("n_groups", &NodeSplitInputs::n_groups)
        .def_readwrite("difference", &NodeSplitInputs::difference)
        .def_readwrite("strict", &NodeSplitInputs::strict)
        .def_readwrite("min_samples", &NodeSplitInputs::min_samples)
        .def_readwrite("levels", &NodeSplitInputs::levels)
        .def_readwrite("max_table_cells", &NodeSplitInputs::max_table_cells)
        .def_readwrite("min_side_rows", &NodeSplitInputs::min_side_rows)
        .def_readwrite("missing_side", &NodeSplitInputs::missing_side)
        .def_readwrite("given", &NodeSplitInputs::given);
}

}  // namespace

void register_node_split_scores(py::module_ &m) {
    // The column statuses every column-searching kernel reports (column_status.hpp) and the measures of
    // an issue-tree node, by the numbers the kernels give and take.
    m.attr("COLUMN_SKIP") = static_cast<int>(vorq::ColumnStatus::Skip);
    m.attr("COLUMN_SCORED") = static_cast<int>(vorq::ColumnStatus::Scored);
    m.attr("COLUMN_FALLBACK") = static_cast<int>(vorq::ColumnStatus::Fallback);
    m.attr("NODE_MEASURE_PEARSON") = static_cast<int>(nss::Measure::Pearson);
    m.attr("NODE_MEASURE_CRAMERS_V") = static_cast<int>(nss::Measure::CramersV);
    m.attr("NODE_MEASURE_SKEW") = static_cast<int>(nss::Measure::Skew);
    bind_node_split_inputs(m);
    m.def("node_split_scores", &node_split_scores, py::arg("node"), py::arg("threads"),
          "(status, score, best, thresholds) of every split column of a node (see node_split_scores.hpp):\n"
          "status 0 no split, 1 scored, 2 to be scored candidate by candidate; of the NodeSplitInputs `levels`:\n"
          "the quantile levels of the continuous columns' thresholds; `min_samples`: the rows a side needs to\n"
          "count; `min_side_rows`: the rows each side needs for a threshold to score; `missing_side`: where a row\n"
          "without a value of a threshold split's column goes (MISSING_ON_RIGHT, MISSING_ON_NEITHER); `given`:\n"
          "what node_threshold_buckets gave for the same rows and levels, read instead of the continuous\n"
          "columns' values.");
    m.def(
        "node_threshold_buckets",
        [](const Int64Array &rows, const py::list &columns, const std::vector<std::int64_t> &n_codes,
           const DoubleArray &levels, std::size_t threads) {
            std::vector<py::array> held;
            std::size_t n_all = 0;
            const std::vector<nss::SplitColumn> split = split_columns(rows, columns, n_codes, held, n_all);
            const nss::Levels ladder = levels_of(levels);
            std::vector<nss::ColumnBuckets> found;
            {
                py::gil_scoped_release release;
                found = nss::node_threshold_buckets(rows.data(), static_cast<std::size_t>(rows.size()), n_all, split,
                                                    ladder, threads);
            }
            py::array_t<std::int8_t> status(static_cast<py::ssize_t>(found.size()));
            py::list thresholds, buckets;
            for (std::size_t c = 0; c < found.size(); ++c) {
                status.mutable_data()[c] = static_cast<std::int8_t>(found[c].status);
                thresholds.append(owning_array(std::move(found[c].thresholds)));
                buckets.append(owning_array(std::move(found[c].buckets)));
            }
            return py::make_tuple(status, thresholds, buckets);
        },
        py::arg("rows"), py::arg("columns"), py::arg("n_codes"), py::arg("levels"), py::arg("threads"),
        "(status, thresholds, buckets) at the quantile `levels` of the continuous columns of a node (see\n"
        "node_split_scores.hpp), to be handed to node_split_scores of any tree whose node holds the same rows.");
}
