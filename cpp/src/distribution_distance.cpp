#include "vorq/distribution_distance.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <stdexcept>
#include <vector>

#include "vorq/ranks.hpp"

namespace vorq {
namespace distribution_distance {

namespace {

// scipy.stats.ks_2samp computes the exact p-value while neither sample is larger than this.
constexpr std::size_t kExactLimit = 10000;

}  // namespace

double ks_statistic_sorted(const double *a, std::size_t n1, const double *b, std::size_t n2) {
    if (n1 == 0 || n2 == 0) throw std::invalid_argument("Data passed to ks_2samp must not be empty");
    const double size1 = static_cast<double>(n1);
    const double size2 = static_cast<double>(n2);
    // SciPy evaluates the gap at every value of both samples; between distinct values it does not
    // change, so one step per distinct value of the merged samples sees every gap it sees.
    double highest = -INFINITY;
    double lowest = INFINITY;
    std::size_t i = 0, j = 0;
    while (i < n1 || j < n2) {
        const double value = (j == n2 || (i < n1 && a[i] <= b[j])) ? a[i] : b[j];
        while (i < n1 && a[i] <= value) ++i;
        while (j < n2 && b[j] <= value) ++j;
        const double gap = static_cast<double>(i) / size1 - static_cast<double>(j) / size2;
        if (gap > highest) highest = gap;
        if (gap < lowest) lowest = gap;
    }
    // np.clip(-lowest, 0, 1): the last gap is 0, so -lowest is never below 0 nor above 1.
    const double negative = -lowest;
    const double gap = negative > highest ? negative : highest;
    if (std::max(n1, n2) > kExactLimit) return gap;
    // Up to that size SciPy computes the exact p-value and reports the statistic as the multiple of
    // 1 / lcm(n1, n2) nearest to the gap (ties to even), which every gap is up to rounding.
    const std::size_t lcm = n1 / std::gcd(n1, n2) * n2;
    const double steps = std::nearbyint(gap * static_cast<double>(lcm));
    return steps / static_cast<double>(lcm);
}

double hellinger_to_roots(const double *root1, const std::int64_t *counts2, std::int64_t n, std::size_t k,
                          double *terms) {
    const double size2 = static_cast<double>(n);
    for (std::size_t v = 0; v < k; ++v) {
        const double difference = root1[v] - std::sqrt(static_cast<double>(counts2[v]) / size2);
        terms[v] = difference * difference;
    }
    return std::sqrt(vorq::ranks::pairwise_sum(terms, k)) / std::sqrt(2.0);
}

double hellinger_counts(const std::int64_t *counts1, const std::int64_t *counts2, std::size_t k) {
    std::int64_t m = 0, n = 0;
    for (std::size_t v = 0; v < k; ++v) {
        m += counts1[v];
        n += counts2[v];
    }
    if (m == 0 && n == 0) return 0.0;
    if (m == 0 || n == 0) throw std::domain_error("division by zero");
    std::vector<double> roots(k), terms(k);
    const double size1 = static_cast<double>(m);
    for (std::size_t v = 0; v < k; ++v) roots[v] = std::sqrt(static_cast<double>(counts1[v]) / size1);
    return hellinger_to_roots(roots.data(), counts2, n, k, terms.data());
}

}  // namespace distribution_distance
}  // namespace vorq
