#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <vector>

#include "vorq/pearson_sides.hpp"

using namespace vorq::pearson_sides;
using vorq::side_rules::MissingSide;

namespace {

const double kNan = std::numeric_limits<double>::quiet_NaN();

// Pearson's coefficient of the selected rows, two-pass.
double direct(const std::vector<double> &a, const std::vector<double> &b, const std::vector<bool> &keep) {
    double n = 0, ma = 0, mb = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (!keep[i]) continue;
        n += 1;
        ma += a[i];
        mb += b[i];
    }
    ma /= n;
    mb /= n;
    double sab = 0, saa = 0, sbb = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (!keep[i]) continue;
        sab += (a[i] - ma) * (b[i] - mb);
        saa += (a[i] - ma) * (a[i] - ma);
        sbb += (b[i] - mb) * (b[i] - mb);
    }
    return sab / std::sqrt(saa * sbb);
}

}  // namespace

TEST(PearsonSides, ThresholdSidesMatchTwoPassCoefficients) {
    // Large offsets: the one-pass sums must not lose the spread to cancellation.
    const std::vector<double> a{1e6 + 1.0, 1e6 + 3.0, 1e6 + 2.0, 1e6 + 7.0, 1e6 + 5.0, 1e6 + 4.0, 1e6 + 9.0};
    const std::vector<double> b{0.0, 1.0, 0.0, 1.0, 1.0, 0.0, 1.0};
    const std::vector<std::int64_t> buckets{0, 0, 1, 1, 2, 2, 3};  // k = 2: bucket 2 above both, 3 missing
    const std::vector<std::int64_t> groups(7, 0);
    for (const MissingSide right : {MissingSide::Right, MissingSide::Neither}) {
        const SideCorrelations s =
            side_correlations(a.data(), b.data(), buckets.data(), groups.data(), 7, 2, 1, true, right);
        for (std::size_t j = 0; j < 2; ++j) {
            std::vector<bool> left(7), rest(7);
            for (std::size_t i = 0; i < 7; ++i) {
                left[i] = buckets[i] <= static_cast<std::int64_t>(j);
                rest[i] = !left[i] && (right == MissingSide::Right || buckets[i] != 3);
            }
            EXPECT_NEAR(s.left[j], direct(a, b, left), 1e-12) << j;
            EXPECT_NEAR(s.right[j], direct(a, b, rest), 1e-12) << j;
        }
    }
}

TEST(PearsonSides, UndefinedSidesHaveNoCoefficient) {
    const std::vector<double> a{1.0, 2.0, 2.0, 2.0, kNan, 5.0};
    const std::vector<double> b{0.0, 1.0, 0.0, 1.0, 1.0, 0.0};
    const std::vector<std::int64_t> codes{0, 1, 1, 1, 2, 2};  // one row; constant a; a missing value
    const std::vector<std::int64_t> groups{0, 0, 0, 0, 0, -1};
    const SideCorrelations s =
        side_correlations(a.data(), b.data(), codes.data(), groups.data(), 6, 3, 1, false, MissingSide::Right);
    EXPECT_TRUE(std::isnan(s.left[0]));
    EXPECT_TRUE(std::isnan(s.left[1]));
    EXPECT_TRUE(std::isnan(s.left[2]));
    EXPECT_TRUE(std::isnan(s.right[1]));  // rows 0 and 4: the missing value
}

TEST(PearsonSides, PerfectLinesAreClipped) {
    const std::vector<double> a{1.0, 2.0, 3.0, 4.0};
    const std::vector<double> b{2.0, 4.0, 6.0, 8.0};
    const std::vector<std::int64_t> buckets{0, 0, 0, 0};
    const std::vector<std::int64_t> groups{0, 0, 0, 0};
    const SideCorrelations s =
        side_correlations(a.data(), b.data(), buckets.data(), groups.data(), 4, 1, 1, true, MissingSide::Right);
    EXPECT_LE(s.left[0], 1.0);
    EXPECT_NEAR(s.left[0], 1.0, 1e-15);
}

