#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <vector>

#include "vorq/bin_search.hpp"

using namespace vorq::bin_search;

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

std::vector<double> thresholds(const std::vector<double> &sample, const std::vector<double> &levels) {
    return quantile_thresholds(sample.data(), sample.size(), levels.data(), levels.size());
}

std::vector<double> bins(const std::vector<double> &values, const std::vector<double> &edges) {
    std::vector<double> out(values.size());
    digitize_right(values.data(), values.size(), edges.data(), edges.size(), out.data());
    return out;
}

}  // namespace

TEST(QuantileThresholds, LeaveMissingValuesOut) {
    EXPECT_EQ(thresholds({4, kNaN, 1, 3, kNaN, 2}, {0, 0.5, 1}), (std::vector<double>{1.0, 2.5, 4.0}));
}

TEST(QuantileThresholds, OnlyMissingValuesGiveNaN) {
    const auto result = thresholds({kNaN, kNaN}, {0.1, 0.9});
    ASSERT_EQ(result.size(), 2u);
    EXPECT_TRUE(std::isnan(result[0]) && std::isnan(result[1]));
}

TEST(QuantileThresholds, RejectEmptySamplesAndLevelsOutsideTheUnitRange) {
    EXPECT_THROW(thresholds({}, {0.5}), std::out_of_range);
    EXPECT_THROW(thresholds({1, 2}, {1.5}), std::invalid_argument);
    EXPECT_THROW(thresholds({kNaN}, {-0.1}), std::invalid_argument);
}

TEST(DigitizeRight, CountsThresholdsBelowEachValue) {
    // Thresholds 1, 2, 2, 3: a value equal to a run of thresholds gets the bin of the first of them.
    EXPECT_EQ(bins({0, 1, 1.5, 2, 2.5, 3, 4}, {1, 2, 2, 3}), (std::vector<double>{0, 0, 1, 1, 3, 3, 4}));
}

TEST(DigitizeRight, DecreasingThresholdsCountThoseAtOrAboveTheValue) {
    EXPECT_EQ(bins({0, 1, 2, 5}, {3, 2, 1}), (std::vector<double>{3, 3, 2, 0}));
}

TEST(DigitizeRight, MissingValuesAndMissingThresholdsGiveNaN) {
    const auto some = bins({1, kNaN}, {0, 2});
    EXPECT_EQ(some[0], 1.0);
    EXPECT_TRUE(std::isnan(some[1]));
    for (const double bin : bins({1, 2}, {kNaN, kNaN})) EXPECT_TRUE(std::isnan(bin));
}

TEST(DigitizeRight, RejectsThresholdsOutOfOrder) { EXPECT_THROW(bins({1}, {1, 3, 2}), std::invalid_argument); }

TEST(DigitizeRight, ManyThresholdsSearchLikeFewThresholdsCount) {
    std::vector<double> edges, values;
    for (int i = 0; i < 100; ++i) edges.push_back(i / 4);  // runs of equal thresholds
    for (int i = -5; i < 120; ++i) values.push_back(i * 0.25);
    const auto searched = bins(values, edges);
    for (std::size_t i = 0; i < values.size(); ++i) {
        double expected = 0;
        for (const double edge : edges) expected += edge < values[i] ? 1 : 0;
        EXPECT_EQ(searched[i], expected) << values[i];
    }
    std::vector<double> descending(edges.rbegin(), edges.rend());
    const auto searched_down = bins(values, descending);
    for (std::size_t i = 0; i < values.size(); ++i) {
        double expected = 0;
        for (const double edge : descending) expected += edge >= values[i] ? 1 : 0;
        EXPECT_EQ(searched_down[i], expected) << values[i];
    }
}

TEST(BinSearch, ThresholdBucketsAreLowerBounds) {
    const std::vector<double> values{-1.0, 1.0, 1.5, 2.0, 9.0, kNaN};
    const std::vector<double> thresholds{1.0, 2.0};
    std::vector<std::int64_t> out(values.size());
    threshold_buckets(values.data(), values.size(), thresholds.data(), 2, out.data());
    EXPECT_EQ(out, (std::vector<std::int64_t>{0, 0, 1, 1, 2, 3}));
    const std::vector<std::int64_t> ints{1, 2, 3};
    std::vector<std::int64_t> int_out(3);
    threshold_buckets(ints.data(), 3, thresholds.data(), 2, int_out.data());
    EXPECT_EQ(int_out, (std::vector<std::int64_t>{0, 1, 2}));
}

