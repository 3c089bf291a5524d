#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "vorq/bin_search.hpp"
#include "vorq/side_rules.hpp"

using namespace vorq::side_rules;

namespace {

const double kNan = std::numeric_limits<double>::quiet_NaN();

TEST(SideRules, TheRightSideComesFromTheRule) {
    const std::vector<std::int64_t> all{4, 2, 1}, with_value{3, 2, 0};
    EXPECT_EQ(right_of(MissingSide::Right, all, with_value), all);
    EXPECT_EQ(right_of(MissingSide::Neither, all, with_value), with_value);
    EXPECT_EQ(right_of(MissingSide::Right, std::int64_t{9}, std::int64_t{7}), 9);
    EXPECT_EQ(right_of(MissingSide::Neither, std::int64_t{9}, std::int64_t{7}), 7);
}

// The missing values' bucket of k threshold buckets: on the right it is the bucket above every
// candidate; on neither side it is the one bin_search gives them, which no side counts.
TEST(SideRules, TheMissingValuesBucketFollowsTheRule) {
    for (const std::size_t k : {0U, 1U, 5U}) {
        EXPECT_EQ(bucket_of_missing(MissingSide::Right, k), k);
        EXPECT_EQ(bucket_of_missing(MissingSide::Neither, k), vorq::bin_search::missing_bucket(k));
    }
}

// The sweeps' kernels put the rows without a value on the right: their right side is the rest of
// the node, as right_of the node's rows under their rule.
TEST(SideRules, TheSweepsRightSideIsTheRestOfTheNode) {
    EXPECT_EQ(kSweepRule, MissingSide::Right);
    const std::int64_t node = 10, with_value = 7, left = 3;
    EXPECT_EQ(rest_of_node(node, left), right_of(kSweepRule, node, with_value) - left);
    EXPECT_EQ(rest_of_node(std::int64_t{5}, std::int64_t{5}), 0);
}

TEST(SideRules, ASplitDividesOnlyWithRowsOnBothSides) {
    EXPECT_TRUE(divides(1, 1));
    EXPECT_FALSE(divides(0, 4));
    EXPECT_FALSE(divides(4, 0));
    EXPECT_TRUE(holds_rows_a_side(2, 5, 2));
    EXPECT_FALSE(holds_rows_a_side(1, 5, 2));
    EXPECT_FALSE(holds_rows_a_side(5, 1, 2));
}

TEST(SideRules, ASideCountsByTheMinimumAsGiven) {
    EXPECT_TRUE(counts_side(5, 4.5, true));
    EXPECT_FALSE(counts_side(5, 5.0, true));
    EXPECT_TRUE(counts_side(5, 5.0, false));
    EXPECT_FALSE(counts_side(4, 4.5, false));
}

TEST(SideRules, TheFirstStrictlyBetterCandidateWins) {
    EXPECT_TRUE(first_strictly_better(0.5, 0.25));
    EXPECT_FALSE(first_strictly_better(0.5, 0.5));
    EXPECT_FALSE(first_strictly_better(kNan, 0.25));
    EXPECT_FALSE(first_strictly_better(0.5, kNan));
}

}  // namespace
