// Linear quantiles reproducing NumPy's operations in NumPy's order (see quantile.hpp).
#include "vorq/quantile.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "vorq/sorted_cells.hpp"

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

// Up to this many values are sorted outright; the selector counts values into about this many per
// cell, and at most so many cells that their counts stay in the first-level cache. A cell narrows
// the span by the number of cells, so a few rounds leave only equal values or few of them.
constexpr std::size_t kSortedUpTo = 256;
constexpr std::size_t kValuesPerCell = 16;
constexpr std::size_t kMaxCells = std::size_t{1} << 12;
constexpr int kMaxRounds = 8;

template <typename T>
void select_in_place(T *values, std::size_t n, const std::int64_t *at, std::size_t m, T *out, int round);

// The values at the ascending positions `at` (m of them) of the ascending order of n values without
// NaN, into `out`: the values are counted into cells of equal width between the lowest and the
// highest, and only the cells that hold a wanted position are gathered and searched again.
template <typename T>
void select_by_cells(const T *values, std::size_t n, T low, T high, const std::int64_t *at, std::size_t m, T *out,
                     int round) {
    if (!(low < high)) {
        std::fill(out, out + m, low);
        return;
    }
    const std::size_t cells = std::min<std::size_t>(kMaxCells, std::max<std::size_t>(1, n / kValuesPerCell));
    const UniformGrid grid(static_cast<double>(low), static_cast<double>(high), cells);
    // Counts of 32 bits: a range of 2^32 values or more is sorted whole.
    if (round >= kMaxRounds || !grid.spread() || n >= (std::size_t{1} << 32)) {
        std::vector<T> sorted(values, values + n);
        std::sort(sorted.begin(), sorted.end());
        for (std::size_t i = 0; i < m; ++i) out[i] = sorted[static_cast<std::size_t>(at[i])];
        return;
    }
    // start[c]: the values in cells below c.
    std::vector<std::uint32_t> start(cells + 1, 0);
    for (std::size_t i = 0; i < n; ++i) ++start[grid.cell_within(static_cast<double>(values[i])) + 1];
    for (std::size_t c = 0; c < cells; ++c) start[c + 1] += start[c];
    std::vector<std::int32_t> slot(cells, -1);
    std::vector<std::size_t> wanted, cell_of(m);
    for (std::size_t i = 0; i < m; ++i) {
        const auto c =
            static_cast<std::size_t>(std::upper_bound(start.begin(), start.end(), at[i]) - start.begin()) - 1;
        cell_of[i] = c;
        if (slot[c] < 0) {
            slot[c] = static_cast<std::int32_t>(wanted.size());
            wanted.push_back(c);
        }
    }
    std::vector<std::size_t> offset(wanted.size() + 1, 0);
    for (std::size_t w = 0; w < wanted.size(); ++w) offset[w + 1] = offset[w] + start[wanted[w] + 1] - start[wanted[w]];
    std::vector<T> held(offset.back());
    std::vector<std::size_t> fill(offset.begin(), offset.end() - 1);
    for (std::size_t i = 0; i < n; ++i) {
        const std::int32_t w = slot[grid.cell_within(static_cast<double>(values[i]))];
        if (w >= 0) held[fill[static_cast<std::size_t>(w)]++] = values[i];
    }
    // The wanted positions of each cell (adjacent, as `at` ascends), counted from the cell's first value.
    std::vector<std::int64_t> inner(m);
    for (std::size_t i = 0; i < m; ++i) inner[i] = at[i] - static_cast<std::int64_t>(start[cell_of[i]]);
    for (std::size_t i = 0, j = 0; i < m; i = j) {
        while (j < m && cell_of[j] == cell_of[i]) ++j;
        const auto w = static_cast<std::size_t>(slot[cell_of[i]]);
        select_in_place(held.data() + offset[w], offset[w + 1] - offset[w], inner.data() + i, j - i, out + i,
                        round + 1);
    }
}

// The same for values the selector may reorder: few of them are sorted where they stand.
template <typename T>
void select_in_place(T *values, std::size_t n, const std::int64_t *at, std::size_t m, T *out, int round) {
    if (n > kSortedUpTo) {
        T low = values[0], high = values[0];
        for (std::size_t i = 1; i < n; ++i) {
            low = values[i] < low ? values[i] : low;
            high = values[i] > high ? values[i] : high;
        }
        select_by_cells(values, n, low, high, at, m, out, round);
        return;
    }
    std::sort(values, values + n);
    for (std::size_t i = 0; i < m; ++i) out[i] = values[static_cast<std::size_t>(at[i])];
}

template <typename T>
std::vector<T> order_statistics_impl(const T *values, std::size_t n, T low, T high,
                                     const std::vector<std::int64_t> &positions) {
    std::vector<T> found(positions.size());
    if (positions.empty()) return found;
    if (n > kSortedUpTo) {
        select_by_cells(values, n, low, high, positions.data(), positions.size(), found.data(), 0);
    } else {
        std::vector<T> work(values, values + n);
        select_in_place(work.data(), n, positions.data(), positions.size(), found.data(), 0);
    }
    return found;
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

std::vector<double> order_statistics(const double *values, std::size_t n, double low, double high,
                                     const std::vector<std::int64_t> &positions) {
    return order_statistics_impl(values, n, low, high, positions);
}

std::vector<std::size_t> counted_order_statistics(const std::vector<std::int64_t> &counts,
                                                  const std::vector<std::int64_t> &positions) {
    std::vector<std::size_t> found;
    found.reserve(positions.size());
    std::size_t d = 0;
    std::int64_t seen = positions.empty() ? 0 : counts[0];
    for (const std::int64_t position : positions) {
        while (position >= seen) seen += counts[++d];
        found.push_back(d);
    }
    return found;
}

std::vector<std::int64_t> order_statistics(const std::int64_t *values, std::size_t n, std::int64_t low,
                                           std::int64_t high, const std::vector<std::int64_t> &positions) {
    return order_statistics_impl(values, n, low, high, positions);
}

}  // namespace quantile
}  // namespace vorq
