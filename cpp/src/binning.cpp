#include "vorq/binning.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace vorq {
namespace binning {

namespace {

// The order of a sorted NumPy array: NaN after every number, NaNs equal among themselves.
inline bool sorts_before(double a, double b) { return a < b || (b != b && a == a); }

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
    std::vector<double> out(m, std::nan(""));
    if (std::any_of(values, values + n, [](double v) { return std::isnan(v); })) return out;

    // Virtual positions, their lower neighbours and the interpolation weights. At or past the
    // last position both neighbours are the last value and the weight is measured from -1.
    const auto last = static_cast<std::int64_t>(n) - 1;
    std::vector<std::int64_t> lower(m);
    std::vector<double> gamma(m);
    for (std::size_t j = 0; j < m; ++j) {
        const double virtual_index = static_cast<double>(last) * quantiles[j];
        std::int64_t previous = static_cast<std::int64_t>(std::floor(virtual_index));
        if (virtual_index >= static_cast<double>(last)) previous = -1;
        lower[j] = previous;
        gamma[j] = virtual_index - static_cast<double>(previous);
    }

    // Place every needed order statistic, smallest index first, each selection on what is left.
    std::vector<std::int64_t> needed;
    for (std::size_t j = 0; j < m; ++j) {
        if (lower[j] < 0) {
            needed.push_back(last);
        } else {
            needed.push_back(lower[j]);
            needed.push_back(lower[j] + 1);
        }
    }
    std::sort(needed.begin(), needed.end());
    needed.erase(std::unique(needed.begin(), needed.end()), needed.end());
    std::int64_t start = 0;
    for (const std::int64_t k : needed) {
        std::nth_element(values + start, values + k, values + n);
        start = k + 1;
    }

    for (std::size_t j = 0; j < m; ++j) {
        const std::int64_t previous = lower[j] < 0 ? last : lower[j];
        const std::int64_t next = lower[j] < 0 ? last : lower[j] + 1;
        const double a = values[previous];
        const double b = values[next];
        const double t = gamma[j];
        const double diff = b - a;
        out[j] = t >= 0.5 ? b - diff * (1.0 - t) : a + diff * t;
    }
    return out;
}

std::vector<std::int64_t> histogram_counts(const double *values, std::size_t n, const double *edges, std::size_t m) {
    for (std::size_t j = 0; j + 1 < m; ++j) {
        if (edges[j] > edges[j + 1]) throw std::invalid_argument("`bins` must increase monotonically, when an array");
    }
    if (m == 0) return {};
    const std::size_t inner = m - 1;  // edges whose bin excludes values equal to them
    const double top = edges[m - 1];

    // cumulative[j]: values before edge j (j < m - 1), or not after the last edge (j = m - 1).
    std::vector<std::int64_t> cumulative(m, 0);
    const bool ordered = std::is_sorted(edges, edges + m, sorts_before);
    if (ordered) {
        // Values before edge j are those whose first later edge is at or before j.
        std::vector<std::int64_t> first_later(m, 0);
        for (std::size_t i = 0; i < n; ++i) {
            const double v = values[i];
            const auto position = std::upper_bound(edges, edges + inner, v, sorts_before) - edges;
            ++first_later[static_cast<std::size_t>(position)];
            if (!sorts_before(top, v)) ++cumulative[m - 1];
        }
        std::int64_t running = 0;
        for (std::size_t j = 0; j < inner; ++j) {
            running += first_later[j];
            cumulative[j] = running;
        }
    } else {
        // A NaN edge before a number: NumPy still counts edge by edge, so do the same.
        for (std::size_t i = 0; i < n; ++i) {
            const double v = values[i];
            for (std::size_t j = 0; j < inner; ++j) {
                if (sorts_before(v, edges[j])) ++cumulative[j];
            }
            if (!sorts_before(top, v)) ++cumulative[m - 1];
        }
    }
    std::vector<std::int64_t> counts(inner);
    for (std::size_t k = 0; k < inner; ++k) counts[k] = cumulative[k + 1] - cumulative[k];
    return counts;
}

}  // namespace binning
}  // namespace vorq
