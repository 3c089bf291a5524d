#include "vorq/category_shares.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <vector>

using vorq::category_shares::Sample;
using vorq::category_shares::side_shares;

namespace {

struct Rows {
    std::vector<std::int64_t> groups, codes, rows;
    Sample sample() const { return {groups.data(), codes.data(), rows.data(), rows.size()}; }
};

std::vector<double> side(const std::vector<double> &values, std::size_t s, std::size_t columns, std::int64_t held) {
    return std::vector<double>(values.begin() + static_cast<std::ptrdiff_t>(s * columns),
                               values.begin() + static_cast<std::ptrdiff_t>(s * columns + held));
}

}  // namespace

TEST(CategoryShares, EqualitySidesListCategoriesByFirstRowInTheFirstSampleThenInTheSecond) {
    // Two candidates (groups 0 and 1) and rows on neither (group 2); three categories.
    const Rows first{{0, 1, 0, 2}, {2, 0, 2, 1}, {3, 5, 7, 9}};
    const Rows second{{1, 0, 2}, {1, 0, 0}, {0, 4, 6}};
    const auto out = side_shares(first.sample(), second.sample(), 2, 3, false, 100);
    // Left of candidate 0: first sample {2, 2}, second {0}: category 2 first, then 0.
    ASSERT_EQ(out.held[0], 2);
    EXPECT_EQ(side(out.first, 0, out.columns, 2), (std::vector<double>{1.0, 0.0}));
    EXPECT_EQ(side(out.second, 0, out.columns, 2), (std::vector<double>{0.0, 1.0}));
    // Right of candidate 0: first rows 5 (code 0) and 9 (code 1); second adds nothing new.
    ASSERT_EQ(out.held[2], 2);
    EXPECT_EQ(side(out.first, 2, out.columns, 2), (std::vector<double>{0.5, 0.5}));
    EXPECT_EQ(side(out.second, 2, out.columns, 2), (std::vector<double>{0.5, 0.5}));
    EXPECT_EQ(out.first_sizes, (std::vector<std::int64_t>{2, 1, 2, 3}));
    EXPECT_EQ(out.second_sizes, (std::vector<std::int64_t>{1, 1, 2, 2}));
}

TEST(CategoryShares, ThresholdSidesHoldEveryGroupUpToTheirOwn) {
    const Rows first{{0, 1, 2}, {0, 1, 1}, {0, 1, 2}};
    const Rows second{{2, 0}, {2, 1}, {0, 1}};
    const auto out = side_shares(first.sample(), second.sample(), 2, 3, true, 10);
    // Left of candidate 1: groups 0 and 1 of the first sample, group 0 of the second.
    ASSERT_EQ(out.held[1], 2);
    EXPECT_EQ(side(out.first, 1, out.columns, 2), (std::vector<double>{0.5, 0.5}));
    EXPECT_EQ(side(out.second, 1, out.columns, 2), (std::vector<double>{0.0, 1.0}));
    // Right of candidate 1: the first sample's code 1 at row 2, then the second's code 2.
    ASSERT_EQ(out.held[3], 2);
    EXPECT_EQ(side(out.first, 3, out.columns, 2), (std::vector<double>{1.0, 0.0}));
    EXPECT_EQ(side(out.second, 3, out.columns, 2), (std::vector<double>{0.0, 1.0}));
}

TEST(CategoryShares, AnEmptySampleOnASideHasNaNShares) {
    const Rows first{{0}, {0}, {0}};
    const Rows second{{1}, {1}, {0}};
    const auto out = side_shares(first.sample(), second.sample(), 1, 2, false, 1);
    EXPECT_EQ(out.second_sizes[0], 0);
    EXPECT_TRUE(std::isnan(out.second[0]));
    EXPECT_EQ(out.first_sizes[1], 0);
}

TEST(CategoryShares, RefusesGroupsCodesAndRowsOutOfRange) {
    const Rows good{{0}, {0}, {0}};
    const Rows group{{2}, {0}, {0}};
    const Rows code{{0}, {3}, {0}};
    const Rows row{{0}, {0}, {5}};
    EXPECT_THROW(side_shares(group.sample(), good.sample(), 1, 3, false, 5), std::invalid_argument);
    EXPECT_THROW(side_shares(code.sample(), good.sample(), 1, 3, false, 5), std::invalid_argument);
    EXPECT_THROW(side_shares(row.sample(), good.sample(), 1, 3, false, 5), std::invalid_argument);
}

