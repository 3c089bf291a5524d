// Linear quantiles (NumPy's default "linear" method) of an ascending array.
//
// The results are bit for bit those of numpy.quantile on the same values: the virtual index
// (n - 1) * q, the neighbouring order statistics, and NumPy's two-branch interpolation
//     a + (b - a) * g          for g < 0.5
//     b - (b - a) * (1 - g)    for g >= 0.5
// with integer inputs differenced in int64 before the interpolation, as NumPy does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vorq {
namespace quantile {

// Positions of the two order statistics around level q (of n >= 1 values) and the interpolation
// weight, as NumPy's _get_indexes and _get_gamma compute them: the weight is the virtual index
// minus the (possibly clamped) lower position, so a clamped upper level keeps a weight above 1.
struct Neighbours {
    std::size_t previous;
    std::size_t next;
    double gamma;
};
Neighbours neighbours(std::size_t n, double q);

// NumPy's interpolation between two neighbouring order statistics.
double lerp(double a, double b, double g);
double lerp(std::int64_t a, std::int64_t b, double g);

// Quantiles of `sorted` (ascending, NaN last, n >= 1) at `levels` (each in [0, 1]).
// A NaN among the values makes every quantile NaN, as in NumPy.
std::vector<double> linear_sorted(const double *sorted, std::size_t n, const double *levels, std::size_t k);
std::vector<double> linear_sorted(const std::int64_t *sorted, std::size_t n, const double *levels, std::size_t k);

// numpy.median of an ascending array (NaN last, n >= 1): the middle value, or the mean of the
// two middle values, computed as NumPy's mean does; NaN when the values hold a NaN.
double median_sorted(const double *sorted, std::size_t n);
double median_sorted(const std::int64_t *sorted, std::size_t n);

// The order statistics of n values without NaN at `positions` (ascending, each once, each below n):
// the values there in the values' ascending order, found without sorting them all, exactly. `low`
// and `high` are the smallest and the largest value, which the callers know already. The linear
// quantiles of unsorted values read their neighbouring order statistics from it.
std::vector<double> order_statistics(const double *values, std::size_t n, double low, double high,
                                     const std::vector<std::int64_t> &positions);
std::vector<std::int64_t> order_statistics(const std::int64_t *values, std::size_t n, std::int64_t low,
                                           std::int64_t high, const std::vector<std::int64_t> &positions);

// The same of values given by their counts, `counts[d]` of them equal to the d-th smallest distinct
// value (the positions below the sum of the counts): per position, that d.
std::vector<std::size_t> counted_order_statistics(const std::vector<std::int64_t> &counts,
                                                  const std::vector<std::int64_t> &positions);

}  // namespace quantile
}  // namespace vorq
