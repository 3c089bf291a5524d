// Split search kernels (see split_search.hpp).
#include "vorq/split_search.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <type_traits>

#include "vorq/compare.hpp"
#include "vorq/portability.hpp"
#include "vorq/quantile.hpp"
#include "vorq/radix_sort.hpp"

namespace vorq {
namespace split_search {

namespace {

constexpr std::uint64_t kSignBit = 0x8000000000000000ULL;

// Order-preserving keys, so that one radix sort serves both kinds; -0.0 takes the key of 0.0,
// since the two compare equal and a stable order keeps equal values in place.
std::uint64_t stable_key(double v) { return radix_sort::order_key(v == 0.0 ? 0.0 : v); }
std::uint64_t stable_key(std::int64_t v) { return static_cast<std::uint64_t>(v) ^ kSignBit; }

// The shared radix sort is stable, so equal values keep their order of appearance.
template <typename T>
void sorted_order_impl(const T *values, std::size_t n, std::int64_t *out) {
    if (n > std::numeric_limits<std::uint32_t>::max()) throw std::length_error("too many values to order");
    std::vector<std::uint64_t> keys;
    std::vector<std::uint32_t> order;
    std::vector<std::int64_t> nan_positions;
    keys.reserve(n);
    order.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        if (is_nan(values[i])) {
            nan_positions.push_back(static_cast<std::int64_t>(i));
        } else {
            keys.push_back(stable_key(values[i]));
            order.push_back(static_cast<std::uint32_t>(i));
        }
    }
    radix_sort::sort(keys, &order);
    std::copy(order.begin(), order.end(), out);
    std::copy(nan_positions.begin(), nan_positions.end(), out + order.size());
}

template <typename T>
Distinct<T> distinct_sorted_impl(const T *sorted, std::size_t n) {
    Distinct<T> out;
    for (std::size_t i = 0; i < n; ++i) {
        const T v = sorted[i];
        if (is_nan(v)) {  // NaNs stand last and count as one value
            out.values.push_back(v);
            out.counts.push_back(static_cast<std::int64_t>(n - i));
            break;
        }
        if (out.values.empty() || v != out.values.back()) {
            out.values.push_back(v);
            out.counts.push_back(0);
        }
        ++out.counts.back();
    }
    return out;
}

// Whole numbers of a double that an int64 holds exactly (|v| < 2^53) and their value.
bool as_small_integer(double v, std::int64_t &out) {
    if (!(std::fabs(v) < 9007199254740992.0)) return false;
    out = static_cast<std::int64_t>(v);
    return static_cast<double>(out) == v;
}
bool as_small_integer(std::int64_t v, std::int64_t &out) {
    out = v;
    return true;
}

template <typename T>
bool distinct_small_integers_impl(const T *values, std::size_t n, std::size_t max_span, Distinct<T> &out) {
    // First the range of the numbers, then one counting pass that also checks every number is
    // whole, so each value is converted once.
    std::int64_t first = 0;
    // A first value that is not whole (a measurement, not a code) settles it at once.
    if (n > 0 && !is_nan(values[0]) && !as_small_integer(values[0], first)) return false;
    // A NaN fails both comparisons, so it moves neither bound; it is only counted.
    T lowest = std::numeric_limits<T>::max();
    T highest = std::numeric_limits<T>::lowest();
    std::int64_t nans = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const T v = values[i];
        nans += is_nan(v);
        lowest = v < lowest ? v : lowest;
        highest = v > highest ? v : highest;
    }
    const bool any = static_cast<std::size_t>(nans) < n;
    Distinct<T> result;
    if (any) {
        std::int64_t low = 0;
        std::int64_t high = 0;
        if (!as_small_integer(lowest, low) || !as_small_integer(highest, high)) return false;
        // The span in unsigned arithmetic, so that wide int64 ranges cannot overflow.
        const std::uint64_t span = static_cast<std::uint64_t>(high) - static_cast<std::uint64_t>(low);
        if (span >= max_span) return false;
        std::vector<std::int64_t> counts(static_cast<std::size_t>(span) + 1, 0);
        for (std::size_t i = 0; i < n; ++i) {
            const T v = values[i];
            if (is_nan(v)) continue;
            // Within [lowest, highest] and |v| < 2^53, so the conversion is exact for whole numbers.
            const auto k = static_cast<std::int64_t>(v);
            if (static_cast<T>(k) != v) return false;
            ++counts[static_cast<std::size_t>(static_cast<std::uint64_t>(k) - static_cast<std::uint64_t>(low))];
        }
        for (std::size_t k = 0; k < counts.size(); ++k) {
            if (counts[k] == 0) continue;
            result.values.push_back(static_cast<T>(low + static_cast<std::int64_t>(k)));
            result.counts.push_back(counts[k]);
        }
    }
    if (nans > 0) {
        result.values.push_back(std::numeric_limits<T>::quiet_NaN());
        result.counts.push_back(nans);
    }
    out = std::move(result);
    return true;
}

template <typename T>
std::vector<double> quantile_candidates_impl(const T *sorted, std::size_t n, const double *levels, std::size_t k) {
    if (n == 0 || k == 0) return {};
    return distinct_quantiles(quantile::linear_sorted(sorted, n, levels, k));
}

template <typename T>
MedianFallback median_fallback_impl(const T *sorted, std::size_t n) {
    const double median = quantile::median_sorted(sorted, n);
    // NaN sorts last, so the last value is numpy.max of the values (NaN when one is NaN).
    return {median, median_is_largest(median, static_cast<double>(sorted[n - 1]))};
}

template <typename V>
std::size_t count_not_nan(const V *sorted, std::size_t n) {
    return static_cast<std::size_t>(std::partition_point(sorted, sorted + n, [](V v) { return !is_nan(v); }) - sorted);
}

}  // namespace

