#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <vector>

#include "sweep_node_fixture.hpp"
#include "vorq/candidate_sweep.hpp"
#include "vorq/category_shares.hpp"
#include "vorq/category_sweep.hpp"

using namespace vorq::candidate_sweep;
using vorq::category_sweep::FeatureShares;
using vorq::category_sweep::sweep_shares;

namespace {

// One comparison row holds a category no base row of the node holds.
struct Fixture : vorq::testing::SweepNodeFixture {
    Fixture() : SweepNodeFixture({0.5}, 3, {1, 0, -1, 1, 2}) {}
};

}  // namespace

TEST(CategorySweep, SidesAreTheSharesOfTheRowsEachCandidateGroups) {
    Fixture f;
    const std::vector<FeatureShares> out = sweep_shares(f.node, {f.continuous}, {f.categorical}, 3, 1);
    ASSERT_EQ(out.size(), 2u);
    // The median 3.5: base rows 0..2 and comparison rows 0, 2 and 4 on its left; the row without a value right.
    ASSERT_EQ(out[0].thresholds, (std::vector<double>{3.5}));
    const auto &threshold = out[0].shares;
    EXPECT_EQ(threshold.first_sizes, (std::vector<std::int64_t>{3, 2}));
    EXPECT_EQ(threshold.second_sizes, (std::vector<std::int64_t>{3, 3}));
    // Left: comparison rows 0 (code 2), 2 (code 1), 4 (code 0), then no base-only category.
    ASSERT_EQ(threshold.held[0], 3);
    EXPECT_EQ(std::vector<double>(threshold.first.begin(), threshold.first.begin() + 3),
              (std::vector<double>{1.0 / 3, 1.0 / 3, 1.0 / 3}));
    EXPECT_EQ(std::vector<double>(threshold.second.begin(), threshold.second.begin() + 3),
              (std::vector<double>{1.0 / 3, 1.0 / 3, 1.0 / 3}));
    // Categories 0 and 1 are held by the node's base rows; the comparison row of category 2 lies on no left side.
    ASSERT_EQ(out[1].present, (std::vector<std::int64_t>{0, 1}));
    EXPECT_EQ(out[1].shares.first_sizes, (std::vector<std::int64_t>{1, 2, 4, 3}));
    EXPECT_EQ(out[1].shares.second_sizes, (std::vector<std::int64_t>{3, 3, 3, 3}));
}

TEST(CategorySweep, AFeatureOfOneCategoryHasNoSides) {
    Fixture f;
    f.categories.assign(6, 1);
    const std::vector<FeatureShares> out = sweep_shares(f.node, {}, {f.categorical}, 3, 1);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].present, (std::vector<std::int64_t>{1}));
    EXPECT_TRUE(out[0].shares.held.empty());
}

TEST(CategorySweep, BothSamplesMustBeGivenCodedAlike) {
    Fixture f;
    f.node.y.width = 3;
    EXPECT_THROW(sweep_shares(f.node, {f.continuous}, {}, -1, 1), std::invalid_argument);
    Fixture g;
    g.categorical.y_codes = nullptr;
    EXPECT_THROW(sweep_shares(g.node, {}, {g.categorical}, -1, 1), std::invalid_argument);
}
