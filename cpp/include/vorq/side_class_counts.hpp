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

// The same from each row's bucket: the number of thresholds below its value (0 .. n_thresholds),
// negative for a row on no side. Throws std::invalid_argument for a bucket past n_thresholds.
SideCounts bucket_side_counts(const std::int64_t *buckets, const std::int64_t *target_codes,
                              const std::int64_t *feature_codes, std::size_t n_rows, std::size_t n_thresholds,
                              std::size_t n_target_classes, std::size_t n_feature_classes);

// Categorical split "value == candidate": `candidate_of_row` is the position of the candidate
// equal to the row's value, or a negative number when none is.
SideCounts category_side_counts(const std::int64_t *candidate_of_row, const std::int64_t *target_codes,
                                const std::int64_t *feature_codes, std::size_t n_rows, std::size_t n_candidates,
                                std::size_t n_target_classes, std::size_t n_feature_classes);

}  // namespace side_class_counts
}  // namespace vorq
