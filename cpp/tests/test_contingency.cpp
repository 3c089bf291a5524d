#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "vorq/contingency.hpp"

using namespace vorq::contingency;

TEST(ContingencyCounts, SkipsMissingCodes) {
    const std::vector<std::int64_t> rows{0, 0, 1, -1, 1};
    const std::vector<std::int64_t> cols{0, 1, 1, 0, -1};
    EXPECT_EQ(contingency_counts(rows.data(), cols.data(), 5, 2, 2), (std::vector<std::int64_t>{1, 1, 0, 1}));
}

TEST(ContingencyCounts, RejectsCodesPastTheTable) {
    const std::vector<std::int64_t> rows{2};
    const std::vector<std::int64_t> cols{0};
    EXPECT_THROW(contingency_counts(rows.data(), cols.data(), 1, 2, 1), std::invalid_argument);
}

TEST(ChiSquare, WorkedExample) {
    // Counts 2, 1 / 0, 3: expected 1, 2 / 1, 2, so chi-square 1 + 0.5 + 1 + 0.5.
    const std::vector<std::int64_t> counts{2, 1, 0, 3};
    EXPECT_EQ(chi_square(counts.data(), 2, 2), 3.0);
}

TEST(ChiSquare, IndependentTableIsZero) {
    const std::vector<std::int64_t> counts{1, 1, 1, 1};
    EXPECT_EQ(chi_square(counts.data(), 2, 2), 0.0);
}
