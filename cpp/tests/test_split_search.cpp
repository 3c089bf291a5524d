#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "vorq/split_search.hpp"

using namespace vorq::split_search;

namespace {

const double kNan = std::numeric_limits<double>::quiet_NaN();

template <typename T>
std::vector<std::int64_t> order_of(const std::vector<T> &values) {
    std::vector<std::int64_t> out(values.size());
    sorted_order(values.data(), values.size(), out.data());
    return out;
}

}  // namespace

TEST(SplitSearch, OrderIsStableAscendingWithNanLast) {
    const std::vector<double> values{3.0, kNan, -1.5, 0.0, -0.0, 3.0, kNan, -1e300};
    EXPECT_EQ(order_of(values), (std::vector<std::int64_t>{7, 2, 3, 4, 0, 5, 1, 6}));  // 0.0 == -0.0
    const std::vector<std::int64_t> ints{5, std::numeric_limits<std::int64_t>::min(), -7, 1LL << 40, 5, 0};
    EXPECT_EQ(order_of(ints), (std::vector<std::int64_t>{1, 2, 5, 0, 4, 3}));
}

TEST(SplitSearch, OrderOfManyTies) {
    std::vector<double> values(100003);
    std::uint64_t state = 12345;
    for (auto &v : values) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        v = static_cast<double>(state >> 54) - 512.0;  // 1024 values, many ties
    }
    const auto order = order_of(values);
    for (std::size_t i = 1; i < order.size(); ++i) {
        const double before = values[static_cast<std::size_t>(order[i - 1])];
        const double after = values[static_cast<std::size_t>(order[i])];
        ASSERT_TRUE(before < after || (before == after && order[i - 1] < order[i]));
    }
}

TEST(SplitSearch, DistinctCollapsesTiesAndNans) {
    const std::vector<double> sorted{1.0, 1.0, 2.0, kNan, kNan};
    const auto distinct = distinct_sorted(sorted.data(), sorted.size());
    ASSERT_EQ(distinct.values.size(), 3u);
    EXPECT_EQ(distinct.values[1], 2.0);
    EXPECT_TRUE(std::isnan(distinct.values[2]));
    EXPECT_EQ(distinct.counts, (std::vector<std::int64_t>{2, 1, 2}));
    EXPECT_TRUE(distinct_sorted(sorted.data(), 0).values.empty());
}

TEST(SplitSearch, QuantileCandidatesAreDistinctAndAscending) {
    const std::vector<std::int64_t> sorted{1, 1, 1, 1, 2};
    const std::vector<double> levels{0.2, 0.4, 0.6, 0.8};
    EXPECT_EQ(quantile_candidates(sorted.data(), sorted.size(), levels.data(), levels.size()),
              (std::vector<double>{1.0, 1.2000000000000002}));
    EXPECT_TRUE(quantile_candidates(sorted.data(), sorted.size(), levels.data(), 0).empty());
    const std::vector<double> with_nan{1.0, 2.0, kNan};
    const auto nan_only = quantile_candidates(with_nan.data(), 3, levels.data(), levels.size());
    ASSERT_EQ(nan_only.size(), 1u);
    EXPECT_TRUE(std::isnan(nan_only[0]));
}

TEST(SplitSearch, MedianFallbackTellsWhenItIsTheMaximum) {
    const std::vector<double> top{1.0, 5.0, 5.0};
    const std::vector<double> middle{1.0, 2.0, 3.0};
    EXPECT_TRUE(median_fallback(top.data(), 3).equals_maximum);
    const auto m = median_fallback(middle.data(), 3);
    EXPECT_EQ(m.median, 2.0);
    EXPECT_FALSE(m.equals_maximum);
}

TEST(SplitSearch, SideCountsOfBothKinds) {
    const std::vector<double> sorted{1.0, 2.0, 2.0, 3.0, kNan};
    const std::vector<double> candidates{0.5, 2.0, 3.0, kNan};
    const auto continuous = side_counts(sorted.data(), sorted.size(), candidates.data(), candidates.size(), false);
    EXPECT_EQ(continuous.left, (std::vector<std::int64_t>{0, 3, 4, 0}));
    EXPECT_EQ(continuous.right, (std::vector<std::int64_t>{4, 1, 0, 0}));
    const auto categorical = side_counts(sorted.data(), sorted.size(), candidates.data(), candidates.size(), true);
    EXPECT_EQ(categorical.left, (std::vector<std::int64_t>{0, 2, 1, 0}));
    EXPECT_EQ(categorical.right, (std::vector<std::int64_t>{5, 3, 4, 5}));
}

TEST(SplitSearch, IntegersMeetDoublesAsDoubles) {
    // 2^53 + 1 turns into 2^53 as a double, so NumPy finds it equal to 2^53 as a float.
    const std::vector<std::int64_t> column{(1LL << 53) + 1, 1LL << 53};
    const std::vector<std::uint8_t> parent{1, 1};
    std::vector<std::uint8_t> out(2);
    EXPECT_EQ(child_mask(column.data(), parent.data(), 2, SplitOp::Equal, 9007199254740992.0, out.data()), 2);
    EXPECT_EQ(child_mask(column.data(), parent.data(), 2, SplitOp::Equal, std::int64_t{1LL << 53}, out.data()), 1);
    EXPECT_EQ(out, (std::vector<std::uint8_t>{0, 1}));
}

