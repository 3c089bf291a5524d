/*
 * Computes the Hellinger distance between count vectors over the same k categories. Both entry
 * points turn the first sample's counts into square roots of shares once, then hand them to
 * hellinger_to_roots, which compares them with the other sample's. The many-row form reuses those
 * roots and one scratch buffer across its rows.
 */
#include "vorq/hellinger.hpp"

#include <cmath>
#include <stdexcept>
#include <vector>

#include "vorq/ranks.hpp"

namespace vorq {
namespace hellinger {

// Needs n nonzero and equal to the sum of counts2; terms must hold k doubles and is overwritten.
double hellinger_to_roots(const double *root1, const std::int64_t *counts2, std::int64_t n, std::size_t k,
                          double *terms) {
    const double size2 = static_cast<double>(n);
    for (std::size_t v = 0; v < k; ++v) {
        const double difference = root1[v] - std::sqrt(static_cast<double>(counts2[v]) / size2);
        terms[v] = difference * difference;
    }
    // Dividing by sqrt(2) caps the distance at 1: counts {4, 0} against {0, 4} give terms 1 and 1,
    // so sqrt(2) / sqrt(2) = 1.
    return std::sqrt(vorq::ranks::pairwise_sum(terms, k)) / std::sqrt(2.0);
}

double hellinger_counts(const std::int64_t *counts1, const std::int64_t *counts2, std::size_t k) {
    std::int64_t m = 0, n = 0;
    for (std::size_t v = 0; v < k; ++v) {
        m += counts1[v];
        n += counts2[v];
    }
    // Two empty samples are at distance 0; a single empty one has no shares, as 0 / 0 is
    // undefined, so it throws.
    if (m == 0 && n == 0) return 0.0;
    if (m == 0 || n == 0) throw std::domain_error("division by zero");
    std::vector<double> roots(k), terms(k);
    const double size1 = static_cast<double>(m);
    for (std::size_t v = 0; v < k; ++v) roots[v] = std::sqrt(static_cast<double>(counts1[v]) / size1);
    return hellinger_to_roots(roots.data(), counts2, n, k, terms.data());
}

std::vector<double> hellinger_to_count_rows(const std::int64_t *counts1, const std::int64_t *rows, std::size_t n_rows,
                                            std::int64_t n, std::size_t k) {
    std::int64_t m = 0;
    for (std::size_t v = 0; v < k; ++v) m += counts1[v];
    for (std::size_t r = 0; r < n_rows; ++r) {
        std::int64_t sum = 0;
        for (std::size_t v = 0; v < k; ++v) sum += rows[r * k + v];
        // The shared n divides each row, so a row with another total would give shares that don't
        // sum to 1.
        if (sum != n) throw std::invalid_argument("every row of counts must sum to the sample size");
    }
    std::vector<double> distances(n_rows, 0.0);
    if (m == 0 && n == 0) return distances;
    if (m == 0 || n == 0) throw std::domain_error("division by zero");
    std::vector<double> roots(k), terms(k);
    const double size1 = static_cast<double>(m);
    for (std::size_t v = 0; v < k; ++v) roots[v] = std::sqrt(static_cast<double>(counts1[v]) / size1);
    for (std::size_t r = 0; r < n_rows; ++r)
        distances[r] = hellinger_to_roots(roots.data(), rows + r * k, n, k, terms.data());
    return distances;
}

}  // namespace hellinger
}  // namespace vorq
