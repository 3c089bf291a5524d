#include "vorq/side_class_counts.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <vector>

#include "vorq/bin_search.hpp"

namespace vorq {
namespace side_class_counts {

namespace {

// Adds one row to bucket `bucket` of `counts` (buckets x targets x features) and `rows`.
inline void count_row(SideCounts &counts, std::size_t bucket, std::int64_t target, std::int64_t feature,
                      std::size_t n_target_classes, std::size_t n_feature_classes) {
    ++counts.rows[bucket];
    if (target < 0 || feature < 0) return;
    if (static_cast<std::size_t>(target) >= n_target_classes ||
        static_cast<std::size_t>(feature) >= n_feature_classes) {
        throw std::invalid_argument("class code outside the class range");
    }
    const std::size_t cell = (bucket * n_target_classes + static_cast<std::size_t>(target)) * n_feature_classes +
                             static_cast<std::size_t>(feature);
    ++counts.class_counts[cell];
}

SideCounts empty_counts(std::size_t n_buckets, std::size_t n_target_classes, std::size_t n_feature_classes) {
    SideCounts counts;
    counts.class_counts.assign(n_buckets * n_target_classes * n_feature_classes, 0);
    counts.rows.assign(n_buckets, 0);
    return counts;
}

}  // namespace

SideCounts threshold_side_counts(const double *values, const std::int64_t *target_codes,
                                 const std::int64_t *feature_codes, std::size_t n_rows, const double *thresholds,
                                 std::size_t n_thresholds, std::size_t n_target_classes,
                                 std::size_t n_feature_classes) {
    // Bucket k holds the rows whose first threshold at or above the value is threshold k; the
    // left side of threshold c is then buckets 0..c, summed in place below.
    SideCounts counts = empty_counts(n_thresholds, n_target_classes, n_feature_classes);
    // A row's bucket is the first threshold at or above its value, placed among the thresholds through
    // a grid over their range: a few steps per row however many thresholds there are.
    std::vector<std::int64_t> buckets(n_rows);
    bin_search::threshold_buckets(values, n_rows, thresholds, n_thresholds, buckets.data());
    for (std::size_t row = 0; row < n_rows; ++row) {
        if (std::isnan(values[row])) continue;
        const auto bucket = static_cast<std::size_t>(buckets[row]);
        if (bucket == n_thresholds) continue;
        count_row(counts, bucket, target_codes[row], feature_codes[row], n_target_classes, n_feature_classes);
    }
    const std::size_t cells = n_target_classes * n_feature_classes;
    for (std::size_t c = 1; c < n_thresholds; ++c) {
        counts.rows[c] += counts.rows[c - 1];
        std::int64_t *current = counts.class_counts.data() + c * cells;
        const std::int64_t *previous = current - cells;
        for (std::size_t cell = 0; cell < cells; ++cell) current[cell] += previous[cell];
    }
    return counts;
}

SideCounts category_side_counts(const std::int64_t *candidate_of_row, const std::int64_t *target_codes,
                                const std::int64_t *feature_codes, std::size_t n_rows, std::size_t n_candidates,
                                std::size_t n_target_classes, std::size_t n_feature_classes) {
    SideCounts counts = empty_counts(n_candidates, n_target_classes, n_feature_classes);
    for (std::size_t row = 0; row < n_rows; ++row) {
        const std::int64_t candidate = candidate_of_row[row];
        if (candidate < 0) continue;
        if (static_cast<std::size_t>(candidate) >= n_candidates) {
            throw std::invalid_argument("candidate position outside the candidate range");
        }
        count_row(counts, static_cast<std::size_t>(candidate), target_codes[row], feature_codes[row], n_target_classes,
                  n_feature_classes);
    }
    return counts;
}

}  // namespace side_class_counts
}  // namespace vorq
