#include "vorq/two_sample.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <stdexcept>

#include "vorq/parallel.hpp"

namespace vorq {
namespace two_sample {

namespace {

// scipy.stats.ks_2samp computes the exact p-value while neither sample is larger than this.
constexpr std::size_t kExactLimit = 10000;

// While n1 * n2 stays below this, two gaps c1 / n1 - c2 / n2 that differ at all differ by at least
// 1 / (n1 n2), far more than the few units in the last place by which their float64 forms can be off;
// so the float64 gaps are ordered as the exact ones, which integers compare without a division.
constexpr std::int64_t kExactOrderLimit = std::int64_t{1} << 40;

double gap(std::int64_t c1, std::int64_t c2, double size1, double size2) {
    return static_cast<double>(c1) / size1 - static_cast<double>(c2) / size2;
}

// The extremes of the float64 gaps of one row: the gap is formed only at a code whose exact gap
// reaches the extreme so far (several codes may share the exact extreme, not always its float64 form).
void row_extremes(const std::int64_t *first, const std::int64_t *second, std::size_t codes, std::int64_t n1,
                  std::int64_t n2, double &highest, double &lowest) {
    const double size1 = static_cast<double>(n1);
    const double size2 = static_cast<double>(n2);
    highest = 0.0;
    lowest = 0.0;
    std::int64_t c1 = 0, c2 = 0;
    if (n1 * n2 >= kExactOrderLimit || n1 >= (std::int64_t{1} << 31) || n2 >= (std::int64_t{1} << 31)) {
        for (std::size_t c = 0; c < codes; ++c) {
            c1 += first[c];
            c2 += second[c];
            const double value = gap(c1, c2, size1, size2);
            highest = std::max(highest, value);
            lowest = std::min(lowest, value);
        }
        return;
    }
    std::int64_t high = 0, low = 0;  // the exact extremes so far, in units of 1 / (n1 n2)
    for (std::size_t c = 0; c < codes; ++c) {
        c1 += first[c];
        c2 += second[c];
        const std::int64_t exact = n2 * c1 - n1 * c2;
        if (exact >= high && exact > 0) {
            const double value = gap(c1, c2, size1, size2);
            highest = exact > high ? value : std::max(highest, value);
            high = exact;
        } else if (exact <= low && exact < 0) {
            const double value = gap(c1, c2, size1, size2);
            lowest = exact < low ? value : std::min(lowest, value);
            low = exact;
        }
    }
}

}  // namespace

double ks_statistic(const double *first, std::size_t n1, const double *second, std::size_t n2) {
    if (n1 == 0 || n2 == 0) throw std::invalid_argument("a Kolmogorov-Smirnov statistic of an empty sample");
    // Sorted, a sample holds NaN only at its end.
    if (std::isnan(first[n1 - 1]) || std::isnan(second[n2 - 1])) {
        throw std::invalid_argument("a Kolmogorov-Smirnov statistic of a sample with NaN");
    }
    const double size1 = static_cast<double>(n1);
    const double size2 = static_cast<double>(n2);
    double highest = 0.0, lowest = 0.0;
    bool seen = false;
    std::size_t i = 0, j = 0;
    while (i < n1 || j < n2) {
        // The next value of the merged samples; the shares are taken after every copy of it.
        const double value = (j == n2 || (i < n1 && first[i] <= second[j])) ? first[i] : second[j];
        while (i < n1 && first[i] <= value) ++i;
        while (j < n2 && second[j] <= value) ++j;
        const double difference = static_cast<double>(i) / size1 - static_cast<double>(j) / size2;
        if (!seen || difference > highest) highest = difference;
        if (!seen || difference < lowest) lowest = difference;
        seen = true;
    }
    // -lowest is never above 1; SciPy clips it into [0, 1] and takes it only when strictly larger.
    const double below = -lowest < 0.0 ? 0.0 : -lowest;
    return below > highest ? below : highest;
}

double ks_2samp_statistic(const double *first, std::size_t n1, const double *second, std::size_t n2) {
    const double gap = ks_statistic(first, n1, second, n2);
    if (std::max(n1, n2) > kExactLimit) return gap;
    const std::size_t lcm = n1 / std::gcd(n1, n2) * n2;
    return std::nearbyint(gap * static_cast<double>(lcm)) / static_cast<double>(lcm);
}

void count_statistics(const std::int64_t *first, const std::int64_t *second, std::size_t rows, std::size_t width,
                      std::size_t threads, double *statistics, std::int64_t *n1, std::int64_t *n2) {
    if (width == 0) throw std::invalid_argument("counts need at least the NaN code");
    parallel_for(rows, threads, [&](std::size_t r) {
        const std::int64_t *a = first + r * width;
        const std::int64_t *b = second + r * width;
        const std::int64_t size1 = std::accumulate(a, a + width, std::int64_t{0});
        const std::int64_t size2 = std::accumulate(b, b + width, std::int64_t{0});
        n1[r] = size1;
        n2[r] = size2;
        if (size1 == 0 || size2 == 0) {
            statistics[r] = std::numeric_limits<double>::quiet_NaN();
            return;
        }
        double highest = 0.0, lowest = 0.0;
        row_extremes(a, b, width - 1, size1, size2, highest, lowest);
        const double below = std::min(-lowest, 1.0);
        statistics[r] = below > highest ? below : highest;
    });
}

}  // namespace two_sample
}  // namespace vorq
