// The exact two-sided p-value of the two-sample Kolmogorov-Smirnov statistic, as SciPy's
// `ks_2samp` computes it for samples of up to ten thousand values: the statistic is rounded to a
// lattice step h / lcm(n1, n2), and the share of the lattice paths from (0, 0) to (n1, n2) that leave
// the band |x / n1 - y / n2| < h / lcm is found by SciPy's lattice recursion. Equal sizes take SciPy's
// own IEEE operations in its order, so those agree to the bit; unequal ones sweep half the lattice,
// up to its middle columns, multiplying by one reciprocal per anti-diagonal where SciPy divides in
// every cell, and sum over the rows where the paths cross the middle the share of the paths crossing
// there times the chance that the part before or the part after leaves the band (the latter, by the
// lattice's half-turn symmetry, read from the swept half). That keeps the relative error of each
// value within a few roundings per lattice step, adds only non-negative terms (p-values as small as
// 1e-280 keep their leading digits; smaller ones are swept across the whole lattice) and puts the
// result within 1e-12 of SciPy's.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vorq {
namespace ks_exact {

// The instructions the lattice of unequal sizes is swept with. Both give the same result to the bit
// (the same IEEE operations on each lane, none fused); `automatic` and `avx2` take AVX2 where the
// processor has it, and the baseline's lanes (SSE2, NEON or plain doubles) elsewhere.
enum class Instructions { automatic, baseline, avx2 };

// One p-value: `n1`, `n2` >= 1 the sample sizes, `d` the statistic. Returns false where SciPy's
// routine reports failure (a result that is not a probability), with `pvalue` then the value it
// computed; true with the p-value otherwise (1 for a statistic that rounds to no lattice step).
// Sizes below 1 or a statistic outside [0, 1] (NaN included) throw std::invalid_argument.
bool exact_pvalue(std::int64_t n1, std::int64_t n2, double d, double &pvalue,
                  Instructions instructions = Instructions::automatic);

// exact_pvalue for each of `n` triples (n1[i], n2[i], d[i]) on up to `threads` threads (0: one per
// hardware thread); `ok[i]` is 1 where it succeeded, else 0. Threads never change a result.
void exact_pvalues(const std::int64_t *n1, const std::int64_t *n2, const double *d, std::size_t n, std::size_t threads,
                   double *pvalues, std::uint8_t *ok);

// The pieces of the lattice of unequal sizes, for their tests.
namespace detail {

// The rows lo[i] .. hi[i] - 1 of each column i = 0 .. `last` (<= m) inside the band
// |i n / g - j m / g| < h, g = gcd(m, n), of the lattice of sizes m > n; false as soon as a column
// has none (no path stays inside), its later columns then unset.
bool column_bands(std::int64_t m, std::int64_t n, std::int64_t h, std::int64_t last, std::int64_t *lo,
                  std::int64_t *hi);

// Rows [from, to) of `weights` hold the shares' multiples, `total` their sum.
struct StepWeights {
    std::int64_t from, to;
    double total;
};

// The shares of the lattice paths from (0, 0) to (r + c + 1, n) that step from column r to column
// r + 1 at row j, C(r + j, r) C(c + n - j, n - j) / C(r + c + 1 + n, n), times the same multiple:
// 1 for the largest. Only the rows of shares at least 1e-300 of the largest are written.
StepWeights step_weights(std::int64_t r, std::int64_t c, std::int64_t n, double *weights);

}  // namespace detail
}  // namespace ks_exact
}  // namespace vorq
