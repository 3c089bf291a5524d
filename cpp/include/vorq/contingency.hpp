// Contingency tables of two coded columns and Pearson's chi-square of a table of counts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vorq {
namespace contingency {

// counts[i * n_cols + j]: the rows whose row code is i and whose column code is j. A row with
// a negative code in either column (a missing value) is not counted. Throws
// std::invalid_argument for a code past the table.
std::vector<std::int64_t> contingency_counts(const std::int64_t *row_codes, const std::int64_t *col_codes,
                                             std::size_t n, std::size_t n_rows, std::size_t n_cols);

// Pearson's chi-square of an n_rows x n_cols table of counts without continuity correction: the
// sum over cells, rows outer and columns inner, of (observed - expected)^2 / expected with
// expected = row total * column total / total.
double chi_square(const std::int64_t *counts, std::size_t n_rows, std::size_t n_cols);

}  // namespace contingency
}  // namespace vorq
