#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "vorq/candidate_sweep.hpp"

namespace vorq::testing {

// Base rows 0..5 and comparison rows 0..4 of a node, the score feature coded 0..2 with NaN as 3; one
// comparison row lacks the continuous feature's value. The sweeps' tests differ only in the levels,
// the categorical feature's number of categories and the comparison rows' categories.
struct SweepNodeFixture {
    static constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

    std::vector<std::int64_t> x_rows{0, 1, 2, 3, 4, 5}, x_codes{0, 1, 2, 0, 1, 3};
    std::vector<double> x_values{1, 2, 3, 4, 5, 6};
    std::vector<std::int64_t> x_order{0, 1, 2, 3, 4, 5};
    std::vector<std::int64_t> y_rows{0, 1, 2, 3, 4}, y_codes{2, 2, 1, 0, 0};
    std::vector<double> y_values{1.5, kNan, 3.5, 5.5, 2.5};
    std::vector<std::int64_t> categories{0, 1, 0, 1, 1, 0}, y_categories;
    std::vector<double> levels;
    candidate_sweep::Node node;
    candidate_sweep::ContinuousInput continuous;
    candidate_sweep::CategoricalInput categorical;

    SweepNodeFixture(std::vector<double> node_levels, std::size_t n_categories,
                     std::vector<std::int64_t> comparison_categories)
        : y_categories(std::move(comparison_categories)), levels(std::move(node_levels)) {
        node.x_rows = x_rows.data();
        node.x_n = node.x_table = x_rows.size();
        node.x = {x_codes.data(), 4};
        node.y_rows = y_rows.data();
        node.y_n = node.y_table = y_rows.size();
        node.y = {y_codes.data(), 4};
        node.levels = levels.data();
        node.k = levels.size();
        continuous.x_double = x_values.data();
        continuous.x_order = x_order.data();
        continuous.y_double = y_values.data();
        categorical.x_codes = categories.data();
        categorical.categories = n_categories;
        categorical.y_codes = y_categories.data();
    }
};

}  // namespace vorq::testing
