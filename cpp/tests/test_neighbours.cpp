#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <random>
#include <stdexcept>
#include <vector>

#include "vorq/neighbours.hpp"

using namespace vorq::neighbours;

namespace {

double squared(const std::vector<double> &points, std::size_t f, std::size_t a, std::size_t b) {
    double d = 0.0;
    for (std::size_t j = 0; j < f; ++j)
        d += (points[a * f + j] - points[b * f + j]) * (points[a * f + j] - points[b * f + j]);
    return d;
}

// Each point's k nearest by brute force, for points with no two distances equal.
std::vector<std::int64_t> brute_force(const std::vector<double> &points, std::size_t n, std::size_t f, std::size_t k) {
    std::vector<std::int64_t> found;
    for (std::size_t i = 0; i < n; ++i) {
        std::vector<std::int64_t> order(n);
        std::iota(order.begin(), order.end(), 0);
        std::sort(order.begin(), order.end(), [&](std::int64_t a, std::int64_t b) {
            return squared(points, f, i, static_cast<std::size_t>(a)) <
                   squared(points, f, i, static_cast<std::size_t>(b));
        });
        found.insert(found.end(), order.begin(), order.begin() + static_cast<std::ptrdiff_t>(k));
    }
    return found;
}

}  // namespace

TEST(BallTreeNeighbours, FindsTheNearestPointsNearestFirstAcrossManyLeaves) {
    std::mt19937_64 engine(7);
    std::normal_distribution<double> normal;
    for (std::size_t n : {10u, 31u, 200u}) {
        const std::size_t f = 3;
        std::vector<double> points(n * f);
        for (double &p : points) p = normal(engine);
        EXPECT_EQ(ball_tree_neighbours(points.data(), n, f, 10, 4, 3), brute_force(points, n, f, 10)) << n;
    }
}

TEST(BallTreeNeighbours, SummingWithSse2AloneFindsWhatTheWidestLanesFind) {
    // Few-valued coordinates beside numbers (many equal distances) and numbers alone, in trees of one leaf
    // and of many, leaves of any length against the blocks their sums are taken in.
    std::mt19937_64 engine(11);
    std::normal_distribution<double> normal;
    std::uniform_int_distribution<int> code(0, 2);
    for (std::size_t n : {10u, 17u, 61u, 333u, 1000u}) {
        for (std::size_t f : {1u, 3u, 13u, 40u}) {
            std::vector<double> points(n * f);
            for (std::size_t i = 0; i < n * f; ++i) points[i] = i % 3 == 1 ? code(engine) : normal(engine);
            const auto widest = ball_tree_neighbours(points.data(), n, f, 10, 30, 2);
            EXPECT_EQ(ball_tree_neighbours(points.data(), n, f, 10, 30, 2, Instructions::baseline), widest)
                << n << " points of " << f;
            if (f == 3) {
                for (std::size_t i = 0; i < n * f; ++i) points[i] = normal(engine);
                EXPECT_EQ(ball_tree_neighbours(points.data(), n, f, 10, 30, 1, Instructions::baseline),
                          brute_force(points, n, f, 10))
                    << n;
            }
        }
    }
}

TEST(BallTreeNeighbours, EqualPointsAllComeFirstAndAnEarlierNeighbourIsNeverFarther) {
    // Two clusters of identical points: each point's list holds its cluster's points before any other.
    std::vector<double> points;
    for (int i = 0; i < 24; ++i) points.push_back(i % 2 == 0 ? 0.0 : 5.0);
    const auto found = ball_tree_neighbours(points.data(), 24, 1, 12, 3, 1);
    for (std::size_t i = 0; i < 24; ++i) {
        for (std::size_t r = 0; r < 12; ++r) EXPECT_EQ(found[i * 12 + r] % 2, static_cast<std::int64_t>(i % 2));
        std::vector<std::int64_t> row(found.begin() + static_cast<std::ptrdiff_t>(i * 12),
                                      found.begin() + static_cast<std::ptrdiff_t>((i + 1) * 12));
        std::sort(row.begin(), row.end());
        EXPECT_TRUE(std::adjacent_find(row.begin(), row.end()) == row.end());
    }
}

TEST(BallTreeNeighbours, RefusesACountBeyondThePointsAndAnEmptyLeaf) {
    const std::vector<double> points{0.0, 1.0, 2.0};
    EXPECT_THROW(ball_tree_neighbours(points.data(), 3, 1, 4, 30, 1), std::invalid_argument);
    EXPECT_THROW(ball_tree_neighbours(points.data(), 3, 1, 0, 30, 1), std::invalid_argument);
    EXPECT_THROW(ball_tree_neighbours(points.data(), 3, 1, 2, 0, 1), std::invalid_argument);
}

