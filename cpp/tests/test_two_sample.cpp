#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <vector>

#include "vorq/two_sample.hpp"

using vorq::two_sample::ks_statistic;

namespace {

double statistic(const std::vector<double> &first, const std::vector<double> &second) {
    return ks_statistic(first.data(), first.size(), second.data(), second.size());
}

}  // namespace

TEST(KsStatistic, IdenticalSamplesGiveZero) {
    EXPECT_EQ(statistic({1, 2, 3}, {1, 2, 3}), 0.0);
    EXPECT_EQ(statistic({5}, {5, 5, 5}), 0.0);
}

TEST(KsStatistic, SeparatedSamplesGiveOne) {
    EXPECT_EQ(statistic({1, 2}, {3, 4, 5}), 1.0);
    EXPECT_EQ(statistic({3, 4, 5}, {1, 2}), 1.0);
}

TEST(KsStatistic, TiesAcrossSamplesAreCountedTogether) {
    // At 1: 2/3 - 1/2; at 2: 1 - 1/2; at 3: 1 - 1.
    EXPECT_EQ(statistic({1, 1, 2}, {1, 3}), 1.0 - 1.0 / 2.0);
    // The lower side wins when it is strictly larger: -(1/4 - 3/4).
    EXPECT_EQ(statistic({0, 4, 4, 4}, {0, 0, 0, 4}), -(1.0 / 4.0 - 3.0 / 4.0));
}

TEST(KsStatistic, NegativeZeroEqualsZero) { EXPECT_EQ(statistic({-0.0, 1}, {0.0, 1}), 0.0); }

TEST(KsStatistic, EmptySampleIsRefused) {
    EXPECT_THROW(statistic({}, {1}), std::invalid_argument);
    EXPECT_THROW(statistic({1}, {}), std::invalid_argument);
}

TEST(KsStatistic, NaNIsRefused) {
    const double nan = std::nan("");
    EXPECT_THROW(statistic({1, nan}, {1}), std::invalid_argument);
    EXPECT_THROW(statistic({1}, {2, nan}), std::invalid_argument);
}
