// Quantile binning of a feature: thresholds taken as linear quantiles of a sample, and the bin of
// every value among them, computed as numpy.quantile and numpy.digitize(right=True) compute them;
// and the threshold bucket of every value of a node's column, by which the trees' side measures
// take their rows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vorq {
namespace bin_search {

// The linear quantiles (numpy.quantile's default method, bit for bit) at `levels` of the values of
// `sample` that are not NaN; all NaN when every value is NaN. Throws std::out_of_range for an empty
// sample and std::invalid_argument for a level outside [0, 1].
std::vector<double> quantile_thresholds(const double *sample, std::size_t n, const double *levels, std::size_t k);

// The bin of each value, as a double: with increasing thresholds the number of thresholds below
// the value, with decreasing ones the number at or above it (numpy.digitize with right=True).
// A NaN value gets NaN, and every value does when a threshold is NaN. Throws
// std::invalid_argument when the thresholds neither increase nor decrease.
void digitize_right(const double *values, std::size_t n, const double *thresholds, std::size_t k, double *out);

// The bucket of a missing value among k thresholds: past the bucket of the values above them all,
// so that it lies left of no threshold; which side takes it is the caller's rule.
inline std::size_t missing_bucket(std::size_t k) { return k + 1; }

// The threshold bucket of every value, the one form every kernel reads: the first of the k ascending
// (NaN-free) thresholds that is at or above it (k when none is), missing_bucket(k) for a NaN value;
// an int64 value compares as a double.
void threshold_buckets(const double *values, std::size_t n, const double *thresholds, std::size_t k, std::int64_t *out);
void threshold_buckets(const std::int64_t *values, std::size_t n, const double *thresholds, std::size_t k,
                       std::int64_t *out);
// threshold_buckets of n ascending values free of NaN (a column's distinct values), in one walk of both:
// the bucket of each value is where the one before it left off. Throws std::invalid_argument for values
// that fall.
void ascending_threshold_buckets(const double *values, std::size_t n, const double *thresholds, std::size_t k,
                                 std::int64_t *out);
// The same bucket of integers among k ascending integer bounds, compared exactly: ids above 2**53 that
// differ by one stay apart. An integer lies at or below a threshold exactly when it lies at or below
// the threshold's floor, so a caller with thresholds of an integer column hands over their floors.
void threshold_buckets(const std::int64_t *values, std::size_t n, const std::int64_t *bounds, std::size_t k,
                       std::int64_t *out);

}  // namespace bin_search
}  // namespace vorq