TEST(GatherFirstSeen, RenumbersTextCodesInOrderOfFirstAppearanceAmongTheRows) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Two columns: a number and a text code.
    const std::vector<double> table{1.5, 0.0, 2.5, 2.0, 3.5, nan, 4.5, 1.0, 5.5, 2.0};
    const std::vector<std::int64_t> rows{3, 1, 2, 4, 0};
    const std::vector<std::int64_t> text{1};
    const auto got = gather_first_seen(table.data(), 5, 2, rows.data(), 5, text.data(), 1, 3);
    const std::vector<double> numbers{got[0], got[2], got[4], got[6], got[8]};
    EXPECT_EQ(numbers, (std::vector<double>{4.5, 2.5, 3.5, 5.5, 1.5}));
    EXPECT_EQ(got[1], 0.0);  // code 1 first
    EXPECT_EQ(got[3], 1.0);  // code 2
    EXPECT_TRUE(std::isnan(got[5]));
    EXPECT_EQ(got[7], 1.0);
    EXPECT_EQ(got[9], 2.0);  // code 0 last
}

TEST(GatherFirstSeen, RefusesRowsColumnsAndCodesOutOfRange) {
    const std::vector<double> table{0.0, 1.0, 2.5};
    const std::vector<std::int64_t> row{3}, fine{0}, column{0}, wide{1};
    EXPECT_THROW(gather_first_seen(table.data(), 3, 1, row.data(), 1, column.data(), 1, 2), std::invalid_argument);
    EXPECT_THROW(gather_first_seen(table.data(), 3, 1, fine.data(), 1, wide.data(), 1, 2), std::invalid_argument);
    const std::vector<std::int64_t> last{2};
    EXPECT_THROW(gather_first_seen(table.data(), 3, 1, last.data(), 1, column.data(), 1, 3), std::invalid_argument);
}

TEST(Standardise, CentresAndScalesEachColumnAndLeavesAConstantOneCentredOnly) {
    std::vector<double> values{1.0, 7.0, 2.0, 7.0, 3.0, 7.0, 4.0, 7.0};
    standardise(values.data(), 4, 2);
    const double unit = std::sqrt(1.25);
    EXPECT_EQ(values, (std::vector<double>{-1.5 / unit, 0.0, -0.5 / unit, 0.0, 0.5 / unit, 0.0, 1.5 / unit, 0.0}));
}

TEST(Standardise, AColumnAtTheEdgeOfTheDoubleRangeGivesWhatItsValuesNearOneGive) {
    const double largest = std::numeric_limits<double>::max();
    std::vector<double> values{largest, 1.0, -largest, 2.0, 0.5 * largest, 3.0, 1e300, 5.0};
    std::vector<double> near_one(values);
    for (std::size_t i = 0; i < near_one.size(); i += 2) near_one[i] = std::ldexp(near_one[i], -1023);
    standardise(values.data(), 4, 2);
    standardise(near_one.data(), 4, 2);
    EXPECT_EQ(values, near_one);
    for (double value : values) EXPECT_TRUE(std::isfinite(value));
}

TEST(GroupConsistencies, AGroupOfTooFewCompleteRowsHasNone) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::vector<double> values;
    std::vector<std::int64_t> groups, rows;
    std::vector<double> pred;
    for (int i = 0; i < 30; ++i) {
        values.push_back(i % 10 == 3 ? nan : static_cast<double>(i));
        groups.push_back(i < 20 ? 0 : 1);  // the second group: 10 rows, one of them incomplete
        pred.push_back(static_cast<double>(i % 2));
        rows.push_back(i);
    }
    const std::vector<std::int64_t> text, offsets{0, 30}, outside_offsets{0, 1};
    const auto found = group_consistencies(values.data(), groups.data(), pred.data(), 30, 1, rows.data(),
                                           offsets.data(), 1, 3, text.data(), 0, 0, 10, 5, 30, 1);
    ASSERT_EQ(found.size(), 3u);
    EXPECT_FALSE(std::isnan(found[0]));
    EXPECT_TRUE(std::isnan(found[1]));
    EXPECT_TRUE(std::isnan(found[2]));  // no rows at all
    EXPECT_THROW(group_consistencies(values.data(), groups.data(), pred.data(), 30, 1, rows.data(), offsets.data(), 1,
                                     3, text.data(), 0, 0, 10, 11, 30, 1),
                 std::invalid_argument);
    const std::vector<std::int64_t> outside{30};
    EXPECT_THROW(group_consistencies(values.data(), groups.data(), pred.data(), 30, 1, outside.data(),
                                     outside_offsets.data(), 1, 3, text.data(), 0, 0, 10, 5, 30, 1),
                 std::invalid_argument);
}