TEST(BinSearch, AscendingValuesTakeTheBucketsOfTheSearch) {
    const double inf = std::numeric_limits<double>::infinity();
    // Values below, at, between and above the thresholds, infinities, and thresholds repeated; few
    // thresholds (counted) and many (searched).
    const std::vector<double> values{-inf, -3.0, -0.0, 0.5, 1.0, 1.0000001, 2.0, 7.0, 40.0, inf};
    std::vector<std::vector<double>> cases{{}, {1.0}, {-inf, 1.0, 1.0, 2.0}, {inf}};
    cases.emplace_back();
    for (int t = -20; t < 40; ++t) cases.back().push_back(t * 0.5);
    for (const auto &thresholds : cases) {
        std::vector<std::int64_t> searched(values.size()), walked(values.size());
        threshold_buckets(values.data(), values.size(), thresholds.data(), thresholds.size(), searched.data());
        ascending_threshold_buckets(values.data(), values.size(), thresholds.data(), thresholds.size(), walked.data());
        EXPECT_EQ(walked, searched);
    }
    const std::vector<double> falling{1.0, 0.0}, with_nan{0.0, kNaN}, nan_alone{kNaN}, thresholds{0.5};
    std::vector<std::int64_t> out(2);
    for (const auto *refused : {&falling, &with_nan, &nan_alone}) {
        EXPECT_THROW(ascending_threshold_buckets(refused->data(), refused->size(), thresholds.data(), 1, out.data()),
                     std::invalid_argument);
    }
}

// Integers among integer bounds stay exact where their doubles coincide: 2**60 + 1 lies above the
// bound 2**60, though both are the same double.
TEST(BinSearch, IntegerBucketsAmongIntegerBoundsAreExact) {
    const std::int64_t big = std::int64_t{1} << 60;
    const std::int64_t lowest = std::numeric_limits<std::int64_t>::min();
    const std::int64_t highest = std::numeric_limits<std::int64_t>::max();
    const std::vector<std::int64_t> bounds{lowest, -3, big, big + 2, highest};
    const std::vector<std::int64_t> values{lowest, -4, -3, 0, big, big + 1, big + 2, big + 3, highest};
    std::vector<std::int64_t> out(values.size());
    threshold_buckets(values.data(), values.size(), bounds.data(), bounds.size(), out.data());
    EXPECT_EQ(out, (std::vector<std::int64_t>{0, 1, 1, 2, 2, 3, 3, 4, 4}));
    std::vector<std::int64_t> none(values.size());
    threshold_buckets(values.data(), values.size(), bounds.data(), 0, none.data());
    EXPECT_EQ(none, std::vector<std::int64_t>(values.size(), 0));
}

// The cells of the thresholds' span must give the binary search's bucket wherever the span is
// crowded, wide, narrow or unbounded, and for values beyond it.
TEST(BinSearch, ThresholdBucketsMatchBinarySearchOnAnySpan) {
    const double inf = std::numeric_limits<double>::infinity();
    const double tiny = std::numeric_limits<double>::denorm_min();
    const std::vector<std::vector<double>> spans{
        {},
        {3.0},
        {-1e308, 0.0, 1e308},
        {-inf, -1.0, 1.0, inf},
        {tiny, 2 * tiny, 3 * tiny},
        {0.0, 1e-9, 2e-9, 0.5, 0.5000001, 0.50000011, 1.0},
    };
    std::vector<double> values{-inf, inf, kNaN, 0.0, -0.0, tiny, 2 * tiny, -1e308, 1e308, 0.5, 0.50000005, 1.0, 3.0};
    for (int i = -200; i <= 200; ++i) values.push_back(i * 0.01);
    for (const auto &thresholds : spans) {
        std::vector<std::int64_t> out(values.size());
        threshold_buckets(values.data(), values.size(), thresholds.data(), thresholds.size(), out.data());
        for (std::size_t i = 0; i < values.size(); ++i) {
            const auto expected =
                std::isnan(values[i])
                    ? static_cast<std::int64_t>(thresholds.size() + 1)
                    : std::lower_bound(thresholds.begin(), thresholds.end(), values[i]) - thresholds.begin();
            EXPECT_EQ(out[i], expected) << "value " << values[i] << " of " << thresholds.size() << " thresholds";
        }
    }
}
