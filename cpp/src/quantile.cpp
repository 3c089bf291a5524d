// Linear quantiles reproducing NumPy's operations in NumPy's order (see quantile.hpp).
#include "vorq/quantile.hpp"

#include <cmath>
#include <limits>

namespace vorq {
namespace quantile {

namespace {

template <typename T>
std::vector<double> linear_sorted_impl(const T *sorted, std::size_t n, const double *levels, std::size_t k,
                                       bool has_nan) {
    std::vector<double> result(k);
    for (std::size_t i = 0; i < k; ++i) {
        if (has_nan) {
            result[i] = static_cast<double>(sorted[n - 1]);
            continue;
        }
        const Neighbours at = neighbours(n, levels[i]);
        result[i] = lerp(sorted[at.previous], sorted[at.next], at.gamma);
    }
    return result;
}

}  // namespace

Neighbours neighbours(std::size_t n, double q) {
    const double virtual_index = static_cast<double>(n - 1) * q;
    const double last = static_cast<double>(n - 1);
    if (virtual_index >= last) return {n - 1, n - 1, virtual_index - (-1.0)};
    if (virtual_index < 0.0) return {0, 0, virtual_index - 0.0};
    if (std::isnan(virtual_index)) return {n - 1, n - 1, virtual_index - (-1.0)};
    const double previous = std::floor(virtual_index);
    const auto position = static_cast<std::size_t>(previous);
    return {position, position + 1, virtual_index - previous};
}

double lerp(double a, double b, double g) {
    const double diff = b - a;
    if (g >= 0.5) return b - diff * (1.0 - g);
    return a + diff * g;
}

double lerp(std::int64_t a, std::int64_t b, double g) {
    // NumPy subtracts in int64 (wrapping) and only then turns the difference into a double.
    const auto diff = static_cast<std::int64_t>(static_cast<std::uint64_t>(b) - static_cast<std::uint64_t>(a));
    const double d = static_cast<double>(diff);
    if (g >= 0.5) return static_cast<double>(b) - d * (1.0 - g);
    return static_cast<double>(a) + d * g;
}

std::vector<double> linear_sorted(const double *sorted, std::size_t n, const double *levels, std::size_t k) {
    return linear_sorted_impl(sorted, n, levels, k, std::isnan(sorted[n - 1]));
}

std::vector<double> linear_sorted(const std::int64_t *sorted, std::size_t n, const double *levels, std::size_t k) {
    return linear_sorted_impl(sorted, n, levels, k, false);
}

// NumPy's median is the mean of the middle values: a sum started from 0.0 (so -0.0 turns
// into 0.0), divided by the count.
template <typename T>
double middle_mean(const T *sorted, std::size_t n) {
    const std::size_t half = n / 2;
    if (n % 2 == 1) return (0.0 + static_cast<double>(sorted[half])) / 1.0;
    return (0.0 + (static_cast<double>(sorted[half - 1]) + static_cast<double>(sorted[half]))) / 2.0;
}

double median_sorted(const double *sorted, std::size_t n) {
    if (std::isnan(sorted[n - 1])) return sorted[n - 1];
    return middle_mean(sorted, n);
}

double median_sorted(const std::int64_t *sorted, std::size_t n) { return middle_mean(sorted, n); }

}  // namespace quantile
}  // namespace vorq
