// Split search kernels (see split_search.hpp).
#include "vorq/split_search.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <type_traits>

#include "vorq/quantile.hpp"

namespace vorq {
namespace split_search {

namespace {

constexpr std::uint64_t kSignBit = 0x8000000000000000ULL;

// Order-preserving maps of values to unsigned keys, so that one radix sort serves both kinds.
// A double's key flips every bit of a negative number and only the sign bit of a positive one;
// -0.0 takes the key of 0.0, since the two compare equal and a stable sort keeps them in place.
std::uint64_t key_of(double v) {
    if (v == 0.0) v = 0.0;
    std::uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return (bits & kSignBit) ? ~bits : (bits | kSignBit);
}
std::uint64_t key_of(std::int64_t v) { return static_cast<std::uint64_t>(v) ^ kSignBit; }

bool is_nan(double v) { return std::isnan(v); }
bool is_nan(std::int64_t) { return false; }

// Stable least-significant-digit radix sort of the keys, 8 bits a pass; a pass in which every
// key has the same digit is skipped, so narrow integer ranges cost few passes. The payload, when
// given, is permuted along with the keys.
void radix_sort(std::vector<std::uint64_t> &keys, std::vector<std::int64_t> *payload) {
    const std::size_t n = keys.size();
    if (n < 2) return;
    std::vector<std::array<std::size_t, 256>> counts(8);
    for (auto &c : counts) c.fill(0);
    for (const std::uint64_t k : keys) {
        for (int d = 0; d < 8; ++d) ++counts[d][(k >> (8 * d)) & 0xFF];
    }
    std::vector<std::uint64_t> keys_tmp(n);
    std::vector<std::int64_t> payload_tmp(payload ? n : 0);
    for (int d = 0; d < 8; ++d) {
        auto &c = counts[d];
        if (c[(keys[0] >> (8 * d)) & 0xFF] == n) continue;
        std::size_t offset = 0;
        for (auto &slot : c) {
            const std::size_t count = slot;
            slot = offset;
            offset += count;
        }
        for (std::size_t i = 0; i < n; ++i) {
            const std::size_t at = c[(keys[i] >> (8 * d)) & 0xFF]++;
            keys_tmp[at] = keys[i];
            if (payload) payload_tmp[at] = (*payload)[i];
        }
        keys.swap(keys_tmp);
        if (payload) payload->swap(payload_tmp);
    }
}

template <typename T>
std::vector<std::int64_t> sorted_order_impl(const T *values, std::size_t n) {
    std::vector<std::uint64_t> keys;
    std::vector<std::int64_t> order;
    std::vector<std::int64_t> nan_positions;
    keys.reserve(n);
    order.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        if (is_nan(values[i])) {
            nan_positions.push_back(static_cast<std::int64_t>(i));
        } else {
            keys.push_back(key_of(values[i]));
            order.push_back(static_cast<std::int64_t>(i));
        }
    }
    radix_sort(keys, &order);
    order.insert(order.end(), nan_positions.begin(), nan_positions.end());
    return order;
}

// The values gathered in their stable order, so that equal keys (0.0 and -0.0) keep their own
// values and NaN payloads stay as they were.
template <typename T>
std::vector<T> sorted_values_impl(const T *values, std::size_t n) {
    const std::vector<std::int64_t> order = sorted_order_impl(values, n);
    std::vector<T> out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = values[order[i]];
    return out;
}

template <typename T>
std::vector<T> distinct_sorted_impl(const T *sorted, std::size_t n) {
    std::vector<T> out;
    for (std::size_t i = 0; i < n; ++i) {
        const T v = sorted[i];
        if (is_nan(v)) {
            out.push_back(v);  // NaNs stand last and count as one value
            break;
        }
        if (out.empty() || v != out.back()) out.push_back(v);
    }
    return out;
}

template <typename T>
std::vector<double> quantile_candidates_impl(const T *sorted, std::size_t n, const double *levels, std::size_t k) {
    if (n == 0 || k == 0) return {};
    const std::vector<double> q = quantile::linear_sorted(sorted, n, levels, k);
    const std::vector<double> ordered = sorted_values_impl(q.data(), q.size());
    return distinct_sorted_impl(ordered.data(), ordered.size());
}

template <typename T>
MedianFallback median_fallback_impl(const T *sorted, std::size_t n) {
    const double median = quantile::median_sorted(sorted, n);
    // NaN sorts last, so the last value is numpy.max of the values (NaN when one is NaN).
    return {median, median == static_cast<double>(sorted[n - 1])};
}

// The type two values are compared in: int64 only when both are int64, else double.
template <typename V, typename C>
using Compare = typename std::conditional<std::is_same<V, std::int64_t>::value && std::is_same<C, std::int64_t>::value,
                                          std::int64_t, double>::type;

template <typename V>
std::size_t count_not_nan(const V *sorted, std::size_t n) {
    return static_cast<std::size_t>(std::partition_point(sorted, sorted + n, [](V v) { return !is_nan(v); }) - sorted);
}

}  // namespace

std::vector<double> sorted_values(const double *values, std::size_t n) { return sorted_values_impl(values, n); }
std::vector<std::int64_t> sorted_values(const std::int64_t *values, std::size_t n) {
    return sorted_values_impl(values, n);
}

std::vector<std::int64_t> sorted_order(const double *values, std::size_t n) { return sorted_order_impl(values, n); }
std::vector<std::int64_t> sorted_order(const std::int64_t *values, std::size_t n) {
    return sorted_order_impl(values, n);
}

std::vector<double> distinct_sorted(const double *sorted, std::size_t n) { return distinct_sorted_impl(sorted, n); }
std::vector<std::int64_t> distinct_sorted(const std::int64_t *sorted, std::size_t n) {
    return distinct_sorted_impl(sorted, n);
}

std::vector<double> quantile_candidates(const double *sorted, std::size_t n, const double *levels, std::size_t k) {
    return quantile_candidates_impl(sorted, n, levels, k);
}
std::vector<double> quantile_candidates(const std::int64_t *sorted, std::size_t n, const double *levels,
                                        std::size_t k) {
    return quantile_candidates_impl(sorted, n, levels, k);
}

MedianFallback median_fallback(const double *sorted, std::size_t n) { return median_fallback_impl(sorted, n); }
MedianFallback median_fallback(const std::int64_t *sorted, std::size_t n) { return median_fallback_impl(sorted, n); }

template <typename V, typename C>
SideCounts side_counts(const V *sorted, std::size_t n, const C *candidates, std::size_t k, bool categorical) {
    using T = Compare<V, C>;
    const std::size_t valid = count_not_nan(sorted, n);
    const V *begin = sorted;
    const V *end = sorted + valid;
    SideCounts counts{std::vector<std::int64_t>(k), std::vector<std::int64_t>(k)};
    for (std::size_t j = 0; j < k; ++j) {
        const T c = static_cast<T>(candidates[j]);
        std::size_t left = 0;
        std::size_t right = 0;
        if (!is_nan(c)) {
            const V *upper = std::upper_bound(begin, end, c, [](T a, V b) { return a < static_cast<T>(b); });
            if (categorical) {
                const V *lower = std::lower_bound(begin, end, c, [](V a, T b) { return static_cast<T>(a) < b; });
                left = static_cast<std::size_t>(upper - lower);
            } else {
                left = static_cast<std::size_t>(upper - begin);
                right = valid - left;
            }
        }
        if (categorical) right = n - left;  // NaN rows differ from every candidate
        counts.left[j] = static_cast<std::int64_t>(left);
        counts.right[j] = static_cast<std::int64_t>(right);
    }
    return counts;
}

template <typename V, typename C>
std::int64_t child_mask(const V *column, const std::uint8_t *parent, std::size_t n, SplitOp op, C value,
                        std::uint8_t *out) {
    using T = Compare<V, C>;
    const T c = static_cast<T>(value);
    std::int64_t count = 0;
    auto apply = [&](auto test) {
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint8_t keep = static_cast<std::uint8_t>((parent[i] != 0) & test(static_cast<T>(column[i])));
            out[i] = keep;
            count += keep;
        }
    };
    switch (op) {
        case SplitOp::Equal: apply([c](T v) { return v == c; }); break;
        case SplitOp::NotEqual: apply([c](T v) { return v != c; }); break;
        case SplitOp::LessEqual: apply([c](T v) { return v <= c; }); break;
        case SplitOp::Greater: apply([c](T v) { return v > c; }); break;
    }
    return count;
}

#define VORQ_SPLIT_INSTANTIATE(V, C)                                                                          \
    template SideCounts side_counts<V, C>(const V *, std::size_t, const C *, std::size_t, bool);             \
    template std::int64_t child_mask<V, C>(const V *, const std::uint8_t *, std::size_t, SplitOp, C, std::uint8_t *);
VORQ_SPLIT_INSTANTIATE(double, double)
VORQ_SPLIT_INSTANTIATE(double, std::int64_t)
VORQ_SPLIT_INSTANTIATE(std::int64_t, double)
VORQ_SPLIT_INSTANTIATE(std::int64_t, std::int64_t)
#undef VORQ_SPLIT_INSTANTIATE

}  // namespace split_search
}  // namespace vorq
