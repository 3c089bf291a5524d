// Segment correlations (see segment_correlation.hpp).
#include "vorq/segment_correlation.hpp"

#include <cmath>
#include <limits>

namespace vorq {
namespace segment_correlation {

std::vector<double> correlations(const double *features, const double *compared, const std::uint8_t *mask,
                                 std::size_t n_rows, std::size_t n_features) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::vector<double> out(n_features, nan);
    std::vector<std::size_t> rows;
    for (std::size_t i = 0; i < n_rows; ++i) {
        if (mask[i]) rows.push_back(i);
    }
    const std::size_t n = rows.size();
    if (n < 2 || n_features == 0) return out;

    // First sweep: sums, and whether a column ever leaves its first row's value.
    const double *first = features + rows[0] * n_features;
    const double y_first = compared[rows[0]];
    std::vector<double> sum_x(n_features, 0.0);
    std::vector<unsigned char> varies(n_features, 0);
    double sum_y = 0.0;
    bool y_varies = false;
    for (std::size_t r : rows) {
        const double *x = features + r * n_features;
        for (std::size_t j = 0; j < n_features; ++j) {
            sum_x[j] += x[j];
            varies[j] |= static_cast<unsigned char>(!(x[j] == first[j]));
        }
        sum_y += compared[r];
        y_varies |= !(compared[r] == y_first);
    }
    if (!y_varies) return out;
    const double count = static_cast<double>(n);
    std::vector<double> mean_x(n_features);
    for (std::size_t j = 0; j < n_features; ++j) mean_x[j] = sum_x[j] / count;
    const double mean_y = sum_y / count;

    // Second sweep: centred moments.
    std::vector<double> sxx(n_features, 0.0), sxy(n_features, 0.0);
    double syy = 0.0;
    for (std::size_t r : rows) {
        const double *x = features + r * n_features;
        const double dy = compared[r] - mean_y;
        syy += dy * dy;
        for (std::size_t j = 0; j < n_features; ++j) {
            const double dx = x[j] - mean_x[j];
            sxx[j] += dx * dx;
            sxy[j] += dx * dy;
        }
    }
    const double root_syy = std::sqrt(syy);
    for (std::size_t j = 0; j < n_features; ++j) {
        if (!varies[j]) continue;
        double r = sxy[j] / (std::sqrt(sxx[j]) * root_syy);
        // NaN stays NaN: neither comparison holds for it.
        if (r > 1.0) r = 1.0;
        if (r < -1.0) r = -1.0;
        out[j] = r;
    }
    return out;
}

}  // namespace segment_correlation
}  // namespace vorq
