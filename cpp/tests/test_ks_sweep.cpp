/*
 * Checks that the statistics computed directly for the two sides of each candidate split equal
 * those rebuilt from the plain candidate sweep's counts. A shared fixture supplies the node and
 * one feature of each kind; the sweep gives left counts, the right ones follow by subtraction from
 * hand-written node totals, and count_statistics turns both into reference values. A second test
 * covers a constant feature and null y inputs.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "sweep_node_fixture.hpp"
#include "vorq/candidate_sweep.hpp"
#include "vorq/ks_sweep.hpp"
#include "vorq/two_sample.hpp"

using namespace vorq::candidate_sweep;
using vorq::ks_sweep::SideStatistics;
using vorq::ks_sweep::sweep_statistics;

namespace {

// One base row holds a NaN score.
struct Fixture : vorq::testing::SweepNodeFixture {
    Fixture() : SweepNodeFixture({0.25, 0.5, 0.75}, 2, {1, 0, -1, 1, 0}) {}
};

// The statistics of the sides the counts of `result` make: the left counts, and the node's counts less them.
void expect_statistics_of(const Result &result, const SideStatistics &sides, std::size_t candidates,
                          const std::vector<std::int64_t> &x_total, const std::vector<std::int64_t> &y_total) {
    const std::size_t width = x_total.size();
    // Both tables are row-major, one row of width counts per candidate. With x totals 2, 2, 1, 1
    // and left counts 1, 0, 1, 0, the right row becomes 1, 2, 0, 1.
    std::vector<std::int64_t> x_right(candidates * width), y_right(candidates * width);
    for (std::size_t j = 0; j < candidates; ++j) {
        for (std::size_t c = 0; c < width; ++c) {
            x_right[j * width + c] = x_total[c] - result.x_left[j * width + c];
            y_right[j * width + c] = y_total[c] - result.y_left[j * width + c];
        }
    }
    std::vector<double> left(candidates), right(candidates);
    std::vector<std::int64_t> n1(candidates), n2(candidates), m1(candidates), m2(candidates);
    // The y counts go in first, so n1 and m1 are sizes of y, and n2 and m2 sizes of x.
    vorq::two_sample::count_statistics(result.y_left.data(), result.x_left.data(), candidates, width, 1, left.data(),
                                       n1.data(), n2.data());
    vorq::two_sample::count_statistics(y_right.data(), x_right.data(), candidates, width, 1, right.data(), m1.data(),
                                       m2.data());
    for (std::size_t j = 0; j < candidates; ++j) {
        // NaN never equals itself, so a statistic undefined in both results needs its own clause
        // to count as a match.
        EXPECT_TRUE(left[j] == sides.left[j] || (std::isnan(left[j]) && std::isnan(sides.left[j])));
        EXPECT_TRUE(right[j] == sides.right[j] || (std::isnan(right[j]) && std::isnan(sides.right[j])));
        // The sizes of the statistics are the values present; the rows also count the NaN code's.
        EXPECT_EQ(n1[j], sides.y_left_present[j]);
        EXPECT_EQ(n2[j], sides.x_left_present[j]);
        EXPECT_EQ(m1[j], sides.y_right_present[j]);
        EXPECT_EQ(m2[j], sides.x_right_present[j]);
        // Column 3 holds the NaN code's count, so the totals passed in must have four entries.
        EXPECT_EQ(n1[j] + result.y_left[j * width + 3], sides.y_left[j]);
        EXPECT_EQ(n2[j] + result.x_left[j * width + 3], sides.x_left[j]);
    }
}

}  // namespace

TEST(KsSweep, SidesAreTheStatisticsOfTheSweepsCounts) {
    Fixture f;
    const std::vector<SideStatistics> out = sweep_statistics(f.node, {f.continuous}, {f.categorical}, 2);
    ASSERT_EQ(out.size(), 2U);
    // Counts per code over the whole node, NaN last: six x rows with five present, and five y
    // rows, all present.
    const std::vector<std::int64_t> x_total{2, 2, 1, 1}, y_total{2, 1, 2, 0};
    const Result continuous = sweep_continuous(f.node, f.continuous);
    ASSERT_TRUE(out[0].splittable);
    EXPECT_EQ(out[0].thresholds, continuous.thresholds);
    expect_statistics_of(continuous, out[0], continuous.thresholds.size(), x_total, y_total);
    // Results list continuous features before categorical ones, so the categorical feature is at
    // index 1.
    const Result categorical = sweep_categorical(f.node, f.categorical);
    EXPECT_EQ(out[1].present, categorical.present);
    expect_statistics_of(categorical, out[1], categorical.present.size(), x_total, y_total);
}

TEST(KsSweep, UnsplittableFeaturesAndMissingSamples) {
    Fixture f;
    const std::vector<double> constant(6, 1.0);
    f.continuous.x_double = constant.data();
    EXPECT_FALSE(sweep_statistics(f.node, {f.continuous}, {}, 1)[0].splittable);
    f.continuous.y_double = nullptr;
    // Restoring the x values leaves the null y pointer as the only reason to throw.
    f.continuous.x_double = f.x_values.data();
    EXPECT_THROW(sweep_statistics(f.node, {f.continuous}, {}, 1), std::invalid_argument);
    f.node.y_rows = nullptr;
    // Both feature lists are empty, so the exception must come from the node's own missing y rows.
    EXPECT_THROW(sweep_statistics(f.node, {}, {}, 1), std::invalid_argument);
}
