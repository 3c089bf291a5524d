#include "vorq/bin_search.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "vorq/binning.hpp"

namespace vorq {
namespace bin_search {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Up to this many thresholds every value is compared with each of them, in loops the compiler can
// vectorise; beyond it a binary search per value is quicker.
constexpr std::size_t kCountingUpTo = 32;

// 1 for thresholds that never decrease (all equal included), -1 for thresholds that never
// increase, 0 otherwise, as numpy.digitize decides it: repeated leading values are skipped and the
// first change sets the direction.
int direction(const double *t, std::size_t k) {
    std::size_t i = 1;
    while (i < k && t[i] == t[0]) ++i;
    if (i >= k) return 1;
    const bool increasing = t[i - 1] < t[i];
    for (++i; i < k; ++i) {
        if (increasing ? t[i - 1] > t[i] : t[i - 1] < t[i]) return 0;
    }
    return increasing ? 1 : -1;
}

// out[i] = number of thresholds t with t < v (increasing) or t >= v (decreasing).
void count_thresholds(const double *values, std::size_t n, const double *t, std::size_t k, bool increasing,
                      double *out) {
    std::fill(out, out + n, 0.0);
    for (std::size_t j = 0; j < k; ++j) {
        const double edge = t[j];
        if (increasing) {
            for (std::size_t i = 0; i < n; ++i) out[i] += edge < values[i] ? 1.0 : 0.0;
        } else {
            for (std::size_t i = 0; i < n; ++i) out[i] += edge >= values[i] ? 1.0 : 0.0;
        }
    }
}

void search_thresholds(const double *values, std::size_t n, const double *t, std::size_t k, bool increasing,
                       double *out) {
    for (std::size_t i = 0; i < n; ++i) {
        const double v = values[i];
        std::size_t count;
        if (increasing) {
            count = static_cast<std::size_t>(std::lower_bound(t, t + k, v) - t);
        } else {
            // Descending thresholds: those at or above v come first.
            count = static_cast<std::size_t>(
                std::partition_point(t, t + k, [v](double edge) { return edge >= v; }) - t);
        }
        out[i] = static_cast<double>(count);
    }
}

}  // namespace

std::vector<double> quantile_thresholds(const double *sample, std::size_t n, const double *levels, std::size_t k) {
    if (n == 0) throw std::out_of_range("the quantiles of no values are undefined");
    std::vector<double> present;
    present.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        if (!std::isnan(sample[i])) present.push_back(sample[i]);
    }
    if (present.empty()) {
        binning::require_quantile_levels(levels, k);
        return std::vector<double>(k, kNaN);
    }
    return binning::quantiles_linear(present.data(), present.size(), levels, k);
}

void digitize_right(const double *values, std::size_t n, const double *thresholds, std::size_t k, double *out) {
    if (std::any_of(thresholds, thresholds + k, [](double t) { return std::isnan(t); })) {
        std::fill(out, out + n, kNaN);
        return;
    }
    const int sense = direction(thresholds, k);
    if (sense == 0) throw std::invalid_argument("bins must be monotonically increasing or decreasing");
    if (k <= kCountingUpTo) {
        count_thresholds(values, n, thresholds, k, sense > 0, out);
    } else {
        search_thresholds(values, n, thresholds, k, sense > 0, out);
    }
    for (std::size_t i = 0; i < n; ++i) {
        if (std::isnan(values[i])) out[i] = kNaN;
    }
}

}  // namespace bin_search
}  // namespace vorq