TEST(CategoryShares, EachNaNIsACategoryOfItsOwnAtItsPlaceThatNeitherSampleHolds) {
    // Code 2 is NaN: rows 1 and 3 of the first sample and row 0 of the second, all on the left.
    const Rows first{{0, 0, 0, 0}, {0, 2, 1, 2}, {0, 1, 2, 3}};
    const Rows second{{0, 0}, {2, 1}, {0, 1}};
    const auto out = side_shares(first.sample(), second.sample(), 1, 3, false, 10, 2);
    ASSERT_EQ(out.held[0], 5);
    // Places: code 0 (row 0), NaN (row 1), code 1 (row 2), NaN (row 3), NaN (row 10); the NaN not listed.
    ASSERT_EQ(out.listed[0], 2);
    EXPECT_EQ(out.columns, 2u);
    EXPECT_EQ(side(out.first, 0, out.columns, 2), (std::vector<double>{0.25, 0.25}));
    EXPECT_EQ(side(out.second, 0, out.columns, 2), (std::vector<double>{0.0, 0.5}));
    EXPECT_EQ(out.places[0], 0);
    EXPECT_EQ(out.places[1], 2);
    EXPECT_EQ(out.first_sizes[0], 4);
    EXPECT_EQ(out.second_sizes[0], 2);
    EXPECT_EQ(out.held[1], 0);
    EXPECT_EQ(out.listed[1], 0);
}

TEST(CategoryShares, ACategoryOnlyTheSecondSampleHoldsComesAfterEveryNaNOfTheFirst) {
    // Code 0 is NaN. Threshold sides: left of candidate 0 holds group 0, its right side group 1.
    const Rows first{{0, 0, 1, 1}, {0, 1, 0, 2}, {0, 1, 2, 3}};
    const Rows second{{0, 1, 0}, {0, 2, 2}, {0, 1, 2}};
    const auto out = side_shares(first.sample(), second.sample(), 1, 3, true, 10, 0);
    // Left: NaN (row 0), code 1 (row 1), NaN (row 10), code 2 (row 12 of the second sample).
    ASSERT_EQ(out.held[0], 4);
    ASSERT_EQ(out.listed[0], 2);
    EXPECT_EQ(out.places[0], 1);
    EXPECT_EQ(out.places[1], 3);
    // Right: NaN (row 2), code 2 (row 3), then the second sample's row 11 adds nothing new.
    ASSERT_EQ(out.held[1], 2);
    ASSERT_EQ(out.listed[1], 1);
    EXPECT_EQ(out.places[out.columns], 1);
}

TEST(CategoryShares, RowSumsAddEachRowsPartAsNumPyDoes) {
    // Ten values: eight accumulators, then the remainder, then 0.0 in front, as np.sum adds them.
    std::vector<double> values(20, 0.0);
    std::vector<std::int64_t> places(20, 0);
    for (std::size_t i = 0; i < 10; ++i) {
        values[i] = 1.0 / static_cast<double>(i + 3);
        places[i] = static_cast<std::int64_t>(i);
    }
    values[10] = 1e16;
    values[11] = 1.0;
    values[12] = -1e16;
    places[11] = 1;
    places[12] = 2;
    const std::vector<std::int64_t> listed{10, 3};
    const std::vector<std::int64_t> lengths{10, 3};
    const auto sums =
        vorq::category_shares::row_sums(values.data(), places.data(), 2, 10, listed.data(), lengths.data());
    double r[8];
    for (int j = 0; j < 8; ++j) r[j] = values[static_cast<std::size_t>(j)];
    double expected = ((r[0] + r[1]) + (r[2] + r[3])) + ((r[4] + r[5]) + (r[6] + r[7]));
    expected += values[8];
    expected += values[9];
    EXPECT_EQ(sums[0], 0.0 + expected);
    EXPECT_EQ(sums[1], ((0.0 + 1e16) + 1.0) + -1e16);
    const std::vector<std::int64_t> too_many{11, 0};
    EXPECT_THROW(vorq::category_shares::row_sums(values.data(), places.data(), 2, 10, too_many.data(), lengths.data()),
                 std::invalid_argument);
    const std::vector<std::int64_t> too_short{9, 3};
    EXPECT_THROW(vorq::category_shares::row_sums(values.data(), places.data(), 2, 10, listed.data(), too_short.data()),
                 std::invalid_argument);
}

TEST(CategoryShares, RowSumsOfScatteredValuesAreTheSumsOfTheRowsWrittenOut) {
    // Rows of 300 places, three values each at places that fall in different blocks of the pairwise sum.
    const std::size_t length = 300;
    const std::vector<std::int64_t> at{5, 140, 299};
    const std::vector<double> values{1e16, 1.0, -1e16};
    std::vector<double> written(length, 0.0);
    for (std::size_t k = 0; k < at.size(); ++k) written[static_cast<std::size_t>(at[k])] = values[k];
    const std::vector<std::int64_t> listed{3};
    const std::vector<std::int64_t> lengths{static_cast<std::int64_t>(length)};
    const auto sums = vorq::category_shares::row_sums(values.data(), at.data(), 1, 3, listed.data(), lengths.data());
    std::vector<std::int64_t> every(length);
    for (std::size_t i = 0; i < length; ++i) every[i] = static_cast<std::int64_t>(i);
    const auto dense =
        vorq::category_shares::row_sums(written.data(), every.data(), 1, length, lengths.data(), lengths.data());
    EXPECT_EQ(sums[0], dense[0]);
    const std::vector<std::int64_t> unordered{140, 5, 299};
    EXPECT_THROW(vorq::category_shares::row_sums(values.data(), unordered.data(), 1, 3, listed.data(), lengths.data()),
                 std::invalid_argument);
}
