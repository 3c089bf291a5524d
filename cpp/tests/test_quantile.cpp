#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <vector>

#include "vorq/quantile.hpp"

using namespace vorq::quantile;

namespace {

const double kNan = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

}  // namespace

TEST(Quantile, TenValuesMatchNumPyToTheLastBit) {
    const std::vector<double> values{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    const std::vector<double> levels{0.2, 0.4, 0.6000000000000001, 0.8};
    const auto q = linear_sorted(values.data(), values.size(), levels.data(), levels.size());
    ASSERT_EQ(q.size(), 4u);
    EXPECT_EQ(q[0], 0x1.6666666666666p+1);
    EXPECT_EQ(q[1], 0x1.2666666666666p+2);
    EXPECT_EQ(q[2], 0x1.999999999999ap+2);
    EXPECT_EQ(q[3], 0x1.0666666666666p+3);
}

TEST(Quantile, EachHalfOfTheWeightsTakesItsOwnBranch) {
    // Both branches are exact in theory; in double they differ in the last bit, and NumPy
    // interpolates from the upper neighbour from a weight of 0.5 on.
    EXPECT_EQ(lerp(0.1, 0.7, 0.7), 0x1.0a3d70a3d70a3p-1);
    EXPECT_EQ(lerp(0.1, 0.7, 0.3), 0x1.1eb851eb851ecp-2);
    EXPECT_EQ(lerp(2.0, 4.0, 0.5), 3.0);
    EXPECT_EQ(lerp(2.0, 4.0, 0.0), 2.0);
}

TEST(Quantile, IntegersAreDifferencedInInt64) {
    const std::vector<std::int64_t> values{std::numeric_limits<std::int64_t>::min(),
                                           std::numeric_limits<std::int64_t>::max()};
    const double level = 0.5;
    // The difference wraps to -1, as in NumPy's int64 subtraction.
    EXPECT_EQ(linear_sorted(values.data(), 2, &level, 1)[0], 9223372036854775808.0);
    EXPECT_EQ(lerp(std::int64_t{3}, std::int64_t{7}, 0.25), 4.0);
}

TEST(Quantile, NanAmongTheValuesMakesEveryLevelNan) {
    const std::vector<double> values{1.0, 2.0, kNan};
    const std::vector<double> levels{0.0, 0.5, 0.9};
    for (double q : linear_sorted(values.data(), values.size(), levels.data(), levels.size())) {
        EXPECT_TRUE(std::isnan(q));
    }
}

TEST(Quantile, InfiniteNeighboursGiveNumPysNan) {
    const std::vector<double> values{1.0, kInf};
    const std::vector<double> levels{0.0, 0.5};
    const auto q = linear_sorted(values.data(), 2, levels.data(), 2);
    EXPECT_TRUE(std::isnan(q[0]));  // 1 + inf * 0
    EXPECT_TRUE(std::isnan(q[1]));  // inf - inf * 0.5
}

TEST(Quantile, TopLevelAndSingleValueTakeTheMaximum) {
    const std::vector<double> values{1.0, 2.0, 3.0};
    const double top = 1.0;
    EXPECT_EQ(linear_sorted(values.data(), 3, &top, 1)[0], 3.0);
    const double half = 0.5;
    EXPECT_EQ(linear_sorted(values.data(), 1, &half, 1)[0], 1.0);
}

TEST(Quantile, MedianLikeNumPy) {
    const std::vector<double> odd{1.0, 5.0, 5.0};
    const std::vector<double> even{1.0, 2.0, 4.0, 8.0};
    const std::vector<double> zeros{-0.0, -0.0};
    const std::vector<double> with_nan{1.0, kNan};
    const std::vector<std::int64_t> ints{1, 2};
    EXPECT_EQ(median_sorted(odd.data(), 3), 5.0);
    EXPECT_EQ(median_sorted(even.data(), 4), 3.0);
    EXPECT_FALSE(std::signbit(median_sorted(zeros.data(), 2)));
    EXPECT_TRUE(std::isnan(median_sorted(with_nan.data(), 2)));
    EXPECT_EQ(median_sorted(ints.data(), 2), 1.5);
}

// The selector counts values into cells of their span and searches the wanted cells again: the
// positions must hold the sorted values wherever the values crowd beside outliers, tie, or span
// more than the doubles' precision.
TEST(Quantile, OrderStatisticsAreThoseOfTheSortedValues) {
    auto check = [](const auto &values) {
        using T = typename std::decay_t<decltype(values)>::value_type;
        std::vector<T> sorted(values);
        std::sort(sorted.begin(), sorted.end());
        const std::size_t n = values.size();
        const std::vector<std::int64_t> positions{0, 1, static_cast<std::int64_t>(n / 3),
                                                  static_cast<std::int64_t>(n / 2), static_cast<std::int64_t>(n - 1)};
        const std::vector<T> found = order_statistics(values.data(), n, sorted.front(), sorted.back(), positions);
        for (std::size_t i = 0; i < positions.size(); ++i) {
            EXPECT_EQ(found[i], sorted[static_cast<std::size_t>(positions[i])]) << positions[i] << " of " << n;
        }
    };
    for (const std::size_t n : {std::size_t{7}, std::size_t{5000}, std::size_t{40000}}) {
        std::vector<double> spread(n), crowded(n), tied(n, 2.5);
        std::vector<std::int64_t> wide(n);
        for (std::size_t i = 0; i < n; ++i) {
            spread[i] = std::sin(static_cast<double>(i)) * 100.0;
            crowded[i] = i % 97 == 0 ? 1e300 : std::sin(static_cast<double>(i)) * 1e-300;
            wide[i] =
                (static_cast<std::int64_t>(i % 5) - 2) * (std::int64_t{1} << 60) + static_cast<std::int64_t>(i % 3);
        }
        tied[n / 2] = -1.0;
        check(spread);
        check(crowded);
        check(tied);
        check(wide);
    }
}
