#include "vorq/side_class_counts.hpp"

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "vorq/bin_search.hpp"
#include "vorq/interleaved_counts.hpp"

namespace vorq {
namespace side_class_counts {

namespace {

SideCounts empty_counts(std::size_t n_buckets, std::size_t n_target_classes, std::size_t n_feature_classes) {
    SideCounts counts;
    counts.class_counts.assign(n_buckets * n_target_classes * n_feature_classes, 0);
    counts.rows.assign(n_buckets, 0);
    return counts;
}

// A row's counter when rows are counted by slot: its bucket's `slots` counters (n_cells + 1), slot 0 for
// the rows of a missing (negative) cell, slot cell + 1 for the rest. One count a row, rather than one for
// its bucket and one for its cell; the buckets' rows are summed from their slots after the pass.
std::ptrdiff_t slot_of(std::int64_t bucket, std::int64_t cell, std::size_t slots) {
    return static_cast<std::ptrdiff_t>(static_cast<std::size_t>(bucket) * slots) +
           (std::max<std::int64_t>(cell, -1) + 1);
}

// The counts of buckets counted by slot (slot_of): each bucket's class counts, and its rows summed over
// its slots.
SideCounts counts_of_slots(const std::vector<std::int64_t> &by_slot, std::size_t n_buckets, std::size_t n_cells) {
    const std::size_t slots = n_cells + 1;
    SideCounts counts = empty_counts(n_buckets, n_cells, 1);
    for (std::size_t bucket = 0; bucket < n_buckets; ++bucket) {
        const std::int64_t *slot = by_slot.data() + bucket * slots;
        std::int64_t rows_of_bucket = slot[0];
        std::int64_t *class_counts = counts.class_counts.data() + bucket * n_cells;
        for (std::size_t cell = 0; cell < n_cells; ++cell) {
            class_counts[cell] = slot[cell + 1];
            rows_of_bucket += slot[cell + 1];
        }
        counts.rows[bucket] = rows_of_bucket;
    }
    return counts;
}

// The counts of n_thresholds + 1 buckets made the left sides of the thresholds: bucket c holds the
// rows whose first threshold at or above the value is threshold c, so the left side of threshold c
// is buckets 0..c; the last bucket, above every threshold, is dropped.
void left_of_every_threshold(SideCounts &counts, std::size_t n_thresholds, std::size_t n_cells) {
    counts.rows.resize(n_thresholds);
    counts.class_counts.resize(n_thresholds * n_cells);
    for (std::size_t c = 1; c < n_thresholds; ++c) {
        counts.rows[c] += counts.rows[c - 1];
        std::int64_t *current = counts.class_counts.data() + c * n_cells;
        const std::int64_t *previous = current - n_cells;
        for (std::size_t cell = 0; cell < n_cells; ++cell) current[cell] += previous[cell];
    }
}

}  // namespace

std::vector<std::int64_t> class_cells(const std::int64_t *target_codes, const std::int64_t *feature_codes,
                                      std::size_t n_rows, std::size_t n_target_classes, std::size_t n_feature_classes) {
    std::vector<std::int64_t> cells(n_rows);
    for (std::size_t row = 0; row < n_rows; ++row) {
        const std::int64_t target = target_codes[row], feature = feature_codes[row];
        if (target < 0 || feature < 0) {
            cells[row] = -1;
            continue;
        }
        if (static_cast<std::size_t>(target) >= n_target_classes ||
            static_cast<std::size_t>(feature) >= n_feature_classes) {
            throw std::invalid_argument("class code outside the class range");
        }
        cells[row] = target * static_cast<std::int64_t>(n_feature_classes) + feature;
    }
    return cells;
}

SideCounts category_cell_counts(const std::int64_t *buckets, const std::int64_t *cells, std::size_t n_rows,
                                std::size_t n_buckets, std::size_t n_cells) {
    // Each bucket's rows by cell (slot_of).
    const std::size_t slots = n_cells + 1;
    std::vector<std::int64_t> by_slot(n_buckets * slots, 0);
    count_rows(n_rows, by_slot.data(), by_slot.size(), [&](std::size_t row) -> std::ptrdiff_t {
        const std::int64_t bucket = buckets[row];
        if (bucket < 0) return -1;
        if (static_cast<std::size_t>(bucket) >= n_buckets) {
            throw std::invalid_argument("candidate position outside the candidate range");
        }
        return slot_of(bucket, cells[row], slots);
    });
    return counts_of_slots(by_slot, n_buckets, n_cells);
}

SideCounts coded_cell_counts(const std::int64_t *codes, const std::int64_t *rows, std::size_t n_rows,
                             const std::int64_t *bucket_of_code, std::size_t n_codes, const std::int64_t *cells,
                             std::size_t n_buckets, std::size_t n_cells, bool cumulative) {
    // One bucket more when cumulative, as threshold_cell_counts keeps.
    const std::size_t kept = cumulative ? n_buckets + 1 : n_buckets;
    // Each bucket's rows by cell (slot_of).
    const std::size_t slots = n_cells + 1;
    std::vector<std::int64_t> by_slot(kept * slots, 0);
    count_rows(n_rows, by_slot.data(), by_slot.size(), [&](std::size_t i) -> std::ptrdiff_t {
        const std::int64_t code = codes[rows != nullptr ? rows[i] : static_cast<std::int64_t>(i)];
        if (code < 0) return -1;
        if (static_cast<std::size_t>(code) >= n_codes) throw std::invalid_argument("a code is past the codes");
        const std::int64_t bucket = bucket_of_code != nullptr ? bucket_of_code[code] : code;
        if (bucket < 0) return -1;
        if (static_cast<std::size_t>(bucket) >= kept) throw std::invalid_argument("a bucket is past the buckets");
        return slot_of(bucket, cells[i], slots);
    });
    SideCounts counts = counts_of_slots(by_slot, kept, n_cells);
    if (cumulative) left_of_every_threshold(counts, n_buckets, n_cells);
    return counts;
}

SideCounts table_cell_counts(const std::int64_t *table, std::size_t n_codes, const std::int64_t *bucket_of_code,
                             std::size_t n_buckets, std::size_t n_cells, bool cumulative) {
    const std::size_t kept = cumulative ? n_buckets + 1 : n_buckets;
    const std::size_t slots = n_cells + 1, width = n_cells + 1;
    std::vector<std::int64_t> by_slot(kept * slots, 0);
    for (std::size_t code = 0; code < n_codes; ++code) {
        const std::int64_t *entry = table + code * width;
        if (entry[0] == 0) continue;
        const std::int64_t bucket = bucket_of_code != nullptr ? bucket_of_code[code] : static_cast<std::int64_t>(code);
        if (bucket < 0) continue;
        if (static_cast<std::size_t>(bucket) >= kept) throw std::invalid_argument("a bucket is past the buckets");
        // The code's rows by slot (slot_of): those of a missing cell in slot 0, the rest in their cells'.
        std::int64_t *slot = by_slot.data() + static_cast<std::size_t>(bucket) * slots;
        std::int64_t classed = 0;
        for (std::size_t cell = 0; cell < n_cells; ++cell) {
            slot[cell + 1] += entry[cell + 1];
            classed += entry[cell + 1];
        }
        slot[0] += entry[0] - classed;
    }
    SideCounts counts = counts_of_slots(by_slot, kept, n_cells);
    if (cumulative) left_of_every_threshold(counts, n_buckets, n_cells);
    return counts;
}

SideCounts threshold_cell_counts(const std::int64_t *buckets, const std::int64_t *cells, std::size_t n_rows,
                                 std::size_t n_thresholds, std::size_t n_cells) {
    // Two buckets more, of the rows above every threshold and of the missing values, which no left
    // side holds: counted there rather than passed over, which would be a branch on every row.
    SideCounts counts =
        category_cell_counts(buckets, cells, n_rows, bin_search::missing_bucket(n_thresholds) + 1, n_cells);
    left_of_every_threshold(counts, n_thresholds, n_cells);
    return counts;
}

SideCounts threshold_side_counts(const double *values, const std::int64_t *target_codes,
                                 const std::int64_t *feature_codes, std::size_t n_rows, const double *thresholds,
                                 std::size_t n_thresholds, std::size_t n_target_classes,
                                 std::size_t n_feature_classes) {
    const std::vector<std::int64_t> cells =
        class_cells(target_codes, feature_codes, n_rows, n_target_classes, n_feature_classes);
    std::vector<std::int64_t> buckets(n_rows);
    bin_search::threshold_buckets(values, n_rows, thresholds, n_thresholds, buckets.data());
    return threshold_cell_counts(buckets.data(), cells.data(), n_rows, n_thresholds,
                                 n_target_classes * n_feature_classes);
}

SideCounts category_side_counts(const std::int64_t *candidate_of_row, const std::int64_t *target_codes,
                                const std::int64_t *feature_codes, std::size_t n_rows, std::size_t n_candidates,
                                std::size_t n_target_classes, std::size_t n_feature_classes) {
    const std::vector<std::int64_t> cells =
        class_cells(target_codes, feature_codes, n_rows, n_target_classes, n_feature_classes);
    return category_cell_counts(candidate_of_row, cells.data(), n_rows, n_candidates,
                                n_target_classes * n_feature_classes);
}

}  // namespace side_class_counts
}  // namespace vorq
