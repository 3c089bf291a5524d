// Pearson's correlation of two value columns on both sides of every candidate split of a node's
// feature, per group of rows, from one pass over the rows: the sums of each side are accumulated
// per bucket of rows in double-double precision and the coefficient is taken from them, so it is
// NumPy's corrcoef of the side's values to within a few units in the last place (corrcoef centres
// the values first; these sums reach the same number without a second pass).
//
// As with corrcoef, a side of fewer than 2 rows, with a missing or infinite value, or on which a
// column is constant has no coefficient (NaN); a coefficient is clipped to [-1, 1], and two rows lie on a
// line (-1 or 1). The sums are of the values as they are: a caller sends no column of extreme sizes
// (outside [2^-400, 2^400], see pearson_scale.hpp), whose squares would underflow or overflow.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "vorq/side_rules.hpp"

namespace vorq {
namespace pearson_sides {

// Rows come by bucket (threshold buckets as bin_search::threshold_buckets gives them). Threshold buckets
// (`cumulative`): the left side of candidate j holds buckets 0..j; bucket k holds the rows above every candidate,
// bucket k + 1 those with a missing split value. Code buckets: the left side of code j holds bucket j alone, bucket k
// the missing values. groups[i] is the row's group in [0, n_groups), or negative for a row of no group.
// With threshold buckets, `missing` says whether the right side holds the missing values' bucket; with
// code buckets the right side is every other row of the group, as of any equality split.
struct SideCorrelations {
    std::vector<double> left;   // [group * k + candidate]
    std::vector<double> right;
};

// Throws std::invalid_argument for a bucket out of range.
SideCorrelations side_correlations(const double *a, const double *b, const std::int64_t *buckets,
                                   const std::int64_t *groups, std::size_t n, std::size_t k, std::size_t n_groups,
                                   bool cumulative, side_rules::MissingSide missing);

}  // namespace pearson_sides
}  // namespace vorq
