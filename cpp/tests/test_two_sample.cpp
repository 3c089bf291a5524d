/*
 * Checks the two-sample Kolmogorov-Smirnov statistic, the largest gap between two samples'
 * cumulative shares, by three routes: from ascending samples, as a reported value snapped to a
 * common step for small samples, and from counts per value code. Two small wrappers turn vectors
 * into the pointer and size arguments, and the count tests use the sample route as their
 * reference. Most expectations are exact, so expected values are written as the same float
 * subtractions rather than as rounded decimals.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "vorq/two_sample.hpp"

using vorq::two_sample::ks_2samp_statistic;
using vorq::two_sample::ks_statistic;

namespace {

// Every sample passed here is already in ascending order, with any NaN last; keep new cases that
// way.
double statistic(const std::vector<double> &first, const std::vector<double> &second) {
    return ks_statistic(first.data(), first.size(), second.data(), second.size());
}

}  // namespace

TEST(KsStatistic, IdenticalSamplesGiveZero) {
    EXPECT_EQ(statistic({1, 2, 3}, {1, 2, 3}), 0.0);
    // Shares are compared, not counts: at 5 both samples reach 1 (1/1 and 3/3), so unequal sizes
    // still give 0.
    EXPECT_EQ(statistic({5}, {5, 5, 5}), 0.0);
}

TEST(KsStatistic, SeparatedSamplesGiveOne) {
    EXPECT_EQ(statistic({1, 2}, {3, 4, 5}), 1.0);
    // Swapping the samples turns the gap at 2 from 1 - 0 into 0 - 1; the result stays positive.
    EXPECT_EQ(statistic({3, 4, 5}, {1, 2}), 1.0);
}

TEST(KsStatistic, TiesAcrossSamplesAreCountedTogether) {
    // At 1: 2/3 - 1/2; at 2: 1 - 1/2; at 3: 1 - 1.
    EXPECT_EQ(statistic({1, 1, 2}, {1, 3}), 1.0 - 1.0 / 2.0);
    // The lower side wins when it is strictly larger: -(1/4 - 3/4).
    EXPECT_EQ(statistic({0, 4, 4, 4}, {0, 0, 0, 4}), -(1.0 / 4.0 - 3.0 / 4.0));
}

// The two zeros differ in sign bit but compare equal. Treated as separate values, they would leave
// a gap of 1/2 after -0.0.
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

TEST(KsReportedStatistic, LargestGapEitherWay) {
    const std::vector<double> all{1, 2, 3, 4, 5, 6}, low{1, 2}, high{5, 6};
    // At 2 the shares are 2/6 and 1; for the high sample below, the same gap arises at 4, from 4/6
    // and 0.
    EXPECT_DOUBLE_EQ(ks_2samp_statistic(all.data(), 6, low.data(), 2), 2.0 / 3.0);
    EXPECT_DOUBLE_EQ(ks_2samp_statistic(all.data(), 6, high.data(), 2), 2.0 / 3.0);
    EXPECT_EQ(ks_2samp_statistic(all.data(), 6, all.data(), 6), 0.0);
    const std::vector<double> tied{1, 1, 1, 2}, one{1};
    EXPECT_DOUBLE_EQ(ks_2samp_statistic(tied.data(), 4, one.data(), 1), 0.25);
    EXPECT_THROW(ks_2samp_statistic(all.data(), 6, one.data(), 0), std::invalid_argument);
}

TEST(KsReportedStatistic, SmallSamplesReportTheNearestMultipleOfTheCommonStep) {
    // 1 - 1/3 is 0.6666666666666667 in double; SciPy reports 2/3, 0.6666666666666666.
    const std::vector<double> three{0, 1, 2}, first{0};
    EXPECT_EQ(ks_statistic(three.data(), 3, first.data(), 1), 1.0 - 1.0 / 3.0);
    // Sizes 3 and 1 allow only gaps that are multiples of 1/3, so the raw gap moves to two steps,
    // 2/3.
    EXPECT_EQ(ks_2samp_statistic(three.data(), 3, first.data(), 1), 2.0 / 3.0);
    // Beyond 10000 values the gap stands as it is.
    std::vector<double> many(10001), low(1, 0.0);
    // The values 0 to 10000 make 10001 entries, one past the limit.
    for (std::size_t i = 0; i < many.size(); ++i) many[i] = static_cast<double>(i);
    EXPECT_EQ(ks_2samp_statistic(many.data(), many.size(), low.data(), 1),
              ks_statistic(many.data(), many.size(), low.data(), 1));
}

namespace {

double count_statistic(const std::vector<std::int64_t> &first, const std::vector<std::int64_t> &second) {
    double statistic = 0.0;
    std::int64_t n1 = 0, n2 = 0;
    vorq::two_sample::count_statistics(first.data(), second.data(), 1, first.size(), 1, &statistic, &n1, &n2);
    return statistic;
}

}  // namespace

TEST(KsCountStatistics, TiedExactExtremesKeepTheLargerFloat) {
    // 1/2 - 2/10 and 1 - 7/10 are both 3/10 exactly, but not in float64.
    EXPECT_EQ(count_statistic({1, 1, 0, 0}, {2, 5, 3, 0}), std::max(1.0 / 2.0 - 2.0 / 10.0, 1.0 - 7.0 / 10.0));
    // Here the first of the tied gaps is the larger float, while above it is the second, so
    // keeping simply the first or the last would fail one case.
    EXPECT_EQ(count_statistic({1, 1, 0, 0}, {2, 3, 1, 0}), std::max(1.0 / 2.0 - 2.0 / 6.0, 1.0 - 5.0 / 6.0));
}

TEST(KsCountStatistics, MatchesTheSortedSamplesStatistic) {
    // Codes 0, 1, 2 stand for the values 1, 2, 3; the last code (NaN's) is not read.
    EXPECT_EQ(count_statistic({2, 1, 0, 0}, {1, 0, 1, 0}), statistic({1, 1, 2}, {1, 3}));
    // Code 1 has no rows in either sample, and the widest gap is negative, 1/4 - 3/4 at code 0.
    EXPECT_EQ(count_statistic({1, 0, 3, 0}, {3, 0, 1, 0}), statistic({1, 3, 3, 3}, {1, 1, 1, 3}));
}

TEST(KsCountStatistics, MissingValuesCountInNeitherSample) {
    // Codes 0, 1 stand for the values 1, 2; the last code's rows are left out, sizes and shares alike.
    double value = 0.0;
    std::int64_t n1 = 0, n2 = 0;
    // The sizes are 2 + 1 and 1 + 2; counting the last code would make the first 8.
    const std::vector<std::int64_t> first{2, 1, 5}, second{1, 2, 0};
    vorq::two_sample::count_statistics(first.data(), second.data(), 1, 3, 1, &value, &n1, &n2);
    EXPECT_EQ(value, statistic({1, 1, 2}, {1, 2, 2}));
    EXPECT_EQ(n1, 3);
    EXPECT_EQ(n2, 3);
    // A sample of missing values only has no statistic.
    EXPECT_TRUE(std::isnan(count_statistic({0, 0, 4}, {1, 1, 0})));
}

TEST(KsCountStatistics, LargeSizesAndEmptySamples) {
    // The sizes are 2^23 and 2^22, whose product, 2^45, does not fit in 32 bits.
    const std::int64_t big = std::int64_t{1} << 22;
    EXPECT_EQ(count_statistic({big, big, 0}, {big, 0, 0}), 1.0 - 0.5);
    EXPECT_TRUE(std::isnan(count_statistic({0, 0, 0}, {1, 1, 0})));
    std::vector<std::int64_t> none;
    double statistic = 0.0;
    std::int64_t n1 = 0, n2 = 0;
    // With zero codes there is not even a last one for missing values, so the call throws, whereas
    // an empty sample yields NaN.
    EXPECT_THROW(vorq::two_sample::count_statistics(none.data(), none.data(), 1, 0, 1, &statistic, &n1, &n2),
                 std::invalid_argument);
}
