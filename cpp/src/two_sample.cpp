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

double reported_statistic(double gap, std::size_t n1, std::size_t n2) {
    if (std::max(n1, n2) > kExactLimit) return gap;
    const std::size_t lcm = n1 / std::gcd(n1, n2) * n2;
    return std::nearbyint(gap * static_cast<double>(lcm)) / static_cast<double>(lcm);
}

double ks_2samp_statistic(const double *first, std::size_t n1, const double *second, std::size_t n2) {
    return reported_statistic(ks_statistic(first, n1, second, n2), n1, n2);
}

void count_statistics(const std::int64_t *first, const std::int64_t *second, std::size_t rows, std::size_t width,
                      std::size_t threads, double *statistics, std::int64_t *n1, std::int64_t *n2) {
    if (width == 0) throw std::invalid_argument("counts need at least the NaN code");
    parallel_for(rows, threads, [&](std::size_t r) {
        const std::int64_t *a = first + r * width;
        const std::int64_t *b = second + r * width;
        // The missing values' code, the last, counts in neither sample.
        n1[r] = std::accumulate(a, a + width - 1, std::int64_t{0});
        n2[r] = std::accumulate(b, b + width - 1, std::int64_t{0});
        GapExtremes extremes(n1[r], n2[r]);
        std::int64_t c1 = 0, c2 = 0;
        for (std::size_t c = 0; c + 1 < width; ++c) extremes.add(c1 += a[c], c2 += b[c]);
        statistics[r] = extremes.statistic();
    });
}

void split_statistics(const std::int64_t *first_left, const std::int64_t *second_left, const std::int64_t *first_total,
                      const std::int64_t *second_total, std::size_t rows, std::size_t width, double *left,
                      double *right, std::int64_t *n1_left, std::int64_t *n2_left, std::int64_t *present1_left,
                      std::int64_t *present2_left) {
    if (width == 0) throw std::invalid_argument("counts need at least the NaN code");
    const std::size_t nan = width - 1;
    const std::int64_t total1 = std::accumulate(first_total, first_total + nan, std::int64_t{0});
    const std::int64_t total2 = std::accumulate(second_total, second_total + nan, std::int64_t{0});
    for (std::size_t r = 0; r < rows; ++r) {
        const std::int64_t *a = first_left + r * width;
        const std::int64_t *b = second_left + r * width;
        present1_left[r] = std::accumulate(a, a + nan, std::int64_t{0});
        present2_left[r] = std::accumulate(b, b + nan, std::int64_t{0});
        n1_left[r] = present1_left[r] + a[nan];
        n2_left[r] = present2_left[r] + b[nan];
        GapExtremes on_left(present1_left[r], present2_left[r]);
        GapExtremes on_right(total1 - present1_left[r], total2 - present2_left[r]);
        std::int64_t c1 = 0, c2 = 0, t1 = 0, t2 = 0;
        for (std::size_t c = 0; c < nan; ++c) {
            c1 += a[c];
            c2 += b[c];
            t1 += first_total[c];
            t2 += second_total[c];
            on_left.add(c1, c2);
            on_right.add(t1 - c1, t2 - c2);
        }
        left[r] = on_left.statistic();
        right[r] = on_right.statistic();
    }
}

}  // namespace two_sample
}  // namespace vorq
