// Two-sample statistics of sorted samples, computed the way SciPy computes them so that a drift scan
// that sorts each column once gets the values SciPy would give for the raw samples.
#pragma once

#include <cstddef>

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

}  // namespace two_sample
}  // namespace vorq
