// Conditional probabilities of a target class given a feature class, from per-row class codes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vorq {
namespace condprob {

// Row-major matrix of n_target_classes rows and feature_counts.size() columns. Entry (i, j) is
// (rows of target class i and feature class j) / n_rows / (feature_counts[j] / n_rows), divided
// in that order in double precision so that it equals the NumPy computation bit for bit. A
// feature class with count 0 gives a column of NaN (0 / 0); no rows give NaN everywhere.
// Throws std::invalid_argument for a code outside its class range.
std::vector<double> conditional_matrix(const std::int64_t *target_codes, const std::int64_t *feature_codes,
                                       std::size_t n_rows, std::size_t n_target_classes,
                                       const std::vector<std::int64_t> &feature_counts);

}  // namespace condprob
}  // namespace vorq
