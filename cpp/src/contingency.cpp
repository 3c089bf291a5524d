#include "vorq/contingency.hpp"

#include <stdexcept>

namespace vorq {
namespace contingency {

std::vector<std::int64_t> contingency_counts(const std::int64_t *row_codes, const std::int64_t *col_codes,
                                             std::size_t n, std::size_t n_rows, std::size_t n_cols) {
    std::vector<std::int64_t> counts(n_rows * n_cols, 0);
    for (std::size_t i = 0; i < n; ++i) {
        const std::int64_t r = row_codes[i];
        const std::int64_t c = col_codes[i];
        if (r < 0 || c < 0) continue;
        if (static_cast<std::size_t>(r) >= n_rows || static_cast<std::size_t>(c) >= n_cols) {
            throw std::invalid_argument("code past the contingency table");
        }
        ++counts[static_cast<std::size_t>(r) * n_cols + static_cast<std::size_t>(c)];
    }
    return counts;
}

double chi_square(const std::int64_t *counts, std::size_t n_rows, std::size_t n_cols) {
    std::vector<double> row_sum(n_rows, 0.0), col_sum(n_cols, 0.0);
    std::int64_t total = 0;
    for (std::size_t i = 0; i < n_rows; ++i) {
        std::int64_t row = 0;
        for (std::size_t j = 0; j < n_cols; ++j) {
            row += counts[i * n_cols + j];
            col_sum[j] += static_cast<double>(counts[i * n_cols + j]);
        }
        row_sum[i] = static_cast<double>(row);
        total += row;
    }
    const double n = static_cast<double>(total);
    double chi2 = 0.0;
    for (std::size_t i = 0; i < n_rows; ++i) {
        for (std::size_t j = 0; j < n_cols; ++j) {
            const double expected = row_sum[i] * col_sum[j] / n;
            const double deviation = static_cast<double>(counts[i * n_cols + j]) - expected;
            chi2 += deviation * deviation / expected;
        }
    }
    return chi2;
}

}  // namespace contingency
}  // namespace vorq
