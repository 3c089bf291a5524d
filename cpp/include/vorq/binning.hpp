// Two-sample binning: percentile edges and histogram counts, computed the way NumPy computes
// them so that the drift measures see the same distributions whichever path produced them.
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

}  // namespace binning
}  // namespace vorq
