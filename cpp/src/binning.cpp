#include "vorq/binning.hpp"

#include "vorq/parallel.hpp"
#include "vorq/portability.hpp"
#include "vorq/quantile.hpp"
#include "vorq/ranks.hpp"
#include "vorq/sorted_cells.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <memory>
#include <stdexcept>
#include <utility>

namespace vorq {
namespace binning {

namespace {

// Values v with v before `edge` in the sorted order (or, for `inclusive`, not after it).
std::int64_t count_before(const double *values, std::size_t n, double edge, bool inclusive) {
    std::int64_t count = 0;
    if (std::isnan(edge)) {
        // Every number sorts before NaN; a NaN is not before another NaN but not after it either.
        for (std::size_t i = 0; i < n; ++i) count += static_cast<std::int64_t>(inclusive || values[i] == values[i]);
    } else if (inclusive) {
        for (std::size_t i = 0; i < n; ++i) count += static_cast<std::int64_t>(values[i] <= edge);
    } else {
        for (std::size_t i = 0; i < n; ++i) count += static_cast<std::int64_t>(values[i] < edge);
    }
    return count;
}

// Adds to cumulative[j] the values of a block before edge j (j < m - 1), or not after the last edge
// (j = m - 1). With a locator (non-decreasing edges without NaN, infinite outer ones included) each
// value's bin is the number of inner edges at or below it; the last edge is compared directly. Without
// one (NaN edges) the values are counted edge by edge.
void add_cumulative(const double *values, std::size_t n, const double *edges, std::size_t m, const SortedCells *locator,
                    std::int64_t *cumulative) {
    const std::size_t inner = m - 1;
    if (locator == nullptr) {
        for (std::size_t j = 0; j < m; ++j) cumulative[j] += count_before(values, n, edges[j], j == inner);
        return;
    }
    const double top = edges[inner];
    // Separate tallies for neighbouring values keep the increments from waiting on each other.
    std::vector<std::int64_t> tally(4 * (inner + 1), 0);
    std::int64_t not_after_top = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double v = values[i];
        ++tally[(i & 3) * (inner + 1) + locator->count_at_or_below(v)];
        not_after_top += static_cast<std::int64_t>(v <= top);
    }
    std::int64_t running = 0;
    for (std::size_t j = 0; j < inner; ++j) {
        for (std::size_t lane = 0; lane < 4; ++lane) running += tally[lane * (inner + 1) + j];
        cumulative[j] += running;
    }
    cumulative[inner] += not_after_top;
}

void require_increasing(const double *edges, std::size_t m) {
    for (std::size_t j = 0; j + 1 < m; ++j) {
        if (edges[j] > edges[j + 1]) throw std::invalid_argument("`bins` must increase monotonically, when an array");
    }
}

// The bin counts from the cumulative counts of add_cumulative.
std::vector<std::int64_t> counts_of_cumulative(const std::vector<std::int64_t> &cumulative) {
    std::vector<std::int64_t> counts(cumulative.size() - 1);
    for (std::size_t k = 0; k < counts.size(); ++k) counts[k] = cumulative[k + 1] - cumulative[k];
    return counts;
}

// Values counted by one task of histogram_counts_of_samples: enough to outweigh starting a task.
constexpr std::size_t kCountingBlock = 1 << 16;
constexpr std::size_t kBlocksWorthThreads = 4;

// Sample values by position, as if the two samples were one concatenated array.
class Pooled {
public:
    Pooled(Sample first, Sample second) : first_(first), second_(second) {}

    std::size_t size() const { return first_.n + second_.n; }