TEST(PearsonSides, TwoRowsLieOnALine) {
    const std::vector<double> a{0.1, 0.3, 1.0, 2.0, 0.0, 1.0};
    const std::vector<double> b{3.0, 5.1, 4.0, 1.0, 2.5, 2.0};
    const std::vector<std::int64_t> codes{0, 0, 1, 1, 2, 2};
    const std::vector<std::int64_t> groups{0, 0, 0, 0, 0, 0};
    const SideCorrelations s =
        side_correlations(a.data(), b.data(), codes.data(), groups.data(), 6, 3, 1, false, MissingSide::Right);
    EXPECT_EQ(s.left[0], 1.0);
    EXPECT_EQ(s.left[1], -1.0);
    EXPECT_EQ(s.left[2], -1.0);  // a of zeros and ones: the shorter path
}

TEST(PearsonSides, RefusesBadInput) {
    const std::vector<double> a{1.0};
    const std::vector<std::int64_t> bucket{5}, group{0};
    EXPECT_THROW(side_correlations(a.data(), a.data(), bucket.data(), group.data(), 1, 1, 1, true, MissingSide::Right),
                 std::invalid_argument);
}

// An equality split's right side is every other row, whatever the rule for a threshold split's
// missing values: with code buckets the rule changes nothing.
TEST(PearsonSides, CodeBucketsTakeEveryOtherRowUnderEitherRule) {
    const std::vector<double> a{1.0, 3.0, 2.0, 7.0, 5.0, 4.0, 9.0};
    const std::vector<double> b{0.5, 1.0, 0.0, 1.5, 1.0, 0.0, 2.0};
    const std::vector<std::int64_t> codes{0, 0, 1, 1, 1, 2, 2};  // k = 2: code 2 the missing values
    const std::vector<std::int64_t> groups(7, 0);
    const SideCorrelations right =
        side_correlations(a.data(), b.data(), codes.data(), groups.data(), 7, 2, 1, false, MissingSide::Right);
    const SideCorrelations neither =
        side_correlations(a.data(), b.data(), codes.data(), groups.data(), 7, 2, 1, false, MissingSide::Neither);
    EXPECT_EQ(right.left, neither.left);
    EXPECT_EQ(right.right, neither.right);
    EXPECT_NEAR(right.right[0], direct(a, b, {false, false, true, true, true, true, true}), 1e-12);
}

// A column `a` of zeros and ones takes a shorter path through the sums; a value that is neither,
// on a row of no group (which no sum reads), sends the same rows through the general path, and
// both must give every coefficient bit for bit.
TEST(PearsonSides, ZeroOneColumnsGiveTheGeneralSumsBitForBit) {
    std::vector<double> a, b;
    std::vector<std::int64_t> buckets, groups;
    for (std::size_t i = 0; i < 400; ++i) {
        a.push_back(static_cast<double>((i * 7919) % 3 == 0));
        const double wave = 1e3 + std::sin(static_cast<double>(i)) * 17.0;
        b.push_back(i % 37 == 5 ? kNan : (i % 41 == 3 ? -0.0 : wave));
        buckets.push_back(static_cast<std::int64_t>((i * 31) % 6));
        groups.push_back(static_cast<std::int64_t>(i % 11 == 0 ? 2 : (i * 13) % 2));  // group 2: no group
    }
    groups.push_back(-1);
    a.push_back(0.5);
    b.push_back(3.0);
    buckets.push_back(0);
    const std::size_t n = a.size();
    for (const bool cumulative : {true, false}) {
        const MissingSide right = cumulative ? MissingSide::Neither : MissingSide::Right;
        const std::size_t k = cumulative ? 4 : 5;
        const SideCorrelations binary =
            side_correlations(a.data(), b.data(), buckets.data(), groups.data(), n - 1, k, 3, cumulative, right);
        const SideCorrelations general =
            side_correlations(a.data(), b.data(), buckets.data(), groups.data(), n, k, 3, cumulative, right);
        for (std::size_t j = 0; j < binary.left.size(); ++j) {
            EXPECT_EQ(std::isnan(binary.left[j]), std::isnan(general.left[j])) << j;
            if (!std::isnan(general.left[j])) {
                EXPECT_EQ(binary.left[j], general.left[j]) << j;
            }
            EXPECT_EQ(std::isnan(binary.right[j]), std::isnan(general.right[j])) << j;
            if (!std::isnan(general.right[j])) {
                EXPECT_EQ(binary.right[j], general.right[j]) << j;
            }
        }
    }
}
