#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <vector>

#include "vorq/condprob.hpp"

using vorq::condprob::conditional_matrix;

TEST(ConditionalMatrix, SharesWithinEachFeatureClass) {
    // Target 1, 0, 1, 1 against the feature classes a, a, b, b, with a third class c unseen.
    const std::vector<std::int64_t> target = {1, 0, 1, 1};
    const std::vector<std::int64_t> feature = {0, 0, 1, 1};
    const auto m = conditional_matrix(target.data(), feature.data(), 4, 2, {2, 2, 0});
    ASSERT_EQ(m.size(), 6u);
    EXPECT_EQ(m[0], 0.5);
    EXPECT_EQ(m[1], 0.0);
    EXPECT_TRUE(std::isnan(m[2]));
    EXPECT_EQ(m[3], 0.5);
    EXPECT_EQ(m[4], 1.0);
    EXPECT_TRUE(std::isnan(m[5]));
}

TEST(ConditionalMatrix, DividesInTheReferenceOrder) {
    // 1 / 3 / (3 / 3) and 2 / 3 / (3 / 3) in double, not 1 / 3 computed another way.
    const std::vector<std::int64_t> target = {0, 1, 1};
    const std::vector<std::int64_t> feature = {0, 0, 0};
    const auto m = conditional_matrix(target.data(), feature.data(), 3, 2, {3});
    const volatile double rows = 3.0;
    EXPECT_EQ(m[0], 1.0 / rows / (3.0 / rows));
    EXPECT_EQ(m[1], 2.0 / rows / (3.0 / rows));
}

TEST(ConditionalMatrix, NoRowsGiveNaN) {
    const auto m = conditional_matrix(nullptr, nullptr, 0, 2, {0});
    ASSERT_EQ(m.size(), 2u);
    EXPECT_TRUE(std::isnan(m[0]));
    EXPECT_TRUE(std::isnan(m[1]));
}

TEST(ConditionalMatrix, RefusesCodesOutsideTheClasses) {
    const std::vector<std::int64_t> target = {2};
    const std::vector<std::int64_t> feature = {0};
    EXPECT_THROW(conditional_matrix(target.data(), feature.data(), 1, 2, {1}), std::invalid_argument);
    const std::vector<std::int64_t> negative = {-1};
    EXPECT_THROW(conditional_matrix(target.data(), negative.data(), 1, 3, {1}), std::invalid_argument);
}
