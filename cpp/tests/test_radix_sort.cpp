#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "vorq/radix_sort.hpp"

using namespace vorq::radix_sort;

TEST(RadixSort, KeysOrderValuesAndRoundTrip) {
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<double> ascending{-inf, -1e300, -1.5, -5e-324, -0.0, 0.0, 5e-324, 1.0, 1e300, inf};
    for (std::size_t i = 0; i + 1 < ascending.size(); ++i) {
        EXPECT_LT(order_key(ascending[i]), order_key(ascending[i + 1]));
    }
    for (const double value : ascending) {
        const double back = from_order_key(order_key(value));
        EXPECT_EQ(std::signbit(back), std::signbit(value));
        EXPECT_EQ(back, value);
    }
}

TEST(RadixSort, SortsKeysAndMovesThePayload) {
    std::mt19937_64 generator(3);
    std::normal_distribution<double> normal(0.0, 1e3);
    std::vector<double> values(5000);
    for (auto &value : values) value = std::round(normal(generator));
    std::vector<std::uint64_t> keys;
    std::vector<std::uint32_t> payload;
    for (std::size_t i = 0; i < values.size(); ++i) {
        keys.push_back(order_key(values[i]));
        payload.push_back(static_cast<std::uint32_t>(i));
    }
    sort(keys, &payload);
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
    for (std::size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(order_key(values[payload[i]]), keys[i]);
    std::vector<double> expected = values;
    std::sort(expected.begin(), expected.end());
    for (std::size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(from_order_key(keys[i]), expected[i]);
}

TEST(RadixSort, EmptyAndSharedDigits) {
    std::vector<std::uint64_t> empty;
    sort(empty, nullptr);
    EXPECT_TRUE(empty.empty());
    std::vector<std::uint64_t> same(10, order_key(2.5));
    sort(same, nullptr);
    EXPECT_EQ(same, std::vector<std::uint64_t>(10, order_key(2.5)));
}
