#include "vorq/two_sample.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <stdexcept>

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

double ks_2samp_statistic(const double *first, std::size_t n1, const double *second, std::size_t n2) {
    const double gap = ks_statistic(first, n1, second, n2);
    if (std::max(n1, n2) > kExactLimit) return gap;
    const std::size_t lcm = n1 / std::gcd(n1, n2) * n2;
    return std::nearbyint(gap * static_cast<double>(lcm)) / static_cast<double>(lcm);
}

}  // namespace two_sample
}  // namespace vorq
