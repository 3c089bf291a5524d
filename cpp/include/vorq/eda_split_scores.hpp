// The best candidate split of every split column of one node of the exploratory tree, in one call,
// for a target of classes compared by the Hellinger distance: each side of a candidate is scored by
// the distance of its class counts to the class counts of all rows, and a candidate scores the larger
// of its two sides' distances, or 0 when a side holds fewer than `min_side_rows` rows.
//
// A categorical column is given as codes over all rows (negative: missing) and is tried at each of
// its categories in the node, in order of first appearance; a missing value equals no category and
// so lies on the unequal side. A continuous column is given as values over all rows (NaN: missing)
// with its candidate thresholds, ascending; a missing value lies on neither side. A candidate is a
// split as side_rules.hpp has it. The distances are those of hellinger_counts, to the bit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vorq {
namespace eda_split_scores {

struct SplitColumn {
    const std::int64_t *codes = nullptr;  // categorical: per row of all rows (negative: missing)
    std::size_t n_codes = 0;
    const double *values = nullptr;  // continuous: per row of all rows (NaN: missing)
    const double *thresholds = nullptr;  // ascending, none missing
    std::size_t n_thresholds = 0;
};

struct ColumnBest {
    // Categorical: the node holds two distinct values or more (a missing value counts as one);
    // continuous: always (the caller tries only such columns).
    bool splittable = false;
    double score = 0.0;  // the best candidate's score; -inf when no candidate is a split
    std::int64_t best = -1;  // categorical: its code; continuous: its threshold's position; -1: none
};

// `target`: each row's class (0 <= class < n_classes) over all `n_all` rows; `reference_counts`: the
// class counts of the compared sample of all rows; `rows`: the node's rows. A class, code or row out of
// range throws std::invalid_argument.
std::vector<ColumnBest> node_split_scores(const std::int64_t *target, std::size_t n_all, std::size_t n_classes,
                                          const std::int64_t *reference_counts, const std::int64_t *rows,
                                          std::size_t n_rows, const std::vector<SplitColumn> &columns,
                                          std::int64_t min_side_rows);

}  // namespace eda_split_scores
}  // namespace vorq
