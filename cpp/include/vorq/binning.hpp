// Two-sample binning: percentile edges, histogram counts and the pooled range and spread, computed the way NumPy
// computes them so that the drift measures see the same distributions whichever path produced them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vorq {
namespace binning {

// The percentiles `percents` (each within [0, 100]) of the `n` values, by linear interpolation
// between the two neighbouring order statistics, with NumPy's two-branch interpolation
// (a + (b - a) * g below g = 0.5, b - (b - a) * (1 - g) from there on). Every result is NaN when
// a value is NaN. `values` is work space: its contents change. Throws std::invalid_argument for
// an empty sample or a percent outside [0, 100].
std::vector<double> percentiles_linear(double *values, std::size_t n, const double *percents, std::size_t m);

// The same for quantile levels (each within [0, 1]) given directly, as numpy.quantile takes them.
// Throws std::invalid_argument for an empty sample or a level outside [0, 1].
std::vector<double> quantiles_linear(double *values, std::size_t n, const double *levels, std::size_t m);

// Throws std::invalid_argument "Quantiles must be in the range [0, 1]" when a level is outside it.
void require_quantile_levels(const double *levels, std::size_t m);

// The number of values in each of the m - 1 bins between m edges: bin k holds edge_k <= v <
// edge_k+1, the last bin also its upper edge; values outside every bin are not counted. NaN
// orders above every number, as in a sorted NumPy array. Throws std::invalid_argument when an
// edge is greater than the one after it.
std::vector<std::int64_t> histogram_counts(const double *values, std::size_t n, const double *edges, std::size_t m);

// One sample's values: `n` doubles from `values`.
struct Sample {
    const double *values;
    std::size_t n;
};

// histogram_counts of every sample in the same bins, the samples cut into blocks counted on up to
// `threads` threads (0: one per hardware thread); the counts do not depend on the number of threads.
std::vector<std::vector<std::int64_t>> histogram_counts_of_samples(const std::vector<Sample> &samples,
                                                                   const double *edges, std::size_t m,
                                                                   std::size_t threads);

// The range and the spread of two samples taken together.
struct PooledSummary {
    double low;
    double high;
    double spread;
};

// The smallest and the largest value of `first` and `second` together (NaN when a value is NaN, as
// np.min and np.max give them) and, with `with_spread`, their population standard deviation as
// np.std computes it on the two samples concatenated: the pairwise sums of NumPy's reduction
// buffers, added in order, for the mean and then for the squared deviations from it. Without
// `with_spread`, or for no values at all, the spread is NaN; with no values the extremes are NaN
// too. The buffers are summed on up to `threads` threads; the result does not depend on their
// number.
PooledSummary pooled_range_and_spread(Sample first, Sample second, bool with_spread, std::size_t threads);

}  // namespace binning
}  // namespace vorq