void sorted_order(const double *values, std::size_t n, std::int64_t *out) { sorted_order_impl(values, n, out); }
void sorted_order(const std::int64_t *values, std::size_t n, std::int64_t *out) { sorted_order_impl(values, n, out); }

Distinct<double> distinct_sorted(const double *sorted, std::size_t n) { return distinct_sorted_impl(sorted, n); }
Distinct<std::int64_t> distinct_sorted(const std::int64_t *sorted, std::size_t n) {
    return distinct_sorted_impl(sorted, n);
}

bool distinct_small_integers(const double *values, std::size_t n, std::size_t max_span, Distinct<double> &out) {
    return distinct_small_integers_impl(values, n, max_span, out);
}
bool distinct_small_integers(const std::int64_t *values, std::size_t n, std::size_t max_span,
                             Distinct<std::int64_t> &out) {
    return distinct_small_integers_impl(values, n, max_span, out);
}

std::vector<double> quantile_candidates(const double *sorted, std::size_t n, const double *levels, std::size_t k) {
    return quantile_candidates_impl(sorted, n, levels, k);
}
std::vector<double> quantile_candidates(const std::int64_t *sorted, std::size_t n, const double *levels,
                                        std::size_t k) {
    return quantile_candidates_impl(sorted, n, levels, k);
}

std::vector<double> distinct_quantiles(std::vector<double> quantiles) {
    std::sort(quantiles.begin(), quantiles.end(),
              [](double a, double b) { return a < b || (!std::isnan(a) && std::isnan(b)); });
    return distinct_sorted_impl(quantiles.data(), quantiles.size()).values;
}

MedianFallback median_fallback(const double *sorted, std::size_t n) { return median_fallback_impl(sorted, n); }
MedianFallback median_fallback(const std::int64_t *sorted, std::size_t n) { return median_fallback_impl(sorted, n); }

