// The Hellinger distance between the value frequencies of two samples, as the exploratory segment
// search compares a segment's target values with those of all rows: the same IEEE operations in the
// same order as the NumPy reference.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vorq {
namespace hellinger {

// The distance of two samples given by their counts per value, in one fixed order of the values
// (`k` of them): sqrt(sum((sqrt(c1 / m) - sqrt(c2 / n))^2)) / sqrt(2), with m and n the sample sizes
// (the sums of the counts) and the sum taken pairwise as np.sum adds. Two empty samples are at
// distance 0; one empty sample beside a non-empty one throws std::domain_error.
double hellinger_counts(const std::int64_t *counts1, const std::int64_t *counts2, std::size_t k);

// The same distance when the first sample's square-rooted frequencies are already known: `root1[v]`
// is sqrt(c1[v] / m); `counts2` sums to n >= 1; `terms` is room for k values. Used once per
// permutation of a resampled test.
double hellinger_to_roots(const double *root1, const std::int64_t *counts2, std::int64_t n, std::size_t k,
                          double *terms);

// The distances of one sample (`counts1`) to each of `n_rows` samples of `n` items, given by their
// counts in rows of `k` (row-major): the null distances of a resampled test whose resamples are drawn
// as counts. Each is hellinger_counts(counts1, row) to the bit. A row that does not sum to `n` throws
// std::invalid_argument; an empty sample beside a non-empty one throws std::domain_error.
std::vector<double> hellinger_to_count_rows(const std::int64_t *counts1, const std::int64_t *rows, std::size_t n_rows,
                                            std::int64_t n, std::size_t k);

}  // namespace hellinger
}  // namespace vorq
