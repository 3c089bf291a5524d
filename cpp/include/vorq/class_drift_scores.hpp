// Scores of the sides of candidate splits by how far the target's distribution within each class of
// one feature moved between a base and a comparison sample. A side is given by its rows' counts per
// (target class, feature class) in both samples; its score is the largest, over the feature classes
// measurable in both samples, of a concept-drift measure between the two samples' target shares
// within the class. Every value is the one NumPy and SciPy give for the same shares, bit for bit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "vorq/column_status.hpp"

namespace vorq {
namespace class_drift_scores {

// The built-in measures, as SciPy computes them: `entropy(p, q)`, `jensenshannon(p, q)` and the
// first Wasserstein distance of the two share vectors taken as samples of values.
enum class Measure { kl_divergence = 0, jensen_shannon_distance = 1, earth_mover_distance = 2 };

// Class counts of a set of sides of one sample: sides x target classes x feature classes,
// row-major, and per side the rows counted in them.
struct SideClassCounts {
    const std::int64_t *counts;
    const std::int64_t *counted;
};

// The measure of one feature class: the base and the comparison target shares of the class (n
// values each, free of NaN).
double class_distance(const double *base, const double *comparison, std::size_t n, Measure measure);

// Per side, the largest class distance (NaN classes passed over; NaN when every measured class is
// NaN, 0.0 when none is measurable), and whether the side has counted rows in both samples at all
// (an unmeasured side's score is 0.0 and means nothing).
void side_scores(SideClassCounts base, SideClassCounts comparison, std::size_t n_sides, std::size_t n_target_classes,
                 std::size_t n_feature_classes, Measure measure, double *scores, std::uint8_t *measured);

// One node's rows: each row's target and feature class codes (negative: a missing value, which takes
// no part in the counts) in the base and in the comparison sample. For node_column_scores they may be
// given instead as every row's (target, feature) cell of the whole samples, target * n_feature_classes
// + feature (negative: a class missing), read at the node's row numbers (`base_target` and the other
// codes are then not read): the node's codes need not be gathered before the call.
struct NodeRows {
    const std::int64_t *base_target;
    const std::int64_t *base_feature;
    std::size_t n_base;
    const std::int64_t *comparison_target;
    const std::int64_t *comparison_feature;
    std::size_t n_comparison;
    const std::int64_t *base_sample_cells = nullptr;
    const std::int64_t *comparison_sample_cells = nullptr;
};

// A split feature of the node. Continuous: the node's values in both samples (NaN on no left side)
// and the ascending thresholds (left: value <= threshold). Categorical: each row's candidate position
// (negative: equal to none) and the number of candidates (left: value == candidate).
struct SplitFeature {
    bool categorical;
    const double *base_values;
    const double *comparison_values;
    const double *thresholds;
    const std::int64_t *base_positions;
    const std::int64_t *comparison_positions;
    std::size_t n_candidates;
};

// The scores of both sides of every candidate of one feature: the left sides, then the right sides
// (the node's rows that are not on the left), with whether each side is measured, and the base rows
// on each candidate's left (a row of a missing class included).
struct FeatureScores {
    std::vector<double> scores;
    std::vector<std::uint8_t> measured;
    std::vector<std::int64_t> base_left_rows;
};

// The scores of every candidate of every feature of a node, the features on up to `threads` threads
// (0: one per hardware thread); the threads change nothing in the result.
std::vector<FeatureScores> node_split_scores(const NodeRows &rows, const std::vector<SplitFeature> &features,
                                             std::size_t n_target_classes, std::size_t n_feature_classes,
                                             Measure measure, std::size_t threads);

// The row numbers of a node's rows in the whole base and comparison samples, in the order of its
// NodeRows.
struct NodeRowNumbers {
    const std::int64_t *base;
    const std::int64_t *comparison;
};

// A continuous column of the samples, read at the node's row numbers: every base row's value and
// every comparison row's value. Optionally also every row's rank among the distinct values of both
// samples (-1 for NaN) and those values, ascending, with -0.0 as 0.0: a node of many rows then reads
// its thresholds and its rows' places among them off the ranks, without sorting or searching. A
// column with ranks may be `tabled`: its ranks are counted into the code tables as the codes of a held
// categorical column are, and a node of many rows reads its counts by rank off the tables.
struct ThresholdColumn {
    const double *base_column;
    const double *comparison_column;
    const std::int64_t *base_ranks = nullptr;
    const std::int64_t *comparison_ranks = nullptr;
    const double *distinct = nullptr;
    std::size_t n_distinct = 0;
    bool tabled = false;
};

// A column's status (column_status.hpp): left to the caller for a missing value or threshold (no row
// is on either side of it) or, without a level, a median equal to the largest value, where the
// caller's fallback candidate applies.
struct ColumnThresholdScores {
    ColumnStatus status = ColumnStatus::Skip;
    // The distinct linear quantiles of the base values at the levels; without a level, their median.
    std::vector<double> thresholds;
    FeatureScores scores;            // held where scored
};

// A categorical column of the samples, read at the node's row numbers: every base row's and every
// comparison row's category code (negative: a missing value) and, per code, the position of the
// candidate equal to it (negative: none is). Without `position_of_code` the candidates are the codes
// 0 .. n_codes - 1 that the node's base rows hold, ascending, and last, when a base row's code is
// missing, the missing value, which no row equals (`n_candidates` is then not read): the node's codes
// are walked once, to count them and find its candidates together.
struct CategoryColumn {
    const std::int64_t *base_codes;
    const std::int64_t *comparison_codes;
    const std::int64_t *position_of_code;
    std::size_t n_codes;
    std::size_t n_candidates;
};

// The candidates of a categorical column without `position_of_code`: the codes the node's base rows
// hold, ascending, and whether a base row's code is missing.
struct HeldCodes {
    std::vector<std::int64_t> codes;
    bool missing = false;
};

// The code tables of a node's categorical columns without `position_of_code`, then of its tabled float
// columns (their ranks as codes): per column, per code, a sample's rows of the code (a row of a missing
// class included) and their class counts, packed as rows of 1 + n_cells counts (the rows, then the
// cells), the columns' codes one after the other. The
// counts are integers, so a child's tables are exactly its parent's less its sibling's: the larger child
// of a split is counted from the smaller one's rows alone.
struct CodeTables {
    std::vector<std::int64_t> base, comparison;
};

// A node's code tables handed to node_column_scores instead of counted from its rows: `base` and
// `comparison` as CodeTables packs them, less, when `less` holds, the counts of the rows `less_rows`
// (which the tables must hold, read through the samples' cells: NodeRows.base_sample_cells).
struct GivenTables {
    const std::int64_t *base = nullptr;
    const std::int64_t *comparison = nullptr;
    bool less = false;
    NodeRowNumbers less_rows{nullptr, nullptr};
    std::size_t n_less_base = 0, n_less_comparison = 0;
};

// Per float column, its candidate thresholds among the node's base values (split_search::node_thresholds,
// -0.0 read as 0.0) and the scores of both sides of every threshold; per categorical column, the
// scores of both sides of every candidate: as node_split_scores gives them for the node's values and
// candidate positions of the columns. All columns on up to `threads` threads. Throws
// std::invalid_argument for a category code at or above its column's `n_codes`. `held` has an entry
// per categorical column, filled for a column without `position_of_code`; `tables` holds the code
// tables of those columns and of the tabled float columns, given (`given`) or counted, and `less` the tables of the
// rows taken off given ones. Throws std::invalid_argument for rows taken off that the given tables do not hold.
struct NodeColumnScores {
    std::vector<ColumnThresholdScores> thresholds;
    std::vector<FeatureScores> categories;
    std::vector<HeldCodes> held;
    CodeTables tables;
    CodeTables less;
};
NodeColumnScores node_column_scores(const NodeRows &rows, const NodeRowNumbers &numbers,
                                    const std::vector<ThresholdColumn> &threshold_columns, const double *levels,
                                    std::size_t n_levels, const std::vector<CategoryColumn> &category_columns,
                                    std::size_t n_target_classes, std::size_t n_feature_classes, Measure measure,
                                    std::size_t threads, const GivenTables *given = nullptr);

}  // namespace class_drift_scores
}  // namespace vorq