namespace {

double positive_zero(double v) { return v + 0.0; }
std::int64_t positive_zero(std::int64_t v) { return v; }

// The values at the ascending positions `at` (each once) of the values' ascending order: counted where
// they are whole numbers of a small span, else selected.
template <typename T>
std::vector<T> order_statistics(const std::vector<T> &values, T low, T high, const std::vector<std::int64_t> &at) {
    std::vector<T> out;
    out.reserve(at.size());
    Distinct<T> distinct;
    if (distinct_small_integers_impl(values.data(), values.size(), kCountingSpan, distinct)) {
        for (const std::size_t d : quantile::counted_order_statistics(distinct.counts, at))
            out.push_back(distinct.values[d]);
        return out;
    }
    return quantile::order_statistics(values.data(), values.size(), low, high, at);
}

// The thresholds of n values that are neither NaN nor all equal, whose ascending order statistics
// at given ascending positions `found_at` gives.
template <typename T, typename FoundAt>
std::vector<double> thresholds_from(std::size_t n, const double *levels, std::size_t k, FoundAt found_at) {
    std::vector<quantile::Neighbours> around;
    for (std::size_t i = 0; i < k; ++i) around.push_back(quantile::neighbours(n, levels[i]));
    std::vector<std::int64_t> at;
    for (const auto &neighbours : around) {
        at.push_back(static_cast<std::int64_t>(neighbours.previous));
        at.push_back(static_cast<std::int64_t>(neighbours.next));
    }
    if (around.empty()) {
        if (n % 2 == 0) at.push_back(static_cast<std::int64_t>(n / 2 - 1));
        at.push_back(static_cast<std::int64_t>(n / 2));
    }
    std::sort(at.begin(), at.end());
    at.erase(std::unique(at.begin(), at.end()), at.end());
    const std::vector<T> found = found_at(at);
    auto value = [&](std::size_t p) {
        const auto position = static_cast<std::int64_t>(p);
        return found[static_cast<std::size_t>(std::lower_bound(at.begin(), at.end(), position) - at.begin())];
    };
    if (around.empty()) {
        std::vector<T> middle;
        for (const std::int64_t p : at) middle.push_back(value(static_cast<std::size_t>(p)));
        return {quantile::median_sorted(middle.data(), middle.size())};
    }
    std::vector<double> quantiles;
    for (const auto &neighbours : around) {
        quantiles.push_back(quantile::lerp(value(neighbours.previous), value(neighbours.next), neighbours.gamma));
    }
    return distinct_quantiles(std::move(quantiles));
}

// The thresholds of values that are neither NaN nor all equal.
template <typename T>
std::vector<double> thresholds_of(const std::vector<T> &values, T low, T high, const double *levels, std::size_t k) {
    return thresholds_from<T>(values.size(), levels, k, [&](const std::vector<std::int64_t> &at) {
        return order_statistics(values, low, high, at);
    });
}

template <typename T>
NodeThresholds<T> node_thresholds_impl(const T *column, const std::int64_t *rows, std::size_t n, const double *levels,
                                       std::size_t k) {
    NodeThresholds<T> out;
    if (n == 0) return out;
    out.values.resize(n);
    bool nan = false;
    T low = positive_zero(column[rows[0]]), high = low;
    for (std::size_t i = 0; i < n; ++i) {
        const T v = positive_zero(column[rows[i]]);
        out.values[i] = v;
        nan |= is_nan(v);
        low = v < low ? v : low;
        high = v > high ? v : high;
    }
    out.missing = nan;
    out.splittable = low != high;
    if (nan || !out.splittable) return out;
    out.thresholds = thresholds_of(out.values, low, high, levels, k);
    out.missing = std::any_of(out.thresholds.begin(), out.thresholds.end(), [](double t) { return std::isnan(t); });
    return out;
}

}  // namespace

NodeThresholds<double> node_thresholds(const double *column, const std::int64_t *rows, std::size_t n,
                                       const double *levels, std::size_t k) {
    return node_thresholds_impl(column, rows, n, levels, k);
}

NodeThresholds<std::int64_t> node_thresholds(const std::int64_t *column, const std::int64_t *rows, std::size_t n,
                                             const double *levels, std::size_t k) {
    return node_thresholds_impl(column, rows, n, levels, k);
}

std::vector<double> thresholds_of_order_statistics(
    std::size_t n, const double *levels, std::size_t k,
    const std::function<std::vector<double>(const std::vector<std::int64_t> &)> &found_at) {
    return thresholds_from<double>(n, levels, k, found_at);
}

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

