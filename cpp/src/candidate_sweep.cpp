// Candidate sweeps of the segment trees (see candidate_sweep.hpp).
#include "vorq/candidate_sweep.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <mutex>
#include <thread>

#include "vorq/ranks.hpp"
#include "vorq/split_search.hpp"

namespace vorq {
namespace candidate_sweep {

namespace {

// NumPy casts an integer array to float64 for np.mean in buffers of this many elements and adds the
// pairwise sum of each buffer to the running total.
constexpr std::size_t kNumpyBuffer = 8192;

bool is_nan(double v) { return std::isnan(v); }
bool is_nan(std::int64_t) { return false; }

// The values of a sample along an order, as the split search sees them: -0.0 becomes 0.0.
std::vector<double> gather(const double *values, const std::int64_t *order, std::size_t n) {
    std::vector<double> out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = values[order[i]] + 0.0;
    return out;
}
std::vector<std::int64_t> gather(const std::int64_t *values, const std::int64_t *order, std::size_t n) {
    std::vector<std::int64_t> out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = values[order[i]];
    return out;
}

// Counts of the codes along `order`, a snapshot of the running counts after ends[j] rows for each j
// (ends ascending), written to out[j * width ...].
void prefix_snapshots(const std::int64_t *order, const std::int64_t *codes, std::size_t width,
                      const std::vector<std::size_t> &ends, std::vector<std::int64_t> &out) {
    out.assign(ends.size() * width, 0);
    std::vector<std::int64_t> running(width, 0);
    std::size_t i = 0;
    for (std::size_t j = 0; j < ends.size(); ++j) {
        for (; i < ends[j]; ++i) ++running[static_cast<std::size_t>(codes[order[i]])];
        std::copy(running.begin(), running.end(), out.begin() + static_cast<std::ptrdiff_t>(j * width));
    }
}

// Rows <= each threshold among ascending values (NaN-free), comparing in double as NumPy does.
template <typename V>
std::vector<std::size_t> boundaries(const V *sorted, std::size_t n, const std::vector<double> &thresholds) {
    std::vector<std::size_t> ends(thresholds.size());
    for (std::size_t j = 0; j < thresholds.size(); ++j) {
        const double c = thresholds[j];
        ends[j] = static_cast<std::size_t>(
            std::upper_bound(sorted, sorted + n, c, [](double a, V b) { return a < static_cast<double>(b); }) -
            sorted);
    }
    return ends;
}

template <typename V>
Result sweep_continuous_typed(const Node &node, const V *x_values, const ContinuousInput &feature) {
    Result result;
    const std::size_t n = node.x_n;
    if (n == 0) return result;
    const std::vector<V> sorted = gather(x_values, feature.x_order, n);
    // NaN stands last; quantiles of values holding one are all NaN, which split nothing.
    if (is_nan(sorted[n - 1]) || n < 2 || !(sorted[0] != sorted[n - 1])) return result;
    result.splittable = true;
    result.thresholds = split_search::quantile_candidates(sorted.data(), n, node.levels, node.k);
    if (result.thresholds.empty()) {
        const split_search::MedianFallback fallback = split_search::median_fallback(sorted.data(), n);
        result.thresholds.push_back(fallback.equals_maximum ? numpy_mean(x_values, node.x_rows, n) : fallback.median);
    }
    prefix_snapshots(feature.x_order, node.x.codes, node.x.width, boundaries(sorted.data(), n, result.thresholds),
                     result.x_left);
    if (feature.y_order != nullptr && node.y.codes != nullptr) {
        std::vector<double> y_sorted(feature.y_n);
        for (std::size_t i = 0; i < feature.y_n; ++i) {
            const std::int64_t row = feature.y_order[i];
            y_sorted[i] = feature.y_double != nullptr ? feature.y_double[row] : static_cast<double>(feature.y_int[row]);
        }
        const std::size_t valid = static_cast<std::size_t>(
            std::partition_point(y_sorted.begin(), y_sorted.end(), [](double v) { return !std::isnan(v); }) -
            y_sorted.begin());
        prefix_snapshots(feature.y_order, node.y.codes, node.y.width,
                         boundaries(y_sorted.data(), valid, result.thresholds), result.y_left);
        result.y_missing.assign(node.y.width, 0);
        for (std::size_t i = valid; i < feature.y_n; ++i) {
            ++result.y_missing[static_cast<std::size_t>(node.y.codes[feature.y_order[i]])];
        }
    }
    return result;
}

template <typename Task>
void parallel_for(std::size_t n, std::size_t threads, Task task) {
    if (threads == 0) threads = std::max<std::size_t>(1, std::thread::hardware_concurrency());
    threads = std::min(threads, n);
    if (threads <= 1) {
        for (std::size_t i = 0; i < n; ++i) task(i);
        return;
    }
    std::atomic<std::size_t> next{0};
    std::exception_ptr failure;
    std::mutex failure_lock;
    auto work = [&]() {
        for (std::size_t i = next++; i < n; i = next++) {
            try {
                task(i);
            } catch (...) {
                std::lock_guard<std::mutex> hold(failure_lock);
                if (!failure) failure = std::current_exception();
            }
        }
    };
    std::vector<std::thread> pool;
    pool.reserve(threads - 1);
    for (std::size_t t = 1; t < threads; ++t) pool.emplace_back(work);
    work();
    for (auto &thread : pool) thread.join();
    if (failure) std::rethrow_exception(failure);
}

}  // namespace

double numpy_mean(const double *values, const std::int64_t *rows, std::size_t n) {
    std::vector<double> row_values(n);
    for (std::size_t i = 0; i < n; ++i) row_values[i] = values[rows[i]] + 0.0;
    return (0.0 + ranks::pairwise_sum(row_values.data(), n)) / static_cast<double>(n);
}

double numpy_mean(const std::int64_t *values, const std::int64_t *rows, std::size_t n) {
    double total = 0.0;
    std::vector<double> buffer;
    for (std::size_t start = 0; start < n; start += kNumpyBuffer) {
        const std::size_t size = std::min(kNumpyBuffer, n - start);
        buffer.resize(size);
        for (std::size_t i = 0; i < size; ++i) buffer[i] = static_cast<double>(values[rows[start + i]]);
        total += ranks::pairwise_sum(buffer.data(), size);
    }
    return total / static_cast<double>(n);
}

Result sweep_continuous(const Node &node, const ContinuousInput &feature) {
    if (feature.x_int != nullptr) return sweep_continuous_typed(node, feature.x_int, feature);
    return sweep_continuous_typed(node, feature.x_double, feature);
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
    parallel_for(continuous.size() + categorical.size(), threads, [&](std::size_t i) {
        if (i < continuous.size()) {
            continuous_out[i] = sweep_continuous(node, continuous[i]);
        } else {
            const std::size_t j = i - continuous.size();
            categorical_out[j] = sweep_categorical(node, categorical[j]);
        }
    });
}

std::vector<std::vector<std::int64_t>> partition_orders(const std::vector<const std::int64_t *> &orders,
                                                        const std::vector<std::size_t> &sizes,
                                                        const std::uint8_t *mask, std::size_t threads) {
    std::vector<std::vector<std::int64_t>> out(orders.size());
    parallel_for(orders.size(), threads, [&](std::size_t f) {
        std::vector<std::int64_t> &kept = out[f];
        kept.reserve(sizes[f]);
        for (std::size_t i = 0; i < sizes[f]; ++i) {
            const std::int64_t row = orders[f][i];
            if (mask[row] != 0) kept.push_back(row);
        }
    });
    return out;
}

}  // namespace candidate_sweep
}  // namespace vorq