    // The values at positions [start, start + size): a pointer into a sample, or into `buffer`
    // (filled) when the range spans both samples.
    const double *range(std::size_t start, std::size_t size, std::vector<double> &buffer) const {
        if (start + size <= first_.n) return first_.values + start;
        if (start >= first_.n) return second_.values + (start - first_.n);
        buffer.resize(size);
        const std::size_t from_first = first_.n - start;
        std::copy(first_.values + start, first_.values + first_.n, buffer.begin());
        std::copy(second_.values, second_.values + (size - from_first),
                  buffer.begin() + static_cast<std::ptrdiff_t>(from_first));
        return buffer.data();
    }

private:
    Sample first_;
    Sample second_;
};

// NumPy's reduction buffers summed by one task of pooled_range_and_spread.
constexpr std::size_t kBuffersPerTask = 16;

// The smallest and the largest number among some values, and whether one of them is NaN.
struct Extremes {
    double low;
    double high;
    bool nan;
};

// Extremes of n > 0 values; NaN takes no part in the low and high.
Extremes extremes_of(const double *values, std::size_t n) {
    double low = values[0], high = values[0];
    bool nan = false;
    std::size_t i = 0;
    // Two registers of two doubles each keep the comparisons from waiting on one another.
    using Lanes = simd::Vector<double, 2>;
    const auto lower = [](const Lanes &a, const Lanes &b) { return simd::select(a < b, a, b); };  // NaN a passed over
    const auto higher = [](const Lanes &a, const Lanes &b) { return simd::select(a > b, a, b); };
    Lanes low_a = simd::broadcast<Lanes>(low), low_b = low_a, high_a = low_a, high_b = low_a;
    simd::MaskOf<Lanes> unordered{};
    for (; i + 4 <= n; i += 4) {
        const Lanes a = simd::load<Lanes>(values + i), b = simd::load<Lanes>(values + i + 2);
        low_a = lower(a, low_a);
        low_b = lower(b, low_b);
        high_a = higher(a, high_a);
        high_b = higher(b, high_b);
        unordered |= (a != a) | (b != b);
    }
    const Lanes lows = lower(low_a, low_b), highs = higher(high_a, high_b);
    low = lows[0] < lows[1] ? lows[0] : lows[1];
    high = highs[0] > highs[1] ? highs[0] : highs[1];
    nan = simd::any(unordered);
    for (; i < n; ++i) {
        const double v = values[i];
        nan |= v != v;
        low = v < low ? v : low;
        high = v > high ? v : high;
    }
    return Extremes{low, high, nan};
}

// What one task of the first pass finds in its buffers.
struct BufferSums {
    std::vector<double> sums;
    Extremes extremes{0.0, 0.0, false};
};

// Linear quantiles at checked levels: only the order statistics around each level are placed.
std::vector<double> quantiles_at(double *values, std::size_t n, const std::vector<double> &levels) {
    const std::size_t m = levels.size();
    std::vector<double> out(m, std::nan(""));
    const Extremes range = extremes_of(values, n);
    if (range.nan) return out;

    // The two order statistics around every level and their weights; only those are placed.
    std::vector<quantile::Neighbours> around(m);
    std::vector<std::int64_t> needed;
    for (std::size_t j = 0; j < m; ++j) {
        around[j] = quantile::neighbours(n, levels[j]);
        needed.push_back(static_cast<std::int64_t>(around[j].previous));
        needed.push_back(static_cast<std::int64_t>(around[j].next));
    }
    std::sort(needed.begin(), needed.end());
    needed.erase(std::unique(needed.begin(), needed.end()), needed.end());
    const std::vector<double> found = quantile::order_statistics(values, n, range.low, range.high, needed);
    auto value = [&](std::size_t p) {
        const auto position = static_cast<std::int64_t>(p);
        return found[static_cast<std::size_t>(std::lower_bound(needed.begin(), needed.end(), position) -
                                              needed.begin())];
    };
    for (std::size_t j = 0; j < m; ++j) {
        out[j] = quantile::lerp(value(around[j].previous), value(around[j].next), around[j].gamma);
    }
    return out;
}

}  // namespace

std::vector<double> percentiles_linear(double *values, std::size_t n, const double *percents, std::size_t m) {
    if (n == 0) throw std::invalid_argument("percentiles of an empty sample");
    std::vector<double> quantiles(m);
    for (std::size_t j = 0; j < m; ++j) {
        quantiles[j] = percents[j] / 100.0;
        if (!(quantiles[j] >= 0.0 && quantiles[j] <= 1.0)) {
            throw std::invalid_argument("Percentiles must be in the range [0, 100]");
        }
    }
    return quantiles_at(values, n, quantiles);
}

void require_quantile_levels(const double *levels, std::size_t m) {
    for (std::size_t j = 0; j < m; ++j) {
        if (!(levels[j] >= 0.0 && levels[j] <= 1.0))
            throw std::invalid_argument("Quantiles must be in the range [0, 1]");
    }
}

std::vector<double> quantiles_linear(double *values, std::size_t n, const double *levels, std::size_t m) {
    if (n == 0) throw std::invalid_argument("quantiles of an empty sample");
    require_quantile_levels(levels, m);
    return quantiles_at(values, n, std::vector<double>(levels, levels + m));
}

std::vector<std::int64_t> histogram_counts(const double *values, std::size_t n, const double *edges, std::size_t m) {
    return histogram_counts_of_samples({Sample{values, n}}, edges, m, 1).front();
}

std::vector<std::vector<std::int64_t>> histogram_counts_of_samples(const std::vector<Sample> &samples,
                                                                   const double *edges, std::size_t m,
                                                                   std::size_t threads) {
    require_increasing(edges, m);
    if (m == 0) return std::vector<std::vector<std::int64_t>>(samples.size());
    const bool ordered = std::none_of(edges, edges + m, [](double e) { return std::isnan(e); });
    std::unique_ptr<SortedCells> locator;
    if (ordered) locator = std::make_unique<SortedCells>(edges, m - 1);

    // Tasks: (sample, first value) of every block.
    std::vector<std::pair<std::size_t, std::size_t>> blocks;
    for (std::size_t s = 0; s < samples.size(); ++s) {
        for (std::size_t start = 0; start < samples[s].n; start += kCountingBlock) blocks.emplace_back(s, start);
    }
    std::vector<std::vector<std::int64_t>> block_cumulative(blocks.size(), std::vector<std::int64_t>(m, 0));
    // A few blocks are counted sooner than threads start.
    if (blocks.size() < kBlocksWorthThreads) threads = 1;
    parallel_for(blocks.size(), threads, [&](std::size_t b) {
        const Sample &sample = samples[blocks[b].first];
        const std::size_t start = blocks[b].second;
        add_cumulative(sample.values + start, std::min(kCountingBlock, sample.n - start), edges, m, locator.get(),
                       block_cumulative[b].data());
    });
    std::vector<std::vector<std::int64_t>> cumulative(samples.size(), std::vector<std::int64_t>(m, 0));
    for (std::size_t b = 0; b < blocks.size(); ++b) {
        std::vector<std::int64_t> &total = cumulative[blocks[b].first];
        for (std::size_t j = 0; j < m; ++j) total[j] += block_cumulative[b][j];
    }
    std::vector<std::vector<std::int64_t>> counts;
    counts.reserve(samples.size());
    for (const auto &sample_cumulative : cumulative) counts.push_back(counts_of_cumulative(sample_cumulative));
    return counts;
}

PooledSummary pooled_range_and_spread(Sample first, Sample second, bool with_spread, std::size_t threads) {
    const double nan = std::nan("");
    const Pooled pooled(first, second);
    const std::size_t n = pooled.size();
    if (n == 0) return PooledSummary{nan, nan, nan};
    const std::size_t buffers = (n + ranks::kNumpyBuffer - 1) / ranks::kNumpyBuffer;
    const std::size_t tasks = (buffers + kBuffersPerTask - 1) / kBuffersPerTask;
    // The values of buffer k, and its size.
    auto buffer_values = [&](std::size_t k, std::vector<double> &scratch, std::size_t &size) {
        const std::size_t start = k * ranks::kNumpyBuffer;
        size = std::min(ranks::kNumpyBuffer, n - start);
        return pooled.range(start, size, scratch);
    };

    std::vector<BufferSums> found(tasks);
    parallel_for(tasks, threads, [&](std::size_t t) {
        BufferSums &task = found[t];
        std::vector<double> scratch;
        for (std::size_t k = t * kBuffersPerTask; k < std::min(buffers, (t + 1) * kBuffersPerTask); ++k) {
            std::size_t size = 0;
            const double *values = buffer_values(k, scratch, size);
            if (with_spread) task.sums.push_back(ranks::pairwise_sum(values, size));
            const Extremes buffer = extremes_of(values, size);
            Extremes &found_so_far = task.extremes;
            if (k == t * kBuffersPerTask) found_so_far = buffer;
            found_so_far.low = buffer.low < found_so_far.low ? buffer.low : found_so_far.low;
            found_so_far.high = buffer.high > found_so_far.high ? buffer.high : found_so_far.high;
            found_so_far.nan |= buffer.nan;
        }
    });
    // NumPy's running total starts from 0 and takes the buffers' sums in order.
    double total = 0.0, low = found.front().extremes.low, high = found.front().extremes.high;
    bool any_nan = false;
    for (const BufferSums &task : found) {
        for (const double sum : task.sums) total += sum;
        low = task.extremes.low < low ? task.extremes.low : low;
        high = task.extremes.high > high ? task.extremes.high : high;
        any_nan |= task.extremes.nan;
    }
    if (any_nan) low = high = nan;
    if (!with_spread) return PooledSummary{low, high, nan};

    const double count = static_cast<double>(n);
    const double mean = total / count;
    std::vector<std::vector<double>> squares(tasks);
    parallel_for(tasks, threads, [&](std::size_t t) {
        std::vector<double> scratch, deviations(ranks::kNumpyBuffer);
        for (std::size_t k = t * kBuffersPerTask; k < std::min(buffers, (t + 1) * kBuffersPerTask); ++k) {
            std::size_t size = 0;
            const double *values = buffer_values(k, scratch, size);
            for (std::size_t i = 0; i < size; ++i) {
                const double deviation = values[i] - mean;
                deviations[i] = deviation * deviation;
            }
            squares[t].push_back(ranks::pairwise_sum(deviations.data(), size));
        }
    });
    double squared = 0.0;
    for (const auto &task : squares) {
        for (const double sum : task) squared += sum;
    }
    return PooledSummary{low, high, std::sqrt(squared / count)};
}

}  // namespace binning
}  // namespace vorq