namespace {

// Eight rows at a time as one 64-bit word of 0/1 bytes: the comparisons, the AND with the
// parent's flags (any non-zero byte counts as set) and the count need no branch.
template <typename T, typename V, typename Test>
std::int64_t masked_test(const V *column, const std::uint8_t *parent, std::size_t n, Test test, std::uint8_t *out) {
    constexpr std::uint64_t kLowBits = 0x0101010101010101ULL;
    std::int64_t count = 0;
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t word = 0;
        for (int j = 0; j < 8; ++j) {
            word |= static_cast<std::uint64_t>(test(static_cast<T>(column[i + j]))) << (8 * j);
        }
        std::uint64_t flags;
        std::memcpy(&flags, parent + i, sizeof flags);
        flags |= flags >> 4;
        flags |= flags >> 2;
        flags |= flags >> 1;
        word &= flags & kLowBits;
        std::memcpy(out + i, &word, sizeof word);
        count += static_cast<std::int64_t>((word * kLowBits) >> 56);
    }
    for (; i < n; ++i) {
        const auto keep = static_cast<std::uint8_t>((parent[i] != 0) & test(static_cast<T>(column[i])));
        out[i] = keep;
        count += keep;
    }
    return count;
}

template <typename V, typename C>
std::int64_t child_mask_scalar(const V *column, const std::uint8_t *parent, std::size_t n, SplitOp op, C value,
                               std::uint8_t *out) {
    using T = Compare<V, C>;
    const T c = static_cast<T>(value);
    switch (op) {
        case SplitOp::Equal:
            return masked_test<T>(column, parent, n, [c](T v) { return v == c; }, out);
        case SplitOp::NotEqual:
            return masked_test<T>(column, parent, n, [c](T v) { return v != c; }, out);
        case SplitOp::LessEqual:
            return masked_test<T>(column, parent, n, [c](T v) { return v <= c; }, out);
        case SplitOp::Greater:
            return masked_test<T>(column, parent, n, [c](T v) { return v > c; }, out);
    }
    return 0;
}

// Sixteen rows at a time, two to a lane pair; `compare` gives the all-ones / all-zeros results of
// two rows. The comparisons are the same IEEE (or integer) comparisons as the scalar ones, so the
// masks are identical. Returns the number of rows done (a multiple of 16); the caller finishes the
// rest.
template <typename V, typename Compare2>
std::size_t masked_test_lanes(const V *column, const std::uint8_t *parent, std::size_t n, Compare2 compare,
                              std::uint8_t *out, std::int64_t &count) {
    using Bytes = simd::Vector<std::uint8_t, 16>;
    using Masks = simd::Vector<std::int64_t, 2>;
    const Bytes one = simd::broadcast<Bytes>(1);
    std::uint64_t sum = 0;
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        Masks masks[8];
        VORQ_UNROLL(8)
        for (int p = 0; p < 8; ++p) masks[p] = simd::reinterpret<Masks>(compare(column + i + 2 * p));
        const Bytes in_parent = simd::reinterpret<Bytes>(simd::load<Bytes>(parent + i) != Bytes{}) & one;
        const Bytes keep = simd::narrow_masks(masks) & in_parent;
        simd::store(out + i, keep);
        sum += simd::sum_bytes(keep);
    }
    count += static_cast<std::int64_t>(sum);
    return i;
}

std::int64_t child_mask_i64_equality(const std::int64_t *column, const std::uint8_t *parent, std::size_t n, bool equal,
                                     std::int64_t c, std::uint8_t *out) {
    using Values = simd::Vector<std::int64_t, 2>;
    const auto cv = simd::broadcast<Values>(c);
    std::int64_t count = 0;
    const auto compare = [&](const std::int64_t *at) {
        const Values same = simd::equal_lanes(simd::load<Values>(at), cv);
        return equal ? same : ~same;
    };
    const std::size_t done = masked_test_lanes(column, parent, n, compare, out, count);
    return count + child_mask_scalar(column + done, parent + done, n - done, equal ? SplitOp::Equal : SplitOp::NotEqual,
                                     c, out + done);
}

