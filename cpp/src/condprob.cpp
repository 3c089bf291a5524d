/*
 * Estimates the probability of each target class given each feature class, by tallying code pairs
 * and dividing by feature totals the caller supplies.
 */
#include "vorq/condprob.hpp"

#include <stdexcept>

namespace vorq {
namespace condprob {

std::vector<double> conditional_matrix(const std::int64_t *target_codes, const std::int64_t *feature_codes,
                                       std::size_t n_rows, std::size_t n_target_classes,
                                       const std::vector<std::int64_t> &feature_counts) {
    const std::size_t n_feature_classes = feature_counts.size();
    std::vector<std::int64_t> counts(n_target_classes * n_feature_classes, 0);
    for (std::size_t row = 0; row < n_rows; ++row) {
        const std::int64_t i = target_codes[row];
        const std::int64_t j = feature_codes[row];
        // Both codes form one flat index, so an oversized feature code would otherwise be counted
        // under the next target class.
        if (i < 0 || static_cast<std::size_t>(i) >= n_target_classes || j < 0 ||
            static_cast<std::size_t>(j) >= n_feature_classes) {
            throw std::invalid_argument("class code outside the class range");
        }
        ++counts[static_cast<std::size_t>(i) * n_feature_classes + static_cast<std::size_t>(j)];
    }
    const double rows = static_cast<double>(n_rows);
    std::vector<double> shares(n_feature_classes);
    for (std::size_t j = 0; j < n_feature_classes; ++j) shares[j] = static_cast<double>(feature_counts[j]) / rows;
    std::vector<double> matrix(counts.size());
    for (std::size_t i = 0; i < n_target_classes; ++i) {
        for (std::size_t j = 0; j < n_feature_classes; ++j) {
            const std::size_t k = i * n_feature_classes + j;
            // Joint share over feature share: with 10 rows, 4 in feature class j and 3 of those in
            // target class i, 3 / 10 / 0.4 gives 0.75. A zero feature count with no matching rows
            // gives 0 / 0, a NaN.
            matrix[k] = static_cast<double>(counts[k]) / rows / shares[j];
        }
    }
    return matrix;
}

}  // namespace condprob
}  // namespace vorq
