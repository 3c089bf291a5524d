// Rank statistics of groups of values: Mann-Whitney U of every pair of groups and the
// Kruskal-Wallis H with its tie correction, equal to SciPy's figures for the same samples.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vorq {
namespace ranks {

// NumPy's pairwise summation of n doubles (the order np.sum adds a contiguous array in).
double pairwise_sum(const double *values, std::size_t n);

// NumPy's reductions run through buffers of this many elements (an integer array cast to float64 on
// the way): np.sum and np.mean add the pairwise sum of each buffer to the running total.
constexpr std::size_t kNumpyBuffer = 8192;

// U[a * n_groups + b]: the Mann-Whitney U of group a against group b, the number of pairs
// (u from a, v from b) with u > v plus one half for each tie, as SciPy's U1 of (a, b). `groups`
// holds each value's group in [0, n_groups). A pair with an empty group gives NaN; the diagonal
// is 0. Throws std::invalid_argument for a NaN value or a group code out of range (codes must
// fit 32 bits).
std::vector<double> pairwise_mann_whitney_u(const double *values, const std::int64_t *groups, std::size_t n,
                                            std::size_t n_groups);

// The Kruskal-Wallis H of the groups (samples in group order), corrected for ties: NaN when a
// group is empty or every value is equal; throws std::invalid_argument for a NaN value or a group
// code out of range.
double kruskal_h(const double *values, const std::int64_t *groups, std::size_t n, std::size_t n_groups);

}  // namespace ranks
}  // namespace vorq
