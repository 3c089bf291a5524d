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

// Unequal sizes (m > n after the swap): the lattice column by column, only the rows inside the band
// of each, every entry already the share of paths that left it (the recursion for one minus the
// share that stays inside), so the values stay in [0, 1] and need no rescaling. Rows are kept at
// their own index: the band only moves up, so a row above the last column's band was never
// written and reads as 1 (every path there has left), as SciPy's sliding window fills it.
double prob_outside_band(std::int64_t m, std::int64_t n, std::int64_t g, std::int64_t h) {
    if (m < n) std::swap(m, n);
    const std::int64_t mg = m / g;
    const std::int64_t ng = n / g;
    const auto cells = static_cast<std::size_t>(m + 1);
    std::vector<std::int64_t> lo(cells), hi(cells);  // each column's band: rows lo[i] .. hi[i] - 1
    lo[0] = 0;
    hi[0] = std::min(static_cast<std::int64_t>(std::ceil(static_cast<double>(h) / static_cast<double>(mg))), n + 1);
    for (std::size_t i = 1; i < cells; ++i) {
        const auto column = static_cast<std::int64_t>(i);
        const double below = std::floor(static_cast<double>(ng * column - h) / static_cast<double>(mg));
        lo[i] = std::min(std::max<std::int64_t>(static_cast<std::int64_t>(below) + 1, 0), n);
        const double above = std::ceil(static_cast<double>(ng * column + h) / static_cast<double>(mg));
        hi[i] = std::min(static_cast<std::int64_t>(above), n + 1);
        if (hi[i] <= lo[i]) return 1.0;  // no path stays inside
    }
    std::vector<double> rows(static_cast<std::size_t>(n + 1), 1.0);
    std::fill(rows.begin(), rows.begin() + hi[0], 0.0);
    // Each entry needs the one below it in its column and the one beside it in the column before,
    // so a column's entries form one chain of divisions; kWave columns are swept together, each a
    // row behind the one before, so that their chains overlap and the divisions are the same.
    constexpr std::size_t kWave = 8;
    for (std::size_t first = 1; first < cells; first += kWave) {
        const std::size_t wave = std::min(kWave, cells - first);
        double value[kWave];
        double column[kWave];
        for (std::size_t k = 0; k < wave; ++k) {
            value[k] = lo[first + k] == 0 ? 0.0 : 1.0;
            column[k] = static_cast<double>(first + k);
        }
        const std::int64_t last = hi[first + wave - 1] - 1 + static_cast<std::int64_t>(wave - 1);
        for (std::int64_t t = lo[first]; t <= last; ++t) {
            for (std::size_t k = 0; k < wave; ++k) {
                const std::int64_t j = t - static_cast<std::int64_t>(k);
                if (j < lo[first + k] || j >= hi[first + k]) continue;
                const double row = static_cast<double>(j);
                double &cell = rows[static_cast<std::size_t>(j)];
                value[k] = (cell * column[k] + value[k] * row) / (column[k] + row);
                cell = value[k];
            }
        }
    }
    return rows[static_cast<std::size_t>(hi[cells - 1] - 1)];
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