std::int64_t child_mask_f64(const double *column, const std::uint8_t *parent, std::size_t n, SplitOp op, double c,
                            std::uint8_t *out) {
    using Values = simd::Vector<double, 2>;
    const auto cv = simd::broadcast<Values>(c);
    const auto at = [](const double *row) { return simd::load<Values>(row); };
    std::int64_t count = 0;
    std::size_t done = 0;
    switch (op) {
        case SplitOp::Equal:
            done = masked_test_lanes(column, parent, n, [&](const double *row) { return at(row) == cv; }, out, count);
            break;
        case SplitOp::NotEqual:
            done = masked_test_lanes(column, parent, n, [&](const double *row) { return at(row) != cv; }, out, count);
            break;
        case SplitOp::LessEqual:
            done = masked_test_lanes(column, parent, n, [&](const double *row) { return at(row) <= cv; }, out, count);
            break;
        case SplitOp::Greater:
            done = masked_test_lanes(column, parent, n, [&](const double *row) { return at(row) > cv; }, out, count);
            break;
    }
    return count + child_mask_scalar(column + done, parent + done, n - done, op, c, out + done);
}

}  // namespace

template <typename V, typename C>
std::int64_t child_mask(const V *column, const std::uint8_t *parent, std::size_t n, SplitOp op, C value,
                        std::uint8_t *out) {
    if constexpr (std::is_same<V, double>::value) {
        return child_mask_f64(column, parent, n, op, static_cast<double>(value), out);
    } else if constexpr (std::is_same<C, std::int64_t>::value) {
        if (op == SplitOp::Equal || op == SplitOp::NotEqual) {
            return child_mask_i64_equality(column, parent, n, op == SplitOp::Equal, value, out);
        }
    }
    return child_mask_scalar(column, parent, n, op, value, out);
}

namespace {

template <typename T, typename V, typename Test>
std::size_t picked_rows(const V *column, const std::int64_t *rows, std::size_t n_rows, Test test,
                        std::int64_t *child_rows, std::uint8_t *child_mask) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < n_rows; ++i) {
        const std::int64_t row = rows[i];
        if (test(static_cast<T>(column[row]))) {
            child_rows[count++] = row;
            child_mask[row] = 1;
        }
    }
    return count;
}

}  // namespace

template <typename V, typename C>
std::size_t child_rows(const V *column, const std::int64_t *rows, std::size_t n_rows, SplitOp op, C value,
                       std::int64_t *child_rows, std::uint8_t *child_mask) {
    using T = Compare<V, C>;
    const T c = static_cast<T>(value);
    switch (op) {
        case SplitOp::Equal:
            return picked_rows<T>(column, rows, n_rows, [c](T v) { return v == c; }, child_rows, child_mask);
        case SplitOp::NotEqual:
            return picked_rows<T>(column, rows, n_rows, [c](T v) { return v != c; }, child_rows, child_mask);
        case SplitOp::LessEqual:
            return picked_rows<T>(column, rows, n_rows, [c](T v) { return v <= c; }, child_rows, child_mask);
        case SplitOp::Greater:
            return picked_rows<T>(column, rows, n_rows, [c](T v) { return v > c; }, child_rows, child_mask);
    }
    return 0;
}

#define VORQ_SPLIT_INSTANTIATE(V, C)                                                                                  \
    template SideCounts side_counts<V, C>(const V *, std::size_t, const C *, std::size_t, bool);                      \
    template std::int64_t child_mask<V, C>(const V *, const std::uint8_t *, std::size_t, SplitOp, C, std::uint8_t *); \
    template std::size_t child_rows<V, C>(const V *, const std::int64_t *, std::size_t, SplitOp, C, std::int64_t *,   \
                                          std::uint8_t *);
VORQ_SPLIT_INSTANTIATE(double, double)
VORQ_SPLIT_INSTANTIATE(double, std::int64_t)
VORQ_SPLIT_INSTANTIATE(std::int64_t, double)
VORQ_SPLIT_INSTANTIATE(std::int64_t, std::int64_t)
#undef VORQ_SPLIT_INSTANTIATE

}  // namespace split_search
}  // namespace vorq
