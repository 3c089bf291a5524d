// Class counts on the left side of every candidate split of one feature of a node: for each
// candidate, the rows per (target class, feature class) and the rows in all. A tree that scores a
// split by the class distributions of its two sides reads every candidate's left side from one
// pass over the node's rows; the right side is the node's total minus the left.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vorq {
namespace side_class_counts {

struct SideCounts {
    // candidates x target classes x feature classes, row-major.
    std::vector<std::int64_t> class_counts;
    // Rows per candidate, a row whose classes are missing included.
    std::vector<std::int64_t> rows;
};

// Continuous split "value <= threshold": a row is on the left of every threshold at or above its
// value (a NaN value is on no left side). `thresholds` are ascending and free of NaN. A row takes
// part in the class counts when both its codes are >= 0 (a negative code marks a missing class).
// Throws std::invalid_argument for a code at or above its class count.
SideCounts threshold_side_counts(const double *values, const std::int64_t *target_codes,
                                 const std::int64_t *feature_codes, std::size_t n_rows, const double *thresholds,
                                 std::size_t n_thresholds, std::size_t n_target_classes, std::size_t n_feature_classes);

// Categorical split "value == candidate": `candidate_of_row` is the position of the candidate
// equal to the row's value, or a negative number when none is.
SideCounts category_side_counts(const std::int64_t *candidate_of_row, const std::int64_t *target_codes,
                                const std::int64_t *feature_codes, std::size_t n_rows, std::size_t n_candidates,
                                std::size_t n_target_classes, std::size_t n_feature_classes);

// The parts both counts are made of, for a caller that counts many features of the same rows.
// A row's (target, feature) cell: target * n_feature_classes + feature, -1 when either code is
// negative. Throws std::invalid_argument for a code at or above its class count.
std::vector<std::int64_t> class_cells(const std::int64_t *target_codes, const std::int64_t *feature_codes,
                                      std::size_t n_rows, std::size_t n_target_classes, std::size_t n_feature_classes);

// The left sides of every threshold from the rows' buckets (bin_search::threshold_buckets: a missing
// value's lies on no side) and cells (a negative cell: counted as a row only). Throws
// std::invalid_argument for a bucket past the missing values'.
SideCounts threshold_cell_counts(const std::int64_t *buckets, const std::int64_t *cells, std::size_t n_rows,
                                 std::size_t n_thresholds, std::size_t n_cells);

// The left sides of every candidate from the rows' candidate positions (negative: equal to none) and
// cells. Throws std::invalid_argument for a position at or past n_candidates.
SideCounts category_cell_counts(const std::int64_t *candidate_of_row, const std::int64_t *cells, std::size_t n_rows,
                                std::size_t n_candidates, std::size_t n_cells);

// The same read through codes, in one pass: row i's code is codes[rows[i]] (codes[i] without rows),
// its bucket bucket_of_code[code] (the code itself without bucket_of_code; a negative code or bucket: on
// no side), its cell cells[i]. Counted
// per bucket (0 .. n_buckets - 1) as category_cell_counts does, or, `cumulative`, left of every
// threshold as threshold_cell_counts does from buckets 0 .. n_buckets. Throws std::invalid_argument
// for a code at or past n_codes or a bucket past the buckets.
SideCounts coded_cell_counts(const std::int64_t *codes, const std::int64_t *rows, std::size_t n_rows,
                             const std::int64_t *bucket_of_code, std::size_t n_codes, const std::int64_t *cells,
                             std::size_t n_buckets, std::size_t n_cells, bool cumulative);

// The same read off a code table instead of the rows: `table` holds n_codes rows of 1 + n_cells counts,
// a code's rows (a row of a missing cell included) and then its rows of every cell, as the rows of each
// code would be counted. The counts are those coded_cell_counts gives for the rows the table counts.
SideCounts table_cell_counts(const std::int64_t *table, std::size_t n_codes, const std::int64_t *bucket_of_code,
                             std::size_t n_buckets, std::size_t n_cells, bool cumulative);

}  // namespace side_class_counts
}  // namespace vorq
