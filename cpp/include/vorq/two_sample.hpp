// Two-sample statistics of sorted samples, computed the way SciPy computes them so that a drift scan
// that sorts each column once gets the values SciPy would give for the raw samples.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vorq {
namespace two_sample {

// The two-sided Kolmogorov-Smirnov statistic of two ascending samples without NaN, as SciPy's ks_2samp
// gives it: the largest of max(F1 - F2) and -min(F1 - F2) over every value of either sample, where F is
// the share of a sample at or below the value (count / size, one division each) and the maximum wins a
// tie. One merge of the two samples. Throws std::invalid_argument for an empty sample or one ending in NaN.
double ks_statistic(const double *first, std::size_t n1, const double *second, std::size_t n2);

// The statistic as ks_2samp reports it: while neither sample has more than 10000 values SciPy computes
// the exact p-value and gives the statistic as the multiple of 1 / lcm(n1, n2) nearest to it (ties to
// even), which every gap is up to rounding; beyond that the statistic above.
double ks_2samp_statistic(const double *first, std::size_t n1, const double *second, std::size_t n2);

// The statistic of each pair of samples given as counts of value codes (codes ascending with the
// value, the last code standing for NaN and left unread): `first` and `second` are `rows` x `width`
// row-major counts; statistics[r] is the largest of max(0, F1 - F2) and min(1, -min(0, F1 - F2)) over
// every code but the last, F the cumulative count over the sample's size (every code counted, one
// division each), as a vectorised cumsum / size computes it, bit for bit; NaN for a row with an empty
// sample. Sizes are written to n1, n2. On up to `threads` threads (0: one per hardware thread);
// threads never change a result.
void count_statistics(const std::int64_t *first, const std::int64_t *second, std::size_t rows, std::size_t width,
                      std::size_t threads, double *statistics, std::int64_t *n1, std::int64_t *n2);

// count_statistics of both sides of each of `rows` splits at once, on the calling thread: the left
// side's counts are the rows of `first_left` and `second_left`, the right side's the counts of the
// whole (`first_total`, `second_total`, `width` each) less the left side's. Writes the left sides'
// sizes to n1_left, n2_left.
void split_statistics(const std::int64_t *first_left, const std::int64_t *second_left, const std::int64_t *first_total,
                      const std::int64_t *second_total, std::size_t rows, std::size_t width, double *left,
                      double *right, std::int64_t *n1_left, std::int64_t *n2_left);

}  // namespace two_sample
}  // namespace vorq
