#include "vorq/bin_search.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <type_traits>

#include "vorq/binning.hpp"
#include "vorq/portability.hpp"
#include "vorq/sorted_cells.hpp"

namespace vorq {
namespace bin_search {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Up to this many thresholds every value is compared with each of them, eight values at a time
// in lanes of two; beyond it a search per value is quicker. A float's threshold bucket is
// counted up to kCountedBuckets thresholds, beyond which the grid of the thresholds places it faster.
constexpr std::size_t kCountingUpTo = 32;
constexpr std::size_t kCountedBuckets = 16;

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

// Per value, the number of the k (at most kCountingUpTo) thresholds below it (Below), or at or above
// it, missing_bucket(k) for a NaN value.
template <bool Below>
void count_thresholds(const double *values, std::size_t n, const double *t, std::size_t k, std::int64_t *out) {
    const auto missing = static_cast<std::int64_t>(missing_bucket(k));
    std::size_t i = 0;
    using Values = simd::Vector<double, 2>;
    using Counts = simd::Vector<std::int64_t, 2>;
    Values edges[kCountingUpTo];
    for (std::size_t j = 0; j < k; ++j) edges[j] = simd::broadcast<Values>(t[j]);
    const auto missing_lanes = simd::broadcast<Counts>(missing);
    for (; i + 8 <= n; i += 8) {
        Values v[4];
        Counts count[4];
        VORQ_UNROLL(4)
        for (int r = 0; r < 4; ++r) {
            v[r] = simd::load<Values>(values + i + 2 * r);
            count[r] = Counts{};
        }
        // Each threshold counted is an all-ones lane, -1 as an integer.
        for (std::size_t j = 0; j < k; ++j) {
            VORQ_UNROLL(4)
            for (int r = 0; r < 4; ++r) {
                const auto hit = Below ? edges[j] < v[r] : edges[j] >= v[r];
                count[r] -= simd::reinterpret<Counts>(hit);
            }
        }
        VORQ_UNROLL(4)
        for (int r = 0; r < 4; ++r) {
            const auto nan = simd::reinterpret<Counts>(v[r] != v[r]);
            simd::store(out + i + 2 * r, (count[r] & ~nan) | (missing_lanes & nan));
        }
    }
    for (; i < n; ++i) {
        const double v = values[i];
        std::int64_t count = 0;
        for (std::size_t j = 0; j < k; ++j) count += (Below ? t[j] < v : t[j] >= v) ? 1 : 0;
        out[i] = std::isnan(v) ? missing : count;
    }
}

// Per value, the number of the k decreasing thresholds at or above it, missing_bucket(k) for NaN.
void count_decreasing(const double *values, std::size_t n, const double *t, std::size_t k, std::int64_t *out) {
    if (k <= kCountingUpTo) {
        count_thresholds<false>(values, n, t, k, out);
        return;
    }
    for (std::size_t i = 0; i < n; ++i) {
        const double v = values[i];
        // Descending thresholds: those at or above v come first.
        const auto count = std::partition_point(t, t + k, [v](double edge) { return edge >= v; }) - t;
        out[i] = std::isnan(v) ? static_cast<std::int64_t>(missing_bucket(k)) : static_cast<std::int64_t>(count);
    }
}

template <typename V>
void threshold_buckets_impl(const V *values, std::size_t n, const double *thresholds, std::size_t k,
                            std::int64_t *out) {
    if constexpr (std::is_same_v<V, double>) {
        if (k <= kCountedBuckets) {
            count_thresholds<true>(values, n, thresholds, k, out);
            return;
        }
    }
    const auto missing = static_cast<std::int64_t>(missing_bucket(k));
    if (k == 0) {
        for (std::size_t i = 0; i < n; ++i) out[i] = std::isnan(static_cast<double>(values[i])) ? missing : 0;
        return;
    }
    const SortedCells cells(thresholds, k);
    for (std::size_t i = 0; i < n; ++i) {
        const double v = static_cast<double>(values[i]);
        out[i] = std::isnan(v) ? missing : static_cast<std::int64_t>(cells.count_below(v));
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
    // With increasing thresholds a value's bin is its threshold bucket; taken a cached block at a time.
    constexpr std::size_t kBlock = 4096;
    std::int64_t bins[kBlock];
    for (std::size_t start = 0; start < n; start += kBlock) {
        const std::size_t m = std::min(kBlock, n - start);
        if (sense > 0) {
            threshold_buckets_impl(values + start, m, thresholds, k, bins);
        } else {
            count_decreasing(values + start, m, thresholds, k, bins);
        }
        for (std::size_t i = 0; i < m; ++i) {
            out[start + i] = std::isnan(values[start + i]) ? kNaN : static_cast<double>(bins[i]);
        }
    }
}

void threshold_buckets(const double *values, std::size_t n, const double *thresholds, std::size_t k,
                       std::int64_t *out) {
    threshold_buckets_impl(values, n, thresholds, k, out);
}

void ascending_threshold_buckets(const double *values, std::size_t n, const double *thresholds, std::size_t k,
                                 std::int64_t *out) {
    std::size_t bucket = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (std::isnan(values[i]) || (i > 0 && values[i - 1] > values[i]))
            throw std::invalid_argument("the values must ascend, free of NaN");
        while (bucket < k && thresholds[bucket] < values[i]) ++bucket;
        out[i] = static_cast<std::int64_t>(bucket);
    }
}

void threshold_buckets(const std::int64_t *values, std::size_t n, const double *thresholds, std::size_t k,
                       std::int64_t *out) {
    threshold_buckets_impl(values, n, thresholds, k, out);
}

void threshold_buckets(const std::int64_t *values, std::size_t n, const std::int64_t *bounds, std::size_t k,
                       std::int64_t *out) {
    for (std::size_t i = 0; i < n; ++i) out[i] = std::lower_bound(bounds, bounds + k, values[i]) - bounds;
}

}  // namespace bin_search
}  // namespace vorq
