// Bindings of the concept-drift side scores: per-class target shares of both samples to the largest
// class distance of every side.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "array_views.hpp"
#include "vorq/class_drift_scores.hpp"

namespace py = pybind11;

namespace {

using vorq::bindings::DoubleArray;
using vorq::bindings::require_1d;
using Codes = vorq::bindings::Int64Array;
using vorq::class_drift_scores::Measure;

// The range is tested before the cast because an enum takes an out-of-range number without
// complaint. The callers run this while they hold the interpreter lock, before the kernel starts.
// The same numbers are exported as module attributes in register_class_drift_scores, so a further
// measure needs both places changed.
Measure measure_of(int code) {
    if (code < 0 || code > 2) throw py::value_error("measure must be 0 (KL), 1 (Jensen-Shannon) or 2 (earth mover)");
    return static_cast<Measure>(code);
}

// Checks the dimension before the length, so shape(0) is the whole length of the array and not
// merely its first axis. The name goes into the message, which is how the caller learns which of
// many arrays was wrong.
void require_length(const py::array &array, std::size_t n, const char *name) {
    require_1d(array, name);
    if (static_cast<std::size_t>(array.shape(0)) != n) {
        throw py::value_error(std::string(name) + " must have one entry per row");
    }
}

py::tuple side_scores(const Codes &base_counts, const Codes &base_counted, const Codes &comparison_counts,
                      const Codes &comparison_counted, int measure) {
    if (base_counts.ndim() != 3 || comparison_counts.ndim() != 3) throw py::value_error("counts must be 3-dimensional");
    // All three axes must agree because the kernel gets one number of sides, target classes and
    // feature classes, read below from the base counts alone.
    for (int axis = 0; axis < 3; ++axis) {
        if (base_counts.shape(axis) != comparison_counts.shape(axis)) {
            throw py::value_error("base and comparison counts must have the same shape");
        }
    }
    const auto n_sides = static_cast<std::size_t>(base_counts.shape(0));
    require_length(base_counted, n_sides, "base_counted");
    require_length(comparison_counted, n_sides, "comparison_counted");
    // Both result arrays are created here because making a NumPy array needs the interpreter lock.
    // The kernel then writes straight into their memory and no copy follows.
    py::array_t<double> scores(static_cast<py::ssize_t>(n_sides));
    py::array_t<bool> measured(static_cast<py::ssize_t>(n_sides));
    const Measure kind = measure_of(measure);
    {
        py::gil_scoped_release release;
        // NumPy stores a bool in one byte, so the kernel can fill the measured array as bytes. It
        // must write only 0 or 1 there, since the memory is read back as bool.
        vorq::class_drift_scores::side_scores(
            {base_counts.data(), base_counted.data()}, {comparison_counts.data(), comparison_counted.data()}, n_sides,
            static_cast<std::size_t>(base_counts.shape(1)), static_cast<std::size_t>(base_counts.shape(2)), kind,
            scores.mutable_data(), reinterpret_cast<std::uint8_t *>(measured.mutable_data()));
    }
    return py::make_tuple(scores, measured);
}

using ContinuousInput = std::tuple<DoubleArray, DoubleArray, DoubleArray>;
using CategoricalInput = std::tuple<Codes, Codes, std::size_t>;

// Turns the kernel's flat results into 2 x n_candidates arrays, the left sides in row 0 and the
// right sides in row 1. With 3 candidates, the right side of candidate 1 is entry 3 + 1 = 4 of the
// flat vector. The copies are bounded by the vectors, so n_candidates must be the count the kernel
// scored with.
py::tuple result_arrays(const vorq::class_drift_scores::FeatureScores &result, std::size_t n_candidates) {
    py::array_t<double> scores({static_cast<py::ssize_t>(2), static_cast<py::ssize_t>(n_candidates)});
    std::copy(result.scores.begin(), result.scores.end(), scores.mutable_data());
    py::array_t<bool> measured({static_cast<py::ssize_t>(2), static_cast<py::ssize_t>(n_candidates)});
    std::copy(result.measured.begin(), result.measured.end(), measured.mutable_data());
    return py::make_tuple(scores, measured, vorq::bindings::to_array(result.base_left_rows));
}

// The node's class codes in both samples, each sample's target and feature codes of equal length.
vorq::class_drift_scores::NodeRows node_rows(const Codes &base_target, const Codes &base_feature,
                                             const Codes &comparison_target, const Codes &comparison_feature) {
    require_1d(base_target, "base_target");
    require_1d(comparison_target, "comparison_target");
    // The two samples may differ in length. Only the target and feature codes within one sample
    // must match, which is why each sample has its own count.
    const auto n_base = static_cast<std::size_t>(base_target.shape(0));
    const auto n_comparison = static_cast<std::size_t>(comparison_target.shape(0));
    require_length(base_feature, n_base, "base_feature");
    require_length(comparison_feature, n_comparison, "comparison_feature");
    // The pointers are borrowed from the arrays, so the inputs object that holds them must live as
    // long as the returned rows are used.
    return {base_target.data(),       base_feature.data(),       n_base,
            comparison_target.data(), comparison_feature.data(), n_comparison};
}

// A node of a concept-drift tree as the split search of given candidates takes it, each field named: the
// node's class codes in both samples, and its continuous and categorical features with their candidates.
struct SplitInputs {
    // The arrays are kept by value as Python references, which keeps the memory behind the
    // borrowed pointers alive for the whole call.
    Codes base_target, base_feature, comparison_target, comparison_feature;
    // Each entry is the base values, the comparison values and the thresholds, in this order. The
    // thresholds are expected ascending, and nothing here checks that order.
    std::vector<ContinuousInput> continuous;
    std::vector<CategoricalInput> categorical;
    // The class counts are taken as given and not derived from the codes. They start at zero, so
    // the caller has to set them.
    std::size_t n_target_classes = 0, n_feature_classes = 0;
};

// Checks each feature's arrays against the node's row counts, gathers borrowed pointers to them in
// one list, runs the kernel once over that list and then sorts the results back into the two
// kinds.
py::tuple node_split_scores(const SplitInputs &in, int measure, std::size_t threads) {
    const vorq::class_drift_scores::NodeRows rows =
        node_rows(in.base_target, in.base_feature, in.comparison_target, in.comparison_feature);
    const std::size_t n_base = rows.n_base, n_comparison = rows.n_comparison;
    // Continuous features go in first and categorical ones after them. The results are read back
    // by the same index, so this list must not be reordered before the loop at the end.
    std::vector<vorq::class_drift_scores::SplitFeature> features;
    for (const auto &[base, comparison, thresholds] : in.continuous) {
        require_length(base, n_base, "continuous base values");
        require_length(comparison, n_comparison, "continuous comparison values");
        require_1d(thresholds, "thresholds");
        // The fields are filled by position: the categorical flag, three pointers for a continuous
        // feature, two for a categorical one, and the number of candidates. The pointers of the
        // other kind stay null. A continuous feature has one candidate per threshold.
        features.push_back({false, base.data(), comparison.data(), thresholds.data(), nullptr, nullptr,
                            static_cast<std::size_t>(thresholds.shape(0))});
    }
    for (const auto &[base, comparison, n_candidates] : in.categorical) {
        require_length(base, n_base, "categorical base positions");
        require_length(comparison, n_comparison, "categorical comparison positions");
        // Here the number of candidates comes from the caller, since positions alone do not tell
        // it: a candidate that no row of the node holds would not show up in them.
        features.push_back({true, nullptr, nullptr, nullptr, base.data(), comparison.data(), n_candidates});
    }
    const Measure kind = measure_of(measure);
    std::vector<vorq::class_drift_scores::FeatureScores> results;
    {
        py::gil_scoped_release release;
        results = vorq::class_drift_scores::node_split_scores(rows, features, in.n_target_classes, in.n_feature_classes,
                                                              kind, threads);
    }
    py::list continuous_out, categorical_out;
    for (std::size_t i = 0; i < features.size(); ++i) {
        // The candidate count is taken from the feature that was handed in, so results[i] must
        // belong to features[i]. Appending in index order keeps the caller's order within each of
        // the two lists.
        py::tuple arrays = result_arrays(results[i], features[i].n_candidates);
        (features[i].categorical ? categorical_out : continuous_out).append(arrays);
    }
    return py::make_tuple(continuous_out, categorical_out);
}

using ColumnInput = std::pair<DoubleArray, DoubleArray>;

// Row numbers checked against the columns' rows: a walk of plain memory, which needs no interpreter
// lock (the node's rows are checked at every call).
void check_row_numbers(const std::int64_t *numbers, std::size_t n, std::size_t column_rows, const char *name) {
    // Runs without the interpreter lock. The index_error thrown here is a plain C++ exception that
    // becomes a Python error only after the lock is back. With 5 column rows the numbers 0 to 4
    // pass, while -1 and 5 throw. Duplicates and any order are accepted.
    for (std::size_t r = 0; r < n; ++r) {
        if (numbers[r] < 0 || static_cast<std::size_t>(numbers[r]) >= column_rows) {
            throw py::index_error(std::string(name) + " must be row numbers of the columns");
        }
    }
}

using CategoryInput = std::tuple<Codes, Codes, Codes, std::size_t>;
// A categorical column whose candidates are the codes the node's base rows hold: every base row's code,
// every comparison row's, and the number of codes.
using HeldInput = std::tuple<Codes, Codes, std::size_t>;
// A float column's ranks: every base row's, every comparison row's, and the distinct values ranked.
using RankInput = std::tuple<Codes, Codes, DoubleArray>;
// The node's code tables given: base, comparison, and optionally the base and comparison row numbers
// whose counts are taken off them.
using TablesInput = std::tuple<Codes, Codes, std::optional<std::pair<Codes, Codes>>>;

// A sample's code tables as an array of (codes of the held and tabled columns) x (1 + cells), holding the
// kernel's counts themselves: no copy is made while the interpreter is held.
py::array_t<std::int64_t> table_array(std::vector<std::int64_t> &&table, std::size_t width) {
    // The row count is worked out before the vector is moved away. For two target and two feature
    // classes the width is 1 + 4 = 5, so 15 counts make 3 rows. An empty table gives an array of
    // no rows that still has its width.
    const auto rows = static_cast<py::ssize_t>(table.size() / width);
    return vorq::bindings::owning_array(std::move(table), {rows, static_cast<py::ssize_t>(width)});
}

// A node of a concept-drift tree as its column search takes it across the boundary, in one value
// whose fields the caller names: its class codes (as codes, or in `sample_cells` as the cells of the
// whole samples, read at its row numbers), its row numbers, and its columns of each kind with what is
// known of them beforehand. A new input is one field more here and where the caller fills it.
struct NodeInputs {
    // These four are either all filled, with one code per row of the node, or all empty when
    // sample_cells is given. class_rows rejects a mixture.
    Codes base_target, base_feature, comparison_target, comparison_feature;
    // Row numbers into the whole samples, one per row of the node. They are needed in both forms
    // of the class codes, because the columns always span the whole samples.
    Codes base_rows, comparison_rows;
    // Cells of the whole samples rather than of the node, so one pair of arrays can serve every
    // node of a tree. Taking rows off given tables works only in this form.
    std::optional<std::pair<Codes, Codes>> sample_cells;
    std::vector<ColumnInput> threshold_columns;
    // One set of levels shared by all float columns. It may be empty, in which case the median is
    // used.
    DoubleArray levels;
    // Either empty or as long as threshold_columns. An entry may itself be empty, so ranks can be
    // given for some columns and left out for others.
    std::vector<std::optional<RankInput>> threshold_ranks;
    // Positions in threshold_columns, strictly ascending. Each of these columns adds one table row
    // per distinct value after the rows of the held columns.
    std::vector<std::size_t> tabled_ranks;
    std::vector<CategoryInput> category_columns;
    // The third value, the number of codes, fixes how many table rows the column takes up, even
    // for codes that no row of the node holds.
    std::vector<HeldInput> held_columns;
    std::optional<TablesInput> held_tables;
    std::size_t n_target_classes = 0, n_feature_classes = 0;
};

// Every column's sample sizes, the float columns' first: the row numbers must lie within them.
using SampleSizes = std::vector<std::pair<py::ssize_t, py::ssize_t>>;

// The node's class codes, as codes or as the samples' cells; the cells' sizes join `sizes`.
vorq::class_drift_scores::NodeRows class_rows(const NodeInputs &in, SampleSizes &sizes) {
    // Without cells the node's size is the length of its code arrays, and nothing joins sizes,
    // because those arrays are as long as the node and not as the samples.
    if (!in.sample_cells)
        return node_rows(in.base_target, in.base_feature, in.comparison_target, in.comparison_feature);
    // The node's cells are read at its row numbers; no codes of its rows are given.
    if (in.base_target.size() != 0 || in.base_feature.size() != 0 || in.comparison_target.size() != 0 ||
        in.comparison_feature.size() != 0) {
        throw py::value_error("the node's class codes are given either as codes or as the samples' cells");
    }
    const auto &[base_cells, comparison_cells] = *in.sample_cells;
    require_1d(base_cells, "base cells");
    require_1d(comparison_cells, "comparison cells");
    require_1d(in.base_rows, "base_rows");
    require_1d(in.comparison_rows, "comparison_rows");
    // The cells are read at the same row numbers as the columns, so their lengths join the sizes
    // that must all agree. As class_rows runs first, they are also the first entry, which the row
    // numbers are checked against.
    sizes.emplace_back(base_cells.shape(0), comparison_cells.shape(0));
    // The braces clear the fields not set below, so the code pointers hold no stray values when
    // only the cells are given.
    vorq::class_drift_scores::NodeRows rows{};
    // No code arrays exist in this form, so the number of node rows comes from the row numbers
    // themselves.
    rows.n_base = static_cast<std::size_t>(in.base_rows.shape(0));
    rows.n_comparison = static_cast<std::size_t>(in.comparison_rows.shape(0));
    rows.base_sample_cells = base_cells.data();
    rows.comparison_sample_cells = comparison_cells.data();
    return rows;
}

// The float columns, with their ranks where given and marked where their ranks are tabled.
std::vector<vorq::class_drift_scores::ThresholdColumn> threshold_columns(const NodeInputs &in, SampleSizes &sizes) {
    std::vector<vorq::class_drift_scores::ThresholdColumn> thresholds;
    // An empty list means no ranks at all. Any other length is refused, since the loop below reads
    // the entry at each column's own position.
    if (!in.threshold_ranks.empty() && in.threshold_ranks.size() != in.threshold_columns.size()) {
        throw py::value_error("threshold_ranks must hold an entry per float column, or none");
    }
    for (std::size_t i = 0; i < in.threshold_columns.size(); ++i) {
        const auto &[base, comparison] = in.threshold_columns[i];
        require_1d(base, "base column");
        require_1d(comparison, "comparison column");
        sizes.emplace_back(base.shape(0), comparison.shape(0));
        // Only the two value pointers are set here. The rank fields keep their defaults, and the
        // check of tabled_ranks relies on base_ranks being null for a column without ranks.
        thresholds.push_back({base.data(), comparison.data()});
        if (in.threshold_ranks.empty() || !in.threshold_ranks[i]) continue;
        const auto &[base_ranks, comparison_ranks, distinct] = *in.threshold_ranks[i];
        // Ranks cover every row of the sample, as the column does, and not just the node's rows,
        // because both are read at the same row numbers.
        require_length(base_ranks, static_cast<std::size_t>(base.shape(0)), "base ranks");
        require_length(comparison_ranks, static_cast<std::size_t>(comparison.shape(0)), "comparison ranks");
        require_1d(distinct, "distinct values");
        thresholds.back().base_ranks = base_ranks.data();
        thresholds.back().comparison_ranks = comparison_ranks.data();
        thresholds.back().distinct = distinct.data();
        // The number of distinct values is also the number of table rows the column needs when its
        // ranks are tabled.
        thresholds.back().n_distinct = static_cast<std::size_t>(distinct.shape(0));
    }
    for (std::size_t k = 0; k < in.tabled_ranks.size(); ++k) {
        const std::size_t i = in.tabled_ranks[k];
        // The bound is tested first, so the later conditions may index the column. With ranks on
        // columns 0 and 2, the list 0, 2 passes, while 2, 0 fails at its second entry since 0 is
        // not above 2. A repeated position fails as well.
        if (i >= thresholds.size() || thresholds[i].base_ranks == nullptr || thresholds[i].tabled ||
            (k > 0 && i <= in.tabled_ranks[k - 1])) {
            throw py::value_error("tabled_ranks must be ascending positions of float columns with ranks");
        }
        thresholds[i].tabled = true;
    }
    return thresholds;
}

// The categorical columns of given candidates, then those whose candidates are the codes they hold.
std::vector<vorq::class_drift_scores::CategoryColumn> category_columns(const NodeInputs &in, SampleSizes &sizes) {
    std::vector<vorq::class_drift_scores::CategoryColumn> categories;
    // Read in the place of an empty position_of_code, whose data may be no pointer at all: a column
    // without positions is one whose candidates are the codes its rows hold. No code reads it.
    static const std::int64_t no_position = -1;
    for (const auto &[base, comparison, position_of_code, n_candidates] : in.category_columns) {
        require_1d(base, "base codes");
        require_1d(comparison, "comparison codes");
        require_1d(position_of_code, "position_of_code");
        const std::int64_t *positions = position_of_code.shape(0) == 0 ? &no_position : position_of_code.data();
        for (py::ssize_t code = 0; code < position_of_code.shape(0); ++code) {
            // Only the upper bound is tested, so -1 passes as no candidate. With 3 candidates, the
            // positions 0 to 2 and -1 pass and 3 throws. The candidate count is cast to signed, as
            // an unsigned comparison would turn -1 into a huge number and refuse it.
            if (positions[code] >= static_cast<std::int64_t>(n_candidates)) {
                throw py::value_error("a candidate position is past the candidates");
            }
        }
        sizes.emplace_back(base.shape(0), comparison.shape(0));
        categories.push_back({base.data(), comparison.data(), positions,
                              static_cast<std::size_t>(position_of_code.shape(0)), n_candidates});
    }
    for (const auto &[base, comparison, n_codes] : in.held_columns) {
        require_1d(base, "base codes");
        require_1d(comparison, "comparison codes");
        sizes.emplace_back(base.shape(0), comparison.shape(0));
        // The null positions mark a column whose candidates are found by the kernel. The number of
        // codes takes the slot that holds the length of position_of_code for the other kind, and
        // the candidates are 0 because their number is known only after the node's base rows are
        // read.
        categories.push_back({base.data(), comparison.data(), nullptr, n_codes, 0});
    }
    // The given columns come first and the held ones after them. column_results splits the results
    // at the size of category_columns, so this order must stay.
    return categories;
}

// The code tables given in place of counting the held columns and the tabled ranks, and the rows
// to take off them; none without held_tables.
vorq::class_drift_scores::GivenTables given_tables(
    const NodeInputs &in, const std::vector<vorq::class_drift_scores::ThresholdColumn> &thresholds, std::size_t width) {
    vorq::class_drift_scores::GivenTables given;
    if (!in.held_tables) return given;
    const auto &[base_table, comparison_table, less] = *in.held_tables;
    // Counts the rows that both tables need. Two held columns of 3 and 2 codes and a tabled float
    // column of 4 distinct values need 3 + 2 + 4 = 9 rows.
    std::size_t table_rows = 0;
    for (const auto &held : in.held_columns) table_rows += std::get<2>(held);
    // The positions are used without a bounds test because threshold_columns has already checked
    // them and filled n_distinct. It therefore has to run before this function.
    for (const std::size_t i : in.tabled_ranks) table_rows += thresholds[i].n_distinct;
    // Both samples share one layout, so the base and comparison tables must have the same shape.
    // The kernel gets bare pointers without sizes, which makes this the place where a wrong shape
    // is stopped.
    for (const auto *table : {&base_table, &comparison_table}) {
        if (table->ndim() != 2 || static_cast<std::size_t>(table->shape(0)) != table_rows ||
            static_cast<std::size_t>(table->shape(1)) != width) {
            throw py::value_error(
                "held_tables must hold a row per code of the held columns and per rank of the "
                "tabled ones, and 1 + cells counts");
        }
    }
    given.base = base_table.data();
    given.comparison = comparison_table.data();
    if (less) {
        // The rows to take off need not be among the node's rows, so their classes can be looked
        // up only in the cells of the whole samples, not in codes given per node row.
        if (!in.sample_cells) throw py::value_error("rows are taken off the code tables through sample_cells");
        const auto &[less_base, less_comparison] = *less;
        require_1d(less_base, "the base rows taken off");
        require_1d(less_comparison, "the comparison rows taken off");
        // This flag also decides later whether the tables of the rows taken off are returned or
        // None is.
        given.less = true;
        given.less_rows = {less_base.data(), less_comparison.data()};
        given.n_less_base = static_cast<std::size_t>(less_base.size());
        given.n_less_comparison = static_cast<std::size_t>(less_comparison.size());
    }
    return given;
}

// The node's row numbers, and those taken off the given tables, checked against the columns' samples.
void check_node_rows(const NodeInputs &in, const vorq::class_drift_scores::NodeRows &rows,
                     const vorq::class_drift_scores::GivenTables &given, const SampleSizes &sizes) {
    // With neither cells nor columns there is no sample size to check against. Rows to take off
    // are not missed by this return: they require sample_cells, which adds a size.
    if (sizes.empty()) return;
    // The first entry can stand for all of them because node_column_scores has already compared
    // every size with it. The pair holds the base size and then the comparison size, and each
    // sample's row numbers are held to their own bound.
    const auto [n_base_rows, n_comparison_rows] = sizes.front();
    check_row_numbers(in.base_rows.data(), rows.n_base, static_cast<std::size_t>(n_base_rows), "base_rows");
    check_row_numbers(in.comparison_rows.data(), rows.n_comparison, static_cast<std::size_t>(n_comparison_rows),
                      "comparison_rows");
    if (given.less) {
        check_row_numbers(given.less_rows.base, given.n_less_base, static_cast<std::size_t>(n_base_rows),
                          "the base rows taken off");
        check_row_numbers(given.less_rows.comparison, given.n_less_comparison,
                          static_cast<std::size_t>(n_comparison_rows), "the comparison rows taken off");
    }
}

// Builds the Python results once the lock is held again. The kernel's results are taken by
// non-const reference because their tables are moved out, so they must not be used after this
// call.
py::tuple column_results(vorq::class_drift_scores::NodeColumnScores &results, const NodeInputs &in,
                         const std::vector<vorq::class_drift_scores::CategoryColumn> &categories, bool less,
                         std::size_t width) {
    py::list threshold_out, category_out, held_out;
    for (const auto &result : results.thresholds) {
        // The status goes out as a plain int. The side scores are shaped by the number of
        // thresholds the kernel returned, since the candidates of a float column are not known to
        // the caller beforehand.
        threshold_out.append(py::make_tuple(static_cast<int>(result.status),
                                            vorq::bindings::to_array(result.thresholds),
                                            result_arrays(result.scores, result.thresholds.size())));
    }
    // Marks where the held columns begin in the results. With 2 given and 3 held columns, indexes
    // 0 and 1 go to the first list and 2 to 4 to the second.
    const std::size_t n_given = in.category_columns.size();
    for (std::size_t i = 0; i < n_given; ++i) {
        category_out.append(result_arrays(results.categories[i], categories[i].n_candidates));
    }
    for (std::size_t i = n_given; i < results.categories.size(); ++i) {
        // results.held is read at the same index as results.categories, counted over all
        // categorical columns. It therefore needs an entry, even if unused, for each given column
        // too.
        const vorq::class_drift_scores::HeldCodes &held = results.held[i];
        // A missing value among the node's base rows adds one candidate after the codes. If the
        // rows hold the codes 2 and 5 and a missing value, there are 3 candidates and the scores
        // are 2 x 3, with the missing value in the last column.
        held_out.append(
            py::make_tuple(vorq::bindings::to_array(held.codes), held.missing,
                           result_arrays(results.categories[i], held.codes.size() + (held.missing ? 1 : 0))));
    }
    // Both branches are wrapped as py::object because the two sides of a conditional expression
    // must have one common type, and a tuple and None do not.
    const py::object less_out = less
                                    ? py::object(py::make_tuple(table_array(std::move(results.less.base), width),
                                                                table_array(std::move(results.less.comparison), width)))
                                    : py::object(py::none());
    // The node's own tables are returned whether they were counted or given, so a caller can pass
    // them back as held_tables for another node and save the counting there.
    return py::make_tuple(threshold_out, category_out, held_out,
                          py::make_tuple(table_array(std::move(results.tables.base), width),
                                         table_array(std::move(results.tables.comparison), width)),
                          less_out);
}

// Turns the inputs into borrowed views, checks them, runs the kernel without the lock and builds
// the results. The order matters: the helpers fill sizes, which must agree before the row numbers
// are checked, and the columns must be ready before given_tables reads their distinct counts.
py::tuple node_column_scores(const NodeInputs &in, int measure, std::size_t threads) {
    SampleSizes sizes;
    const vorq::class_drift_scores::NodeRows rows = class_rows(in, sizes);
    require_1d(in.levels, "levels");
    const std::vector<vorq::class_drift_scores::ThresholdColumn> thresholds = threshold_columns(in, sizes);
    const std::vector<vorq::class_drift_scores::CategoryColumn> categories = category_columns(in, sizes);
    // A single pair of row number arrays indexes all columns and cells, so one common size per
    // sample is required. Without this test, a number valid for the first column could lie past
    // the end of a shorter one.
    for (const auto &size : sizes) {
        if (size != sizes.front()) throw py::value_error("every column must have one entry per row of its sample");
    }
    // When codes are given, this ties the number of row numbers to the number of codes. When cells
    // are given, the count was taken from these very arrays, so it holds already.
    require_length(in.base_rows, rows.n_base, "base_rows");
    require_length(in.comparison_rows, rows.n_comparison, "comparison_rows");
    const Measure kind = measure_of(measure);
    // One cell per pair of target and feature class, plus one leading count for all rows of the
    // code. Two target and three feature classes give 2 * 3 + 1 = 7.
    const std::size_t width = in.n_target_classes * in.n_feature_classes + 1;
    const vorq::class_drift_scores::GivenTables given = given_tables(in, thresholds, width);
    vorq::class_drift_scores::NodeColumnScores results;
    try {
        py::gil_scoped_release release;
        // The walk over the row numbers grows with the node, so it runs after the lock is
        // released, yet before the kernel reads through them. Its index_error is no
        // invalid_argument, so it passes the handler below and reaches Python as an IndexError.
        check_node_rows(in, rows, given, sizes);
        // The last argument is null when no tables were given, which tells the kernel to count
        // them from the node's rows. Passing the empty given instead would hand it null table
        // pointers.
        results = vorq::class_drift_scores::node_column_scores(
            rows, {in.base_rows.data(), in.comparison_rows.data()}, thresholds, in.levels.data(),
            static_cast<std::size_t>(in.levels.shape(0)), categories, in.n_target_classes, in.n_feature_classes, kind,
            threads, in.held_tables ? &given : nullptr);
    } catch (const std::invalid_argument &error) {
        throw py::value_error(error.what());
    }
    // given.less, not the mere presence of held_tables, decides about the last part of the answer,
    // as tables may be given without any rows to take off.
    return column_results(results, in, categories, given.less, width);
}

}  // namespace