TEST(SplitSearch, ChildMasksOfTheFourComparisons) {
    // Twelve rows: one word of eight and a tail of four.
    const std::vector<double> column{1.0, 2.0, kNan, 4.0, 2.0, 2.0, 0.5, 9.0, 1.0, 2.0, kNan, 4.0};
    const std::vector<std::uint8_t> parent{1, 1, 1, 0, 1, 2, 1, 1, 1, 1, 1, 0};  // 2 counts as set
    std::vector<std::uint8_t> out(12);
    EXPECT_EQ(child_mask(column.data(), parent.data(), 12, SplitOp::Equal, 2.0, out.data()), 4);
    EXPECT_EQ(out, (std::vector<std::uint8_t>{0, 1, 0, 0, 1, 1, 0, 0, 0, 1, 0, 0}));
    EXPECT_EQ(child_mask(column.data(), parent.data(), 12, SplitOp::NotEqual, 2.0, out.data()), 6);
    EXPECT_EQ(out, (std::vector<std::uint8_t>{1, 0, 1, 0, 0, 0, 1, 1, 1, 0, 1, 0}));
    EXPECT_EQ(child_mask(column.data(), parent.data(), 12, SplitOp::LessEqual, 2.0, out.data()), 7);
    EXPECT_EQ(child_mask(column.data(), parent.data(), 12, SplitOp::Greater, 1.0, out.data()), 5);
    EXPECT_EQ(out, (std::vector<std::uint8_t>{0, 1, 0, 0, 1, 1, 0, 1, 0, 1, 0, 0}));
}

// Sixteen rows at a time go through lanes, the rest one by one: every length about the blocks, against
// the comparisons written out row by row. The integers differ from the value in one half of their
// bits only, which a lane comparison of halves alone would miss.
TEST(SplitSearch, ChildMasksOfBlocksAndTailsAreTheRowByRowMasks) {
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<double> doubles{2.0, -0.0, 0.0, kNan, inf, -inf, 2.0000000000000004, 1.0, -2.0, 2.0};
    const std::int64_t c = (std::int64_t{5} << 32) | 7;
    const std::vector<std::int64_t> ints{c, c + (std::int64_t{1} << 32), 7, c - 1, -c, c, 0};
    const auto expect_rows = [](const auto &column, auto value) {
        const std::size_t n = column.size();
        std::vector<std::uint8_t> parent(n), out(n);
        for (std::size_t i = 0; i < n; ++i)
            parent[i] = static_cast<std::uint8_t>(i % 7 == 3 ? 0 : i % 5 == 1 ? 255 : 1);
        for (SplitOp op : {SplitOp::Equal, SplitOp::NotEqual, SplitOp::LessEqual, SplitOp::Greater}) {
            std::int64_t expected = 0;
            std::vector<std::uint8_t> rows(n);
            for (std::size_t i = 0; i < n; ++i) {
                const auto v = column[i];
                const bool holds = op == SplitOp::Equal       ? v == value
                                   : op == SplitOp::NotEqual  ? v != value
                                   : op == SplitOp::LessEqual ? v <= value
                                                              : v > value;
                rows[i] = parent[i] != 0 && holds ? 1 : 0;
                expected += rows[i];
            }
            EXPECT_EQ(child_mask(column.data(), parent.data(), n, op, value, out.data()), expected) << n;
            EXPECT_EQ(out, rows) << n << " rows, comparison " << static_cast<int>(op);
        }
    };
    for (std::size_t n : {0, 1, 15, 16, 17, 31, 32, 33, 47, 64, 70}) {
        std::vector<double> column(n);
        std::vector<std::int64_t> int_column(n);
        for (std::size_t i = 0; i < n; ++i) {
            column[i] = doubles[(i * 7) % doubles.size()];
            int_column[i] = ints[(i * 3) % ints.size()];
        }
        expect_rows(column, 2.0);
        expect_rows(int_column, c);
    }
}

TEST(SplitSearch, SmallIntegerCodesAreCountedWithoutSorting) {
    const std::vector<double> codes{3.0, -0.0, kNan, 3.0, -2.0, kNan, 7.0};
    Distinct<double> found;
    ASSERT_TRUE(distinct_small_integers(codes.data(), codes.size(), 16, found));
    ASSERT_EQ(found.values.size(), 5u);
    EXPECT_EQ(found.values[0], -2.0);
    EXPECT_EQ(found.values[1], 0.0);
    EXPECT_FALSE(std::signbit(found.values[1]));
    EXPECT_EQ(found.values[3], 7.0);
    EXPECT_TRUE(std::isnan(found.values[4]));
    EXPECT_EQ(found.counts, (std::vector<std::int64_t>{1, 1, 2, 1, 2}));

    Distinct<double> untouched;
    const std::vector<double> fraction{1.0, 1.5};
    const std::vector<double> infinite{1.0, std::numeric_limits<double>::infinity()};
    EXPECT_FALSE(distinct_small_integers(fraction.data(), 2, 16, untouched));
    EXPECT_FALSE(distinct_small_integers(infinite.data(), 2, 16, untouched));
    EXPECT_FALSE(distinct_small_integers(codes.data(), codes.size(), 9, untouched));  // span 9 is too wide
    EXPECT_TRUE(untouched.values.empty());

    const std::vector<std::int64_t> extremes{std::numeric_limits<std::int64_t>::min(),
                                             std::numeric_limits<std::int64_t>::max()};
    Distinct<std::int64_t> wide;
    EXPECT_FALSE(distinct_small_integers(extremes.data(), 2, 1u << 16, wide));
    const std::vector<double> only_nan{kNan, kNan};
    ASSERT_TRUE(distinct_small_integers(only_nan.data(), 2, 16, found));
    EXPECT_EQ(found.counts, (std::vector<std::int64_t>{2}));
}
