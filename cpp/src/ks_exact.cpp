#include "vorq/ks_exact.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <stdexcept>
#include <vector>

#include "vorq/parallel.hpp"

namespace vorq {
namespace ks_exact {
namespace {

// Equal sizes: P(D >= h / n) = 2 (A0 - A0 A1 + A0 A1 A2 - ...), each A_k a ratio of binomial
// coefficients taken term by term, summed Horner-like from the last k so no terms cancel.
double prob_outside_square(std::int64_t n, std::int64_t h) {
    double total = 0.0;
    for (std::int64_t k = n / h; k >= 0; --k) {
        double ratio = 1.0;
        for (std::int64_t j = 0; j < h; ++j) {
            ratio = static_cast<double>(n - k * h - j) * ratio / static_cast<double>(n + k * h + j + 1);
        }
        total = ratio * (1.0 - total);
    }
    return 2 * total;
}

// Unequal sizes: one column of the lattice at a time, only the window of rows inside the band,
// each entry already the share of paths that left it (the recursion for one minus the share that
// stays inside), so the values stay in [0, 1] and need no rescaling.
double prob_outside_band(std::int64_t m, std::int64_t n, std::int64_t g, std::int64_t h) {
    if (m < n) std::swap(m, n);
    const std::int64_t mg = m / g;
    const std::int64_t ng = n / g;
    std::int64_t minj = 0;
    std::int64_t maxj =
        std::min(static_cast<std::int64_t>(std::ceil(static_cast<double>(h) / static_cast<double>(mg))), n + 1);
    std::int64_t curlen = maxj - minj;
    const std::int64_t len = std::min(2 * maxj + 2, n + 1);
    std::vector<double> column(static_cast<std::size_t>(len), 1.0);
    std::fill(column.begin() + minj, column.begin() + maxj, 0.0);
    for (std::int64_t i = 1; i <= m; ++i) {
        const std::int64_t lastminj = minj;
        const std::int64_t lastlen = curlen;
        minj = static_cast<std::int64_t>(std::floor(static_cast<double>(ng * i - h) / static_cast<double>(mg))) + 1;
        minj = std::min(std::max<std::int64_t>(minj, 0), n);
        maxj = std::min(static_cast<std::int64_t>(std::ceil(static_cast<double>(ng * i + h) / static_cast<double>(mg))),
                        n + 1);
        if (maxj <= minj) return 1.0;
        double value = minj == 0 ? 0.0 : 1.0;
        const double di = static_cast<double>(i);
        for (std::int64_t jj = 0; jj < maxj - minj; ++jj) {
            const double j = static_cast<double>(jj + minj);
            value = (column[static_cast<std::size_t>(jj + minj - lastminj)] * di + value * j) / (di + j);
            column[static_cast<std::size_t>(jj)] = value;
        }
        curlen = maxj - minj;
        // Rows the window left behind count as paths that left the band.
        if (lastlen > curlen) std::fill(column.begin() + curlen, column.begin() + std::min(lastlen, len), 1.0);
    }
    return column[static_cast<std::size_t>(maxj - minj - 1)];
}

}  // namespace

bool exact_pvalue(std::int64_t n1, std::int64_t n2, double d, double &pvalue) {
    if (n1 < 1 || n2 < 1) throw std::invalid_argument("sample sizes must be at least 1");
    if (!(d >= 0 && d <= 1)) throw std::invalid_argument("statistics must lie in [0, 1]");
    const std::int64_t g = std::gcd(n1, n2);
    const std::int64_t lcm = (n1 / g) * n2;
    // Half-way products round to even, as NumPy rounds.
    const auto h = static_cast<std::int64_t>(std::nearbyint(d * static_cast<double>(lcm)));
    if (h == 0) {
        pvalue = 1.0;
        return true;
    }
    pvalue = n1 == n2 ? prob_outside_square(n1, h) : prob_outside_band(n1, n2, g, h);
    return 0 <= pvalue && pvalue <= 1;
}

void exact_pvalues(const std::int64_t *n1, const std::int64_t *n2, const double *d, std::size_t n, std::size_t threads,
                   double *pvalues, std::uint8_t *ok) {
    parallel_for(n, threads, [&](std::size_t i) { ok[i] = exact_pvalue(n1[i], n2[i], d[i], pvalues[i]) ? 1 : 0; });
}

}  // namespace ks_exact
}  // namespace vorq
