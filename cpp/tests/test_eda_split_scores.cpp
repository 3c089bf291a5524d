#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <vector>

#include "vorq/eda_split_scores.hpp"
#include "vorq/hellinger.hpp"

using vorq::eda_split_scores::node_split_scores;
using vorq::eda_split_scores::SplitColumn;
using vorq::hellinger::hellinger_counts;

namespace {

// Six rows of two classes; the reference is all of them.
const std::vector<std::int64_t> kTarget = {0, 0, 1, 1, 1, 0};
const std::vector<std::int64_t> kReference = {3, 3};
const std::vector<std::int64_t> kAllRows = {0, 1, 2, 3, 4, 5};

double side(std::vector<std::int64_t> counts) { return hellinger_counts(kReference.data(), counts.data(), 2); }

}  // namespace

TEST(EdaSplitScores, CategoriesInOrderOfFirstAppearanceWithMissingOnTheUnequalSide) {
    // Codes 2, 2, 0, 0, missing, 2: category 2 first; the missing row is unequal to both.
    const std::vector<std::int64_t> codes = {2, 2, 0, 0, -1, 2};
    SplitColumn column;
    column.codes = codes.data();
    column.n_codes = 3;
    const auto result = node_split_scores(kTarget.data(), 6, 2, kReference.data(), kAllRows.data(), 6, {column}, 2);
    const double two = std::max(side({3, 0}), side({0, 3}));  // rows 0, 1, 5 against 2, 3, 4
    const double zero = std::max(side({0, 2}), side({3, 1}));  // rows 2, 3 against 0, 1, 4, 5
    ASSERT_TRUE(result[0].splittable);
    EXPECT_EQ(result[0].score, std::max(two, zero));
    EXPECT_EQ(result[0].best, two >= zero ? 2 : 0);
}

TEST(EdaSplitScores, SmallSidesScoreZeroAndEmptySidesAreNoSplit) {
    // A threshold below every value leaves the left side empty; one row on a side scores 0.
    const std::vector<double> values = {1.0, 2.0, 2.0, 2.0, 2.0, NAN};
    const std::vector<double> thresholds = {0.5, 1.0, 3.0};
    SplitColumn column;
    column.values = values.data();
    column.thresholds = thresholds.data();
    column.n_thresholds = 3;
    const auto result = node_split_scores(kTarget.data(), 6, 2, kReference.data(), kAllRows.data(), 6, {column}, 2);
    EXPECT_EQ(result[0].score, 0.0);
    EXPECT_EQ(result[0].best, 1);
    const auto none = node_split_scores(kTarget.data(), 6, 2, kReference.data(), kAllRows.data() + 1, 4, {column}, 2);
    EXPECT_EQ(none[0].score, -std::numeric_limits<double>::infinity());
    EXPECT_EQ(none[0].best, -1);
}

TEST(EdaSplitScores, OneDistinctValueIsNoSplitAndBadInputThrows) {
    const std::vector<std::int64_t> same = {1, 1, 1, 1, 1, 1};
    SplitColumn column;
    column.codes = same.data();
    column.n_codes = 2;
    EXPECT_FALSE(
        node_split_scores(kTarget.data(), 6, 2, kReference.data(), kAllRows.data(), 6, {column}, 2)[0].splittable);
    const std::vector<std::int64_t> outside = {0, 9};
    EXPECT_THROW(node_split_scores(kTarget.data(), 6, 2, kReference.data(), outside.data(), 2, {column}, 2),
                 std::invalid_argument);
    column.n_codes = 1;
    EXPECT_THROW(node_split_scores(kTarget.data(), 6, 2, kReference.data(), kAllRows.data(), 6, {column}, 2),
                 std::invalid_argument);
}

TEST(HellingerCountRows, EachRowIsTheDistanceOfItsCounts) {
    const std::vector<std::int64_t> parent = {5, 0, 3, 2};
    const std::vector<std::int64_t> rows = {2, 0, 1, 1, 0, 0, 3, 1, 1, 0, 1, 2};
    const auto distances = vorq::hellinger::hellinger_to_count_rows(parent.data(), rows.data(), 3, 4, 4);
    ASSERT_EQ(distances.size(), 3u);
    for (std::size_t r = 0; r < 3; ++r)
        EXPECT_EQ(distances[r], hellinger_counts(parent.data(), rows.data() + 4 * r, 4));
    EXPECT_THROW(vorq::hellinger::hellinger_to_count_rows(parent.data(), rows.data(), 3, 5, 4), std::invalid_argument);
    const std::vector<std::int64_t> empty = {0, 0, 0, 0};
    EXPECT_THROW(vorq::hellinger::hellinger_to_count_rows(empty.data(), rows.data(), 1, 4, 4), std::domain_error);
}
