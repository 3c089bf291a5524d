#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <stdexcept>
#include <vector>

#include "vorq/ranks.hpp"

using namespace vorq::ranks;

TEST(PairwiseSum, AddsInNumPysOrder) {
    // Short arrays add left to right; 9 values use eight accumulators and then the rest.
    const std::vector<double> short_values{1e16, 1.0, -1e16};
    EXPECT_EQ(pairwise_sum(short_values.data(), 3), 0.0);
    std::vector<double> nine(9, 1.0);
    nine[0] = 1e16;
    nine[8] = -1e16;
    const double r0 = 1e16, others = 1.0;
    const double expected = ((r0 + others) + (others + others)) + ((others + others) + (others + others)) + -1e16;
    EXPECT_EQ(pairwise_sum(nine.data(), 9), expected);
    std::vector<double> many(1000);
    std::iota(many.begin(), many.end(), 0.0);
    EXPECT_EQ(pairwise_sum(many.data(), many.size()), 499500.0);
}

TEST(MannWhitney, CountsGreaterPairsAndHalfTies) {
    const std::vector<double> values{1, 2, 2, 3, 0, 2};
    const std::vector<std::int64_t> groups{0, 0, 0, 1, 1, 2};
    const auto u = pairwise_mann_whitney_u(values.data(), groups.data(), values.size(), 3);
    EXPECT_EQ(u[0 * 3 + 1], 3.0);  // 1, 2, 2 against 3, 0: three values above 0
    EXPECT_EQ(u[1 * 3 + 0], 3.0);
    EXPECT_EQ(u[0 * 3 + 2], 1.0);  // two ties with 2
    EXPECT_EQ(u[2 * 3 + 0], 2.0);
    EXPECT_EQ(u[0], 0.0);
}

TEST(MannWhitney, EmptyGroupGivesNaN) {
    const std::vector<double> values{1, 2};
    const std::vector<std::int64_t> groups{0, 0};
    const auto u = pairwise_mann_whitney_u(values.data(), groups.data(), 2, 2);
    EXPECT_TRUE(std::isnan(u[1]));
}

TEST(MannWhitney, RejectsNaNAndBadCodes) {
    const std::vector<double> values{1, std::nan("")};
    const std::vector<std::int64_t> groups{0, 1};
    EXPECT_THROW(pairwise_mann_whitney_u(values.data(), groups.data(), 2, 2), std::invalid_argument);
    const std::vector<double> fine{1, 2};
    EXPECT_THROW(pairwise_mann_whitney_u(fine.data(), groups.data(), 2, 1), std::invalid_argument);
}

TEST(Kruskal, StatisticWithoutTies) {
    const std::vector<double> values{1, 2, 3, 4};
    const std::vector<std::int64_t> groups{0, 0, 1, 1};
    const double expected = 12.0 / (4.0 * 5.0) * (9.0 / 2.0 + 49.0 / 2.0) - 3.0 * 5.0;
    EXPECT_EQ(kruskal_h(values.data(), groups.data(), 4, 2), expected);
}

TEST(Kruskal, TieCorrection) {
    // Ranks 1.5, 1.5, 3, 4: one pair of ties, correction 1 - 6 / 60.
    const std::vector<double> values{1, 1, 2, 3};
    const std::vector<std::int64_t> groups{0, 1, 0, 1};
    const double ssbn = 4.5 * 4.5 / 2.0 + 5.5 * 5.5 / 2.0;
    const double expected = (12.0 / 20.0 * ssbn - 15.0) / (1.0 - 6.0 / (64.0 - 4.0));
    EXPECT_EQ(kruskal_h(values.data(), groups.data(), 4, 2), expected);
}

TEST(Kruskal, IdenticalValuesAndEmptyGroupsGiveNaN) {
    const std::vector<double> values{5, 5, 5};
    const std::vector<std::int64_t> groups{0, 1, 1};
    EXPECT_TRUE(std::isnan(kruskal_h(values.data(), groups.data(), 3, 2)));
    EXPECT_TRUE(std::isnan(kruskal_h(values.data(), groups.data(), 3, 3)));
}
