// Candidate sweeps of the segment trees (see candidate_sweep.hpp).
#include "vorq/candidate_sweep.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <utility>

#include "vorq/bin_search.hpp"
#include "vorq/parallel.hpp"
#include "vorq/quantile.hpp"
#include "vorq/ranks.hpp"
#include "vorq/split_search.hpp"

namespace vorq {
namespace candidate_sweep {

namespace {

void require_inside(const std::int64_t *positions, std::size_t n, std::size_t rows) {
    for (std::size_t i = 0; i < n; ++i) {
        if (positions[i] < 0 || static_cast<std::size_t>(positions[i]) >= rows) {
            throw std::invalid_argument("an order holds a position outside the table");
        }
    }
}

// The row codes of both tables in two bytes each, so that the counting passes read them from cache.
struct Compact {
    std::vector<std::uint16_t> x;
    std::vector<std::uint16_t> y;
};

std::vector<std::uint16_t> compact(const std::int64_t *codes, std::size_t n) {
    std::vector<std::uint16_t> out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint16_t>(codes[i]);
    return out;
}

// The values of a sample along an order, read where they are needed rather than gathered: candidates
// and side boundaries touch a few dozen positions of the order, not all of them. -0.0 reads as 0.0, as
// the split search sees it.
template <typename V>
struct Sorted {
    const V *values;
    const std::int64_t *order;
    V operator[](std::size_t i) const { return values[order[i]] + V(0); }
};

// How many of the first n values along the order are present: NaN stands last.
std::size_t present_count(const Sorted<std::int64_t> &, std::size_t n) { return n; }
std::size_t present_count(const Sorted<double> &sorted, std::size_t n) {
    std::size_t low = 0;
    std::size_t high = n;
    while (low < high) {
        const std::size_t mid = low + (high - low) / 2;
        if (std::isnan(sorted[mid])) {
            high = mid;
        } else {
            low = mid + 1;
        }
    }
    return low;
}

// split_search::quantile_candidates of the values: the distinct linear quantiles at the levels.
template <typename V>
std::vector<double> quantile_candidates(const Sorted<V> &sorted, std::size_t n, const double *levels, std::size_t k) {
    std::vector<double> q(k);
    for (std::size_t i = 0; i < k; ++i) {
        const quantile::Neighbours at = quantile::neighbours(n, levels[i]);
        q[i] = quantile::lerp(sorted[at.previous], sorted[at.next], at.gamma);
    }
    std::sort(q.begin(), q.end());
    q.erase(std::unique(q.begin(), q.end()), q.end());
    return q;
}

// split_search::median_fallback of the values: numpy.median and whether it equals the maximum.
template <typename V>
split_search::MedianFallback median_fallback(const Sorted<V> &sorted, std::size_t n) {
    const std::size_t half = n / 2;
    const double median =
        n % 2 == 1 ? (0.0 + static_cast<double>(sorted[half])) / 1.0
                   : (0.0 + (static_cast<double>(sorted[half - 1]) + static_cast<double>(sorted[half]))) / 2.0;
    return {median, split_search::median_is_largest(median, static_cast<double>(sorted[n - 1]))};
}

// Rows <= each threshold among the first n values (NaN-free), compared as `at_most` compares them.
template <typename V>
std::vector<std::size_t> boundaries(const Sorted<V> &sorted, std::size_t n, const std::vector<double> &thresholds) {
    std::vector<std::size_t> ends(thresholds.size());
    for (std::size_t j = 0; j < thresholds.size(); ++j) {
        std::size_t low = 0;
        std::size_t high = n;
        while (low < high) {  // the first position whose value exceeds the threshold
            const std::size_t mid = low + (high - low) / 2;
            if (!at_most(sorted[mid], thresholds[j])) {
                high = mid;
            } else {
                low = mid + 1;
            }
        }
        ends[j] = low;
    }
    return ends;
}

// Counts of the codes along `order`, a snapshot of the running counts after ends[j] rows for each j
// (ends ascending), written to out[j * width ...].
void prefix_snapshots(const std::int64_t *order, const std::uint16_t *codes, std::size_t width,
                      const std::vector<std::size_t> &ends, std::vector<std::int64_t> &out) {
    out.assign(ends.size() * width, 0);
    std::vector<std::int64_t> running(width, 0);
    std::size_t i = 0;
    for (std::size_t j = 0; j < ends.size(); ++j) {
        for (; i < ends[j]; ++i) ++running[codes[order[i]]];
        std::copy(running.begin(), running.end(), out.begin() + static_cast<std::ptrdiff_t>(j * width));
    }
}

// prefix_snapshots of codes that travel with the order: codes[i] is the code of the order's i-th row.
void carried_snapshots(const std::uint16_t *codes, std::size_t width, const std::vector<std::size_t> &ends,
                       std::vector<std::int64_t> &out) {
    out.assign(ends.size() * width, 0);
    std::vector<std::int64_t> running(width, 0);
    std::size_t i = 0;
    for (std::size_t j = 0; j < ends.size(); ++j) {
        for (; i < ends[j]; ++i) {
            if (codes[i] >= width) throw std::invalid_argument("a carried code lies outside [0, width)");
            ++running[codes[i]];
        }
        std::copy(running.begin(), running.end(), out.begin() + static_cast<std::ptrdiff_t>(j * width));
    }
}

// The y side of every threshold: each of the node's y rows falls in bucket b, the number of thresholds
// below its value (so it lies left of threshold j exactly when b <= j); the left counts of threshold j
// are the counts of buckets 0 .. j. NaN rows lie left of none.
void y_counts(const Node &node, const Compact &codes, const ContinuousInput &feature, Result &result) {
    const std::vector<double> &thresholds = result.thresholds;
    const std::size_t k = thresholds.size();
    const std::size_t width = node.y.width;
    std::vector<std::int64_t> buckets((k + 1) * width, 0);
    std::vector<std::int64_t> bucket(node.y_n);
    y_buckets(node, feature, thresholds, bucket.data());
    const auto missing = static_cast<std::int64_t>(bin_search::missing_bucket(k));
    for (std::size_t i = 0; i < node.y_n; ++i) {
        if (bucket[i] == missing) continue;
        const std::uint16_t code = codes.y[static_cast<std::size_t>(node.y_rows[i])];
        ++buckets[static_cast<std::size_t>(bucket[i]) * width + code];
    }
    result.y_left.assign(k * width, 0);
    for (std::size_t j = 0; j < k; ++j) {
        for (std::size_t c = 0; c < width; ++c) {
            result.y_left[j * width + c] = buckets[j * width + c] + (j > 0 ? result.y_left[(j - 1) * width + c] : 0);
        }
    }
}

// numpy.mean of the node's present values, in the order of its rows.
template <typename V>
double present_mean(const V *values, const std::int64_t *rows, std::size_t n, std::size_t present) {
    if (present == n) return numpy_mean(values, rows, n);
    std::vector<std::int64_t> kept;
    kept.reserve(present);
    for (std::size_t i = 0; i < n; ++i) {
        if (!std::isnan(static_cast<double>(values[rows[i]]))) kept.push_back(rows[i]);
    }
    return numpy_mean(values, kept.data(), kept.size());
}

template <typename V>
ContinuousPlan plan_typed(const Node &node, const V *x_values, const ContinuousInput &feature) {
    ContinuousPlan plan;
    const std::size_t n = node.x_n;
    if (n == 0) return plan;
    require_inside(feature.x_order, n, node.x_table);
    const Sorted<V> sorted{x_values, feature.x_order};
    // The thresholds come from the values present, which stand first; a missing value counts as one
    // distinct value more, so one present value beside missing ones is split at that value.
    const std::size_t present = present_count(sorted, n);
    if (present == 0) return plan;
    if (present == n && (n < 2 || !(sorted[0] != sorted[n - 1]))) return plan;
    plan.splittable = true;
    if (!(sorted[0] != sorted[present - 1])) {
        plan.thresholds.push_back(static_cast<double>(sorted[0]));
    } else {
        plan.thresholds = quantile_candidates(sorted, present, node.levels, node.k);
    }
    if (plan.thresholds.empty()) {
        const split_search::MedianFallback fallback = median_fallback(sorted, present);
        plan.thresholds.push_back(fallback.equals_maximum ? present_mean(x_values, node.x_rows, n, present)
                                                          : fallback.median);
    }
    plan.ends = boundaries(sorted, present, plan.thresholds);
    return plan;
}

Result sweep_continuous_compact(const Node &node, const Compact &codes, const ContinuousInput &feature) {
    Result result;
    ContinuousPlan plan = plan_continuous(node, feature);
    if (!plan.splittable) return result;
    result.splittable = true;
    result.thresholds = std::move(plan.thresholds);
    if (feature.x_codes != nullptr) {
        carried_snapshots(feature.x_codes, node.x.width, plan.ends, result.x_left);
    } else {
        prefix_snapshots(feature.x_order, codes.x.data(), node.x.width, plan.ends, result.x_left);
    }
    if ((feature.y_double != nullptr || feature.y_int != nullptr) && node.y_rows != nullptr) {
        y_counts(node, codes, feature, result);
    }
    return result;
}

}  // namespace

namespace {

template <typename V>
double numpy_mean_impl(const V *values, const std::int64_t *rows, std::size_t n) {
    double total = 0.0;
    std::vector<double> buffer;
    for (std::size_t start = 0; start < n; start += ranks::kNumpyBuffer) {
        const std::size_t size = std::min(ranks::kNumpyBuffer, n - start);
        buffer.resize(size);
        for (std::size_t i = 0; i < size; ++i) buffer[i] = static_cast<double>(values[rows[start + i]] + V(0));
        total += ranks::pairwise_sum(buffer.data(), size);
    }
    return total / static_cast<double>(n);
}

}  // namespace

double numpy_mean(const double *values, const std::int64_t *rows, std::size_t n) {
    return numpy_mean_impl(values, rows, n);
}

double numpy_mean(const std::int64_t *values, const std::int64_t *rows, std::size_t n) {
    return numpy_mean_impl(values, rows, n);
}

namespace {

Compact compact_codes(const Node &node) {
    return {compact(node.x.codes, node.x_table),
            node.y.codes == nullptr ? std::vector<std::uint16_t>{} : compact(node.y.codes, node.y_table)};
}

}  // namespace

ContinuousPlan plan_continuous(const Node &node, const ContinuousInput &feature) {
    if (feature.x_int != nullptr) return plan_typed(node, feature.x_int, feature);
    return plan_typed(node, feature.x_double, feature);
}

namespace {

constexpr double kTwoTo63 = 9223372036854775808.0;

// A threshold of [-2**63, 2**63) as the integer an integer lies at or below exactly when it lies at
// or below the threshold: its floor, which int64 holds exactly; the largest int64 for one above.
std::int64_t integer_bound(double threshold) {
    if (threshold >= kTwoTo63) return std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(std::floor(threshold));
}

}  // namespace

bool at_most(double value, double threshold) { return value <= threshold; }

bool at_most(std::int64_t value, double threshold) {
    return threshold >= -kTwoTo63 && value <= integer_bound(threshold);
}

namespace {

// The buckets of the node's y values, gathered a block at a time from `values` by row.
template <typename V, typename T>
void gathered_buckets(const Node &node, const V *values, const T *thresholds, std::size_t k, std::int64_t *out) {
    constexpr std::size_t kBlock = 4096;
    V block[kBlock];
    for (std::size_t start = 0; start < node.y_n; start += kBlock) {
        const std::size_t size = std::min(kBlock, node.y_n - start);
        for (std::size_t i = 0; i < size; ++i) block[i] = values[node.y_rows[start + i]];
        bin_search::threshold_buckets(block, size, thresholds, k, out + start);
    }
}

}  // namespace

void y_buckets(const Node &node, const ContinuousInput &feature, const std::vector<double> &thresholds,
               std::int64_t *out) {
    const std::size_t k = thresholds.size();
    if (feature.y_int != nullptr && feature.x_int != nullptr) {
        // Compared exactly, through the integer bounds of the thresholds: quantiles, a median or a mean
        // of int64 values, which never lie below -2**63.
        std::vector<std::int64_t> bounds(k);
        for (std::size_t j = 0; j < k; ++j) bounds[j] = integer_bound(thresholds[j]);
        gathered_buckets(node, feature.y_int, bounds.data(), k, out);
    } else if (feature.y_double != nullptr) {
        gathered_buckets(node, feature.y_double, thresholds.data(), k, out);
    } else {
        gathered_buckets(node, feature.y_int, thresholds.data(), k, out);
    }
}

Result sweep_continuous(const Node &node, const ContinuousInput &feature) {
    return sweep_continuous_compact(node, compact_codes(node), feature);
}

Result sweep_categorical(const Node &node, const CategoricalInput &feature) {
    Result result;
    result.splittable = true;
    // Dense slots for the categories the node holds, ascending, so the counts take present x width.
    std::vector<std::int64_t> slot(feature.categories, -1);
    for (std::size_t i = 0; i < node.x_n; ++i) slot[static_cast<std::size_t>(feature.x_codes[node.x_rows[i]])] = 0;
    for (std::size_t c = 0; c < feature.categories; ++c) {
        if (slot[c] == 0) {
            slot[c] = static_cast<std::int64_t>(result.present.size());
            result.present.push_back(static_cast<std::int64_t>(c));
        }
    }
    const std::size_t width = node.x.width;
    result.x_left.assign(result.present.size() * width, 0);
    for (std::size_t i = 0; i < node.x_n; ++i) {
        const std::int64_t row = node.x_rows[i];
        const auto s = static_cast<std::size_t>(slot[static_cast<std::size_t>(feature.x_codes[row])]);
        ++result.x_left[s * width + static_cast<std::size_t>(node.x.codes[row])];
    }
    if (feature.y_codes != nullptr && node.y_rows != nullptr) {
        const std::size_t y_width = node.y.width;
        result.y_left.assign(result.present.size() * y_width, 0);
        for (std::size_t i = 0; i < node.y_n; ++i) {
            const std::int64_t row = node.y_rows[i];
            const std::int64_t category = feature.y_codes[row];
            if (category < 0 || static_cast<std::size_t>(category) >= feature.categories) continue;
            const std::int64_t s = slot[static_cast<std::size_t>(category)];
            if (s < 0) continue;
            ++result.y_left[static_cast<std::size_t>(s) * y_width + static_cast<std::size_t>(node.y.codes[row])];
        }
    }
    return result;
}

void sweep_all(const Node &node, const std::vector<ContinuousInput> &continuous,
               const std::vector<CategoricalInput> &categorical, std::size_t threads,
               std::vector<Result> &continuous_out, std::vector<Result> &categorical_out) {
    continuous_out.assign(continuous.size(), Result{});
    categorical_out.assign(categorical.size(), Result{});
    const Compact codes = compact_codes(node);
    const std::size_t features = continuous.size() + categorical.size();
    const std::size_t workers = threads_for_work(threads, features, features * (node.x_n + node.y_n));
    parallel_for(features, workers, [&](std::size_t i) {
        if (i < continuous.size()) {
            continuous_out[i] = sweep_continuous_compact(node, codes, continuous[i]);
        } else {
            const std::size_t j = i - continuous.size();
            categorical_out[j] = sweep_categorical(node, categorical[j]);
        }
    });
}

void partition_orders(const Partition &partition, std::size_t rows, const std::uint8_t *sides, std::size_t left_size,
                      std::size_t right_size, std::size_t threads) {
    const std::size_t orders = partition.orders.size();
    const std::size_t workers = threads_for_work(threads, orders, orders * (left_size + right_size));
    parallel_for(orders, workers, [&](std::size_t f) {
        const std::int64_t *order = partition.orders[f];
        const std::size_t size = partition.sizes[f];
        require_inside(order, size, rows);
        // Each row is written to both sides' next place and kept on the side its byte names: no branch
        // to mispredict. The place past each side's end takes the writes that are not kept.
        std::int64_t *left = partition.left_out[f];
        std::int64_t *right = partition.right_out[f];
        const std::uint16_t *codes = partition.codes.empty() ? nullptr : partition.codes[f];
        std::uint16_t *left_codes = codes == nullptr ? nullptr : partition.left_codes[f];
        std::uint16_t *right_codes = codes == nullptr ? nullptr : partition.right_codes[f];
        std::size_t l = 0;
        std::size_t r = 0;
        for (std::size_t i = 0; i < size; ++i) {
            const std::int64_t row = order[i];
            const unsigned side = sides[row];
            left[l] = row;
            right[r] = row;
            if (codes != nullptr) {
                left_codes[l] = codes[i];
                right_codes[r] = codes[i];
            }
            l += side & 1U;
            r += (side >> 1) & 1U;
            if (l > left_size || r > right_size) throw std::length_error("a side holds more rows than its room");
        }
        if (l != left_size || r != right_size) throw std::length_error("an order holds fewer rows than its side");
    });
}

}  // namespace candidate_sweep
}  // namespace vorq