void register_class_drift_scores(py::module_ &m) {
    // The measures the kernels compute, by the numbers they take.
    m.attr("DRIFT_KL_DIVERGENCE") = static_cast<int>(Measure::kl_divergence);
    // The number is taken from the enum itself and is the one that measure_of accepts back, so
    // Python callers can use the names in place of bare numbers.
    m.attr("DRIFT_JENSEN_SHANNON_DISTANCE") = static_cast<int>(Measure::jensen_shannon_distance);
    m.attr("DRIFT_EARTH_MOVER_DISTANCE") = static_cast<int>(Measure::earth_mover_distance);
    m.def("class_drift_side_scores", &side_scores, py::arg("base_counts"), py::arg("base_counted"),
          py::arg("comparison_counts"), py::arg("comparison_counted"), py::arg("measure"),
          "(scores, measured) of every side from its class counts in both samples (sides x target\n"
          "classes x feature classes, and the rows counted per side): the largest class distance of\n"
          "the measure (0: KL divergence, 1: Jensen-Shannon distance, 2: earth mover's distance).");
    // The list fields are converted between Python and C++ as copies. Appending to node.continuous
    // in Python changes only a temporary list, so a caller has to assign the complete list. The
    // arrays inside are still shared by reference where no conversion was needed.
    py::class_<SplitInputs>(m, "ClassDriftSplitInputs",
                            "A node of a concept-drift tree as class_drift_node_split_scores takes it, each field\n"
                            "named: the class codes of both samples, the continuous and the categorical features.")
        .def(py::init<>())
        .def_readwrite("base_target", &SplitInputs::base_target)
        .def_readwrite("base_feature", &SplitInputs::base_feature)
        .def_readwrite("comparison_target", &SplitInputs::comparison_target)
        .def_readwrite("comparison_feature", &SplitInputs::comparison_feature)
        .def_readwrite("continuous", &SplitInputs::continuous)
        .def_readwrite("categorical", &SplitInputs::categorical)
        .def_readwrite("n_target_classes", &SplitInputs::n_target_classes)
        .def_readwrite("n_feature_classes", &SplitInputs::n_feature_classes);
    m.def("class_drift_node_split_scores", &node_split_scores, py::arg("node"), py::arg("measure"), py::arg("threads"),
          "Per continuous feature (base values, comparison values, ascending thresholds) and per\n"
          "categorical one (base positions, comparison positions, candidates): (scores 2 x candidates,\n"
          "measured 2 x candidates, base rows on each left side); row 0 the left sides, row 1 the\n"
          "right. Answers (continuous results, categorical results).");
    // Fields left unset keep their empty defaults, and the optional ones read as None in Python.
    // As with the split inputs, list fields must be assigned whole, because reading one gives a
    // fresh list.
    py::class_<NodeInputs>(m, "ClassDriftNodeInputs",
                           "A node of a concept-drift tree as class_drift_node_column_scores takes it, each field\n"
                           "named (see class_drift_node_column_scores for what each holds).")
        .def(py::init<>())
        .def_readwrite("base_target", &NodeInputs::base_target)
        .def_readwrite("base_feature", &NodeInputs::base_feature)
        .def_readwrite("comparison_target", &NodeInputs::comparison_target)
        .def_readwrite("comparison_feature", &NodeInputs::comparison_feature)
        .def_readwrite("base_rows", &NodeInputs::base_rows)
        .def_readwrite("comparison_rows", &NodeInputs::comparison_rows)
        .def_readwrite("sample_cells", &NodeInputs::sample_cells)
        .def_readwrite("threshold_columns", &NodeInputs::threshold_columns)
        .def_readwrite("levels", &NodeInputs::levels)
        .def_readwrite("threshold_ranks", &NodeInputs::threshold_ranks)
        .def_readwrite("tabled_ranks", &NodeInputs::tabled_ranks)
        .def_readwrite("category_columns", &NodeInputs::category_columns)
        .def_readwrite("held_columns", &NodeInputs::held_columns)
        .def_readwrite("held_tables", &NodeInputs::held_tables)
        .def_readwrite("n_target_classes", &NodeInputs::n_target_classes)
        .def_readwrite("n_feature_classes", &NodeInputs::n_feature_classes);
    // No call guard releases the lock here. The function does so itself around the kernel alone,
    // because its checks before and its result building after work on Python objects.
    m.def("class_drift_node_column_scores", &node_column_scores, py::arg("node"), py::arg("measure"),
          py::arg("threads"),
          "The columns of a node (a ClassDriftNodeInputs) read at its row numbers, in one call. Per float column (its "
          "values over\n"
          "every base row, over every comparison row; optionally, in threshold_ranks, every row's rank\n"
          "among the distinct values of both columns, -1 for NaN, and those values ascending with -0.0 as\n"
          "0.0, which give the same results faster on a node of many rows): (status 0 no split / 1 scored\n"
          "/ 2 left to the caller, the distinct quantiles of the node's base values at the levels or their median "
          "without\n"
          "a level, and where scored the side scores of every threshold). Per categorical column (category\n"
          "codes of every base row, of every comparison row, -1 for a missing value; the candidate position\n"
          "of each code, -1 for none; the number of candidates): the side scores of every candidate. Side\n"
          "scores as class_drift_node_split_scores gives them. Per column of held_columns (category codes\n"
          "of every base row, of every comparison row, -1 for a missing value; the number of codes), whose\n"
          "candidates are the codes the node's base rows hold, ascending, then the missing value when a base\n"
          "row's is missing: (those codes, whether one is missing, the side scores of every candidate).\n"
          "With sample_cells (every base row's and every comparison row's (target, feature) cell of the\n"
          "whole samples, target * n_feature_classes + feature, -1 for a missing class) the node's cells\n"
          "are read at its row numbers, and the four code arrays are empty.\n"
          "The held columns' code tables (per code, a sample's rows of the code and their class counts by\n"
          "cell: codes of the held columns one after the other x (1 + cells)) are counted from the node's\n"
          "rows, or given as held_tables (base table, comparison table, and optionally (base rows,\n"
          "comparison rows) whose counts are taken off them, read through sample_cells). The float columns\n"
          "at the ascending positions tabled_ranks, which need their ranks, have tables of their ranks\n"
          "after the held columns': a node reads its counts by rank off them.\n"
          "Answers (float results, categorical results, held-code results, (base table, comparison table)\n"
          "of the node, (base table, comparison table) of the rows taken off or None).");
}
