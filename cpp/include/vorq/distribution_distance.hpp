// Distances between the value distributions of two samples, as the exploratory segment search
// compares a segment's target values with those of all rows.
//
// Both give NumPy's and SciPy's figures to the last bit: the same IEEE operations in the same order.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vorq {
namespace distribution_distance {

// The two-sample Kolmogorov-Smirnov statistic of `a` and `b` (each ascending, without NaN, not
// empty): the largest gap between the two empirical distribution functions, as scipy.stats.ks_2samp
// computes it (counts at or below each value divided by the sample size, the larger of the highest
// positive and the highest negative gap, the positive one on a tie). While neither sample has more
// than 10000 values SciPy reports the gap as the nearest multiple of 1 / lcm(n1, n2), and so does
// this. Throws std::invalid_argument for an empty sample.
double ks_statistic_sorted(const double *a, std::size_t n1, const double *b, std::size_t n2);

// The Hellinger distance of two samples given by their counts per value, in one fixed order of the
// values (`k` of them): sqrt(sum((sqrt(c1 / m) - sqrt(c2 / n))^2)) / sqrt(2), with m and n the
// sample sizes (the sums of the counts) and the sum taken pairwise as np.sum adds. Two empty samples
// are at distance 0; one empty sample beside a non-empty one throws std::domain_error.
double hellinger_counts(const std::int64_t *counts1, const std::int64_t *counts2, std::size_t k);

// The same distance when the first sample's square-rooted frequencies are already known: `root1[v]`
// is sqrt(c1[v] / m); `counts2` sums to n >= 1. Used once per permutation of a resampled test.
double hellinger_to_roots(const double *root1, const std::int64_t *counts2, std::int64_t n, std::size_t k,
                          double *terms);

}  // namespace distribution_distance
}  // namespace vorq
