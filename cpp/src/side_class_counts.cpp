#include "vorq/side_class_counts.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <vector>

#include "vorq/bin_search.hpp"

#if defined(__SSE2__) && defined(__x86_64__)
#include <emmintrin.h>
#endif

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

// Up to this many thresholds a row's bucket is counted threshold by threshold, two rows per compare:
// a few passes cost less than placing each row, whose place among few thresholds is unpredictable.
constexpr std::size_t kCountedThresholds = 16;

// Per row, the number of thresholds below its value (its bucket, as std::lower_bound finds it).
std::vector<std::int64_t> buckets_of(const double *values, std::size_t n_rows, const double *thresholds,
                                     std::size_t n_thresholds) {
    std::vector<std::int64_t> buckets(n_rows, 0);
    if (n_thresholds > kCountedThresholds) {
        // Placed through a grid over the thresholds' range: a few steps per row however many there are.
        bin_search::threshold_buckets(values, n_rows, thresholds, n_thresholds, buckets.data());
        return buckets;
    }
    for (std::size_t k = 0; k < n_thresholds; ++k) {
        const double threshold = thresholds[k];
        std::size_t row = 0;
#if defined(__SSE2__) && defined(__x86_64__)
        const __m128d wide = _mm_set1_pd(threshold);
        for (; row + 2 <= n_rows; row += 2) {
            // An all-ones lane is -1 as an integer: subtracting it counts the threshold.
            const __m128i below = _mm_castpd_si128(_mm_cmplt_pd(wide, _mm_loadu_pd(values + row)));
            auto *slot = reinterpret_cast<__m128i *>(buckets.data() + row);
            _mm_storeu_si128(slot, _mm_sub_epi64(_mm_loadu_si128(slot), below));
        }
#endif
        for (; row < n_rows; ++row) buckets[row] += threshold < values[row] ? 1 : 0;
    }
    return buckets;
}

SideCounts empty_counts(std::size_t n_buckets, std::size_t n_target_classes, std::size_t n_feature_classes) {
    SideCounts counts;
    counts.class_counts.assign(n_buckets * n_target_classes * n_feature_classes, 0);
    counts.rows.assign(n_buckets, 0);
    return counts;
}

}  // namespace

SideCounts bucket_side_counts(const std::int64_t *buckets, const std::int64_t *target_codes,
                              const std::int64_t *feature_codes, std::size_t n_rows, std::size_t n_thresholds,
                              std::size_t n_target_classes, std::size_t n_feature_classes) {
    // The left side of threshold c is buckets 0..c, summed in place below. One bucket more, of the
    // rows above every threshold, which no left side holds: counted there rather than passed over,
    // which would be a branch on every row.
    SideCounts counts = empty_counts(n_thresholds + 1, n_target_classes, n_feature_classes);
    for (std::size_t row = 0; row < n_rows; ++row) {
        const std::int64_t bucket = buckets[row];
        if (bucket < 0) continue;
        if (static_cast<std::size_t>(bucket) > n_thresholds) {
            throw std::invalid_argument("bucket past the thresholds");
        }
        count_row(counts, static_cast<std::size_t>(bucket), target_codes[row], feature_codes[row], n_target_classes,
                  n_feature_classes);
    }
    const std::size_t cells = n_target_classes * n_feature_classes;
    counts.rows.resize(n_thresholds);
    counts.class_counts.resize(n_thresholds * cells);
    for (std::size_t c = 1; c < n_thresholds; ++c) {
        counts.rows[c] += counts.rows[c - 1];
        std::int64_t *current = counts.class_counts.data() + c * cells;
        const std::int64_t *previous = current - cells;
        for (std::size_t cell = 0; cell < cells; ++cell) current[cell] += previous[cell];
    }
    return counts;
}

SideCounts threshold_side_counts(const double *values, const std::int64_t *target_codes,
                                 const std::int64_t *feature_codes, std::size_t n_rows, const double *thresholds,
                                 std::size_t n_thresholds, std::size_t n_target_classes,
                                 std::size_t n_feature_classes) {
    // Bucket k holds the rows whose first threshold at or above the value is threshold k; a NaN
    // value is on no side.
    std::vector<std::int64_t> buckets = buckets_of(values, n_rows, thresholds, n_thresholds);
    for (std::size_t row = 0; row < n_rows; ++row) {
        if (std::isnan(values[row])) buckets[row] = -1;
    }
    return bucket_side_counts(buckets.data(), target_codes, feature_codes, n_rows, n_thresholds, n_target_classes,
                              n_feature_classes);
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
