// Split search of the segment trees: candidate values of a node's feature, the rows on each side
// of a candidate, and the child masks of a split.
//
// Values are int64 or float64. Sorted input is ascending with NaN last, as numpy.sort gives it
// (the callers sort with NumPy's vectorised sort and hand the result to several kernels);
// "distinct" collapses equal values and all NaNs into one, as numpy.unique does. A comparison of
// an int64 value with a float64 value converts the integer to double first, as NumPy does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace vorq {
namespace split_search {

// Whole numbers within this span are counted into order instead of sorted (the codes of a categorical
// feature, a count-valued feature): the one span of every counting caller, exported to Python.
constexpr std::size_t kCountingSpan = std::size_t{1} << 16;

// The four split comparisons of a row value against the split value.
enum class SplitOp { Equal = 0, NotEqual = 1, LessEqual = 2, Greater = 3 };

// The stable ascending order of the values (positions), NaN last in their original order, written
// to `out` (n positions): values[out[0]] <= values[out[1]] <= ... A tree that scores every
// candidate of a feature in one sweep walks this order with prefix sums.
void sorted_order(const double *values, std::size_t n, std::int64_t *out);
void sorted_order(const std::int64_t *values, std::size_t n, std::int64_t *out);

// The distinct values of an ascending array (NaN last), ascending, each once, with the number of
// rows of each (all NaNs make one value).
template <typename T>
struct Distinct {
    std::vector<T> values;
    std::vector<std::int64_t> counts;
};
Distinct<double> distinct_sorted(const double *sorted, std::size_t n);
Distinct<std::int64_t> distinct_sorted(const std::int64_t *sorted, std::size_t n);

// The same for values in any order that are all whole numbers (or NaN) within a span of at most
// `max_span` (codes of a categorical feature, counted without sorting); false, with `out`
// untouched, for any other values. A -0.0 is counted as 0.0.
bool distinct_small_integers(const double *values, std::size_t n, std::size_t max_span, Distinct<double> &out);
bool distinct_small_integers(const std::int64_t *values, std::size_t n, std::size_t max_span,
                             Distinct<std::int64_t> &out);

// The candidate thresholds of a continuous feature: the distinct linear quantiles of the
// ascending values at `levels`, ascending (empty when there is no level or no value).
std::vector<double> quantile_candidates(const double *sorted, std::size_t n, const double *levels, std::size_t k);
std::vector<double> quantile_candidates(const std::int64_t *sorted, std::size_t n, const double *levels, std::size_t k);

// Quantiles in any order as candidate thresholds: ascending (NaN last), each once.
std::vector<double> distinct_quantiles(std::vector<double> quantiles);

// Without a quantile level a continuous feature's one candidate is the median of its values, unless
// the median is their largest value (no row would lie above it): the caller then takes their mean.
inline bool median_is_largest(double median, double largest) { return median == largest; }

// The fallback candidate of a continuous feature: numpy.median of the ascending values and
// whether it equals their maximum (median_is_largest).
struct MedianFallback {
    double median;
    bool equals_maximum;
};
MedianFallback median_fallback(const double *sorted, std::size_t n);
MedianFallback median_fallback(const std::int64_t *sorted, std::size_t n);

// Rows on each side of every candidate, from the ascending values of the node: for a categorical
// split the rows equal to the candidate (left) and the others (right, NaN rows included); for a
// continuous split the rows <= the candidate (left) and > it (right), NaN rows on neither side.
// Costs one binary search per candidate.
struct SideCounts {
    std::vector<std::int64_t> left;
    std::vector<std::int64_t> right;
};
template <typename V, typename C>
SideCounts side_counts(const V *sorted, std::size_t n, const C *candidates, std::size_t k, bool categorical);

// A continuous column of a node as the issue trees split it: the node's values (every -0.0 read as
// 0.0, which compares as -0.0 does) and its candidate thresholds, the distinct linear quantiles of
// the values at the `levels` (ascending), or their numpy.median when there is no level, as
// quantile_candidates and numpy.median read them off the sorted values. Only the order statistics
// around the levels are placed, not all values sorted.
template <typename T>
struct NodeThresholds {
    bool splittable = false;  // two distinct values among the node's rows
    bool missing = false;     // a NaN value, or a NaN threshold (between infinite values): no row is on
                           // either side of it, so the caller scores the column another way
    std::vector<T> values;  // one per row of the node
    std::vector<double> thresholds;  // held only where splittable and not missing
};
NodeThresholds<double> node_thresholds(const double *column, const std::int64_t *rows, std::size_t n,
                                       const double *levels, std::size_t k);
NodeThresholds<std::int64_t> node_thresholds(const std::int64_t *column, const std::int64_t *rows, std::size_t n,
                                             const double *levels, std::size_t k);

// The thresholds node_thresholds takes of n float64 values neither NaN nor all equal, from their
// ascending order statistics: `found_at` gives the values at the ascending positions it is handed.
std::vector<double> thresholds_of_order_statistics(
    std::size_t n, const double *levels, std::size_t k,
    const std::function<std::vector<double>(const std::vector<std::int64_t> &)> &found_at);

// The child mask of a split over a whole column: parent[i] && (column[i] op value), and its count.
template <typename V, typename C>
std::int64_t child_mask(const V *column, const std::uint8_t *parent, std::size_t n, SplitOp op, C value,
                        std::uint8_t *out);

// The child of a split picked out of its parent's rows: of the table's `rows`, those where
// column[row] op value holds are written to `child_rows` in order and flagged in `child_mask` (one
// zeroed flag per row of the table); returns how many there are. The comparisons are those of
// `child_mask`, so both pick the same rows.
template <typename V, typename C>
std::size_t child_rows(const V *column, const std::int64_t *rows, std::size_t n_rows, SplitOp op, C value,
                       std::int64_t *child_rows, std::uint8_t *child_mask);

}  // namespace split_search
}  // namespace vorq
