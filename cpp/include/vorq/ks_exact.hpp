// The exact two-sided p-value of the two-sample Kolmogorov-Smirnov statistic, as SciPy's
// `ks_2samp` computes it for samples of up to ten thousand values: the statistic is rounded to a
// lattice step h / lcm(n1, n2), and the share of the lattice paths from (0, 0) to (n1, n2) that leave
// the band |x / n1 - y / n2| < h / lcm is found with the same IEEE operations in the same order as
// SciPy's own routine, so the two agree to the bit.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vorq {
namespace ks_exact {

// One p-value: `n1`, `n2` >= 1 the sample sizes, `d` the statistic. Returns false where SciPy's
// routine reports failure (a result that is not a probability), with `pvalue` then the value it
// computed; true with the p-value otherwise (1 for a statistic that rounds to no lattice step).
// Sizes below 1 or a statistic outside [0, 1] (NaN included) throw std::invalid_argument.
bool exact_pvalue(std::int64_t n1, std::int64_t n2, double d, double &pvalue);

// exact_pvalue for each of `n` triples (n1[i], n2[i], d[i]) on up to `threads` threads (0: one per
// hardware thread); `ok[i]` is 1 where it succeeded, else 0. Threads never change a result.
void exact_pvalues(const std::int64_t *n1, const std::int64_t *n2, const double *d, std::size_t n, std::size_t threads,
                   double *pvalues, std::uint8_t *ok);

}  // namespace ks_exact
}  // namespace vorq
