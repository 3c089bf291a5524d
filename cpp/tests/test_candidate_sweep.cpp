#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <vector>

#include "vorq/candidate_sweep.hpp"

using namespace vorq::candidate_sweep;

namespace {

const double kNan = std::numeric_limits<double>::quiet_NaN();

// A node over every row of a table of n rows with the given codes, the quantile ladder 0.25, 0.5, 0.75;
// optionally over every row of a comparison table.
struct Fixture {
    std::vector<std::int64_t> rows;
    std::vector<std::int64_t> codes;
    std::vector<std::int64_t> y_rows;
    std::vector<std::int64_t> y_codes;
    std::vector<double> levels{0.25, 0.5, 0.75};
    Node node;

    explicit Fixture(std::vector<std::int64_t> row_codes, std::size_t width) : codes(std::move(row_codes)) {
        for (std::size_t i = 0; i < codes.size(); ++i) rows.push_back(static_cast<std::int64_t>(i));
        node.x_rows = rows.data();
        node.x_n = rows.size();
        node.x_table = rows.size();
        node.x = {codes.data(), width};
        node.levels = levels.data();
        node.k = levels.size();
    }

    // Comparison rows: every row of a y table with the given codes.
    void compare_with(std::vector<std::int64_t> row_codes, std::size_t width) {
        y_codes = std::move(row_codes);
        y_rows.clear();
        for (std::size_t i = 0; i < y_codes.size(); ++i) y_rows.push_back(static_cast<std::int64_t>(i));
        node.y_rows = y_rows.data();
        node.y_n = y_rows.size();
        node.y_table = y_rows.size();
        node.y = {y_codes.data(), width};
    }
};

}  // namespace

TEST(CandidateSweep, ContinuousCountsCodesLeftOfEveryQuantileThreshold) {
    Fixture f({0, 1, 0, 1, 1, 0, 0, 1}, 2);
    const std::vector<double> values{5.0, 1.0, 3.0, 7.0, 2.0, 8.0, 4.0, 6.0};
    const std::vector<std::int64_t> order{1, 4, 2, 6, 0, 7, 3, 5};  // ascending values
    ContinuousInput input;
    input.x_double = values.data();
    input.x_order = order.data();
    const Result result = sweep_continuous(f.node, input);
    ASSERT_TRUE(result.splittable);
    EXPECT_EQ(result.thresholds, (std::vector<double>{2.75, 4.5, 6.25}));
    // Left of 2.75: values 1, 2 (codes 1, 1); of 4.5: + 3, 4 (0, 0); of 6.25: + 5, 6 (0, 1).
    EXPECT_EQ(result.x_left, (std::vector<std::int64_t>{0, 2, 2, 2, 3, 3}));
}

TEST(CandidateSweep, ContinuousWithNanIsSplitAtThresholdsOfThePresentValues) {
    Fixture f({0, 0, 0}, 1);
    const std::vector<double> with_nan{1.0, 2.0, kNan};
    const std::vector<std::int64_t> order{0, 1, 2};
    ContinuousInput input;
    input.x_double = with_nan.data();
    input.x_order = order.data();
    Result result = sweep_continuous(f.node, input);
    ASSERT_TRUE(result.splittable);
    EXPECT_EQ(result.thresholds, (std::vector<double>{1.25, 1.5, 1.75}));
    EXPECT_EQ(result.x_left, (std::vector<std::int64_t>{1, 1, 1}));  // the NaN row is left of none
    // One present value beside missing ones is split at it; only missing values are not split.
    const std::vector<double> one_value{4.0, kNan, kNan};
    input.x_double = one_value.data();
    result = sweep_continuous(f.node, input);
    ASSERT_TRUE(result.splittable);
    EXPECT_EQ(result.thresholds, (std::vector<double>{4.0}));
    EXPECT_EQ(result.x_left, (std::vector<std::int64_t>{1}));
    const std::vector<double> all_nan{kNan, kNan, kNan};
    input.x_double = all_nan.data();
    EXPECT_FALSE(sweep_continuous(f.node, input).splittable);
}

TEST(CandidateSweep, ContinuousWithOneValueIsNotSplittable) {
    Fixture f({0, 0, 0}, 1);
    const std::vector<std::int64_t> order{0, 1, 2};
    const std::vector<std::int64_t> constant{4, 4, 4};
    ContinuousInput input;
    input.x_int = constant.data();
    input.x_order = order.data();
    EXPECT_FALSE(sweep_continuous(f.node, input).splittable);
}

TEST(CandidateSweep, ComparisonRowsWithNanCountOnNoLeftSide) {
    Fixture f({0, 0, 1, 1}, 2);
    const std::vector<double> x_values{1.0, 2.0, 3.0, 4.0};
    const std::vector<std::int64_t> x_order{0, 1, 2, 3};
    const std::vector<double> y_values{kNan, 1.5, 3.5};
    const std::vector<std::int64_t> y_rows{0, 1, 2};
    const std::vector<std::int64_t> y_codes{2, 0, 1};
    f.node.y_rows = y_rows.data();
    f.node.y_n = 3;
    f.node.y_table = 3;
    f.node.y = {y_codes.data(), 3};
    ContinuousInput input;
    input.x_double = x_values.data();
    input.x_order = x_order.data();
    input.y_double = y_values.data();
    const Result result = sweep_continuous(f.node, input);
    EXPECT_EQ(result.thresholds, (std::vector<double>{1.75, 2.5, 3.25}));
    EXPECT_EQ(result.y_left, (std::vector<std::int64_t>{1, 0, 0, 1, 0, 0, 1, 0, 0}));
}

TEST(CandidateSweep, CategoricalCountsPerPresentCategory) {
    Fixture f({0, 1, 1, 0, 1}, 2);
    const std::vector<std::int64_t> categories{3, 0, 3, 3, 0};
    CategoricalInput input;
    input.x_codes = categories.data();
    input.categories = 5;
    const Result result = sweep_categorical(f.node, input);
    EXPECT_EQ(result.present, (std::vector<std::int64_t>{0, 3}));
    EXPECT_EQ(result.x_left, (std::vector<std::int64_t>{0, 2, 2, 1}));
}

TEST(CandidateSweep, ResultsDoNotDependOnThreads) {
    std::vector<std::int64_t> codes;
    std::vector<double> values;
    for (int i = 0; i < 1000; ++i) {
        codes.push_back(i % 3);
        values.push_back(std::sin(i * 0.37));
    }
    Fixture f(codes, 3);
    std::vector<std::int64_t> order(f.rows);
    std::sort(order.begin(), order.end(), [&](std::int64_t a, std::int64_t b) { return values[a] < values[b]; });
    ContinuousInput input;
    input.x_double = values.data();
    input.x_order = order.data();
    const std::vector<ContinuousInput> features(9, input);
    std::vector<Result> one, many, unused;
    sweep_all(f.node, features, {}, 1, one, unused);
    sweep_all(f.node, features, {}, 4, many, unused);
    ASSERT_EQ(one.size(), many.size());
    for (std::size_t i = 0; i < one.size(); ++i) {
        EXPECT_EQ(one[i].thresholds, many[i].thresholds);
        EXPECT_EQ(one[i].x_left, many[i].x_left);
    }
}

TEST(CandidateSweep, MeanAddsNumpysBuffersInTurn) {
    const std::vector<std::int64_t> values{1, 2, 3, 4};
    const std::vector<std::int64_t> rows{0, 1, 2, 3};
    EXPECT_EQ(numpy_mean(values.data(), rows.data(), 4), 2.5);
    const std::vector<double> halves{-0.0, -0.0};
    EXPECT_FALSE(std::signbit(numpy_mean(halves.data(), rows.data(), 2)));
}

TEST(CandidateSweep, PartitionSplitsStablyCarriesCodesAndChecksItsRoom) {
    const std::vector<std::int64_t> order{4, 0, 3, 1, 2};
    const std::vector<std::uint16_t> codes{40, 0, 30, 10, 20};
    const std::vector<std::uint8_t> sides{1, 2, 0, 1, 2};  // row 2 on neither side
    std::vector<std::int64_t> left(3), right(3);
    std::vector<std::uint16_t> left_codes(3), right_codes(3);
    Partition partition{{order.data()}, {order.size()},      {codes.data()},      {left.data()},
                        {right.data()}, {left_codes.data()}, {right_codes.data()}};
    partition_orders(partition, 5, sides.data(), 2, 2, 1);
    EXPECT_EQ(std::vector<std::int64_t>(left.begin(), left.begin() + 2), (std::vector<std::int64_t>{0, 3}));
    EXPECT_EQ(std::vector<std::int64_t>(right.begin(), right.begin() + 2), (std::vector<std::int64_t>{4, 1}));
    EXPECT_EQ(std::vector<std::uint16_t>(left_codes.begin(), left_codes.begin() + 2),
              (std::vector<std::uint16_t>{0, 30}));
    EXPECT_EQ(std::vector<std::uint16_t>(right_codes.begin(), right_codes.begin() + 2),
              (std::vector<std::uint16_t>{40, 10}));
    EXPECT_THROW(partition_orders(partition, 5, sides.data(), 1, 2, 1), std::length_error);
    EXPECT_THROW(partition_orders(partition, 4, sides.data(), 2, 2, 1), std::invalid_argument);
}

TEST(CandidateSweep, IntegersCompareWithThresholdsExactly) {
    const std::int64_t wide = std::int64_t{1} << 60;
    const double two_to_63 = 9223372036854775808.0;
    EXPECT_TRUE(at_most(wide, static_cast<double>(wide)));
    EXPECT_FALSE(at_most(wide + 1, static_cast<double>(wide)));  // its double is 2**60
    EXPECT_TRUE(at_most(-wide - 1, static_cast<double>(-wide)));
    EXPECT_FALSE(at_most(-wide + 1, static_cast<double>(-wide)));
    EXPECT_TRUE(at_most(std::numeric_limits<std::int64_t>::max(), two_to_63));
    EXPECT_FALSE(at_most(std::numeric_limits<std::int64_t>::min(), -two_to_63 * 2.0));
    EXPECT_TRUE(at_most(std::numeric_limits<std::int64_t>::min(), -two_to_63));
    EXPECT_TRUE(at_most(std::int64_t{2}, 2.5));
    EXPECT_FALSE(at_most(std::int64_t{-2}, -2.5));
}

TEST(CandidateSweep, WideIdsFallOnTheSideTheirExactValueNames) {
    // x: 0, 2**60, 2**60 + 1, 2**60 + 1; the doubles of the last three are all 2**60.
    const std::int64_t wide = std::int64_t{1} << 60;
    Fixture f({0, 1, 1, 0}, 2);
    f.levels = {0.5};
    f.node.levels = f.levels.data();
    f.node.k = 1;
    const std::vector<std::int64_t> x_values{0, wide, wide + 1, wide + 1};
    const std::vector<std::int64_t> x_order{0, 1, 2, 3};
    const std::vector<std::int64_t> y_ints{wide + 1, wide, 0};
    const std::vector<double> y_doubles{static_cast<double>(wide + 1), static_cast<double>(wide), 0.0};
    f.compare_with({0, 1, 1}, 2);
    ContinuousInput input;
    input.x_int = x_values.data();
    input.x_order = x_order.data();
    input.y_int = y_ints.data();
    const Result result = sweep_continuous(f.node, input);
    ASSERT_EQ(result.thresholds, (std::vector<double>{static_cast<double>(wide)}));
    EXPECT_EQ(result.x_left, (std::vector<std::int64_t>{1, 1}));  // 0 and 2**60, not 2**60 + 1
    EXPECT_EQ(result.y_left, (std::vector<std::int64_t>{0, 2}));  // 2**60 and 0
    // Float comparison rows compare as doubles: 2**60 + 1 was 2**60 before it reached the table.
    input.y_int = nullptr;
    input.y_double = y_doubles.data();
    EXPECT_EQ(sweep_continuous(f.node, input).y_left, (std::vector<std::int64_t>{1, 2}));
    // Integer comparison rows of a float feature compare as NumPy compares them, as doubles.
    const std::vector<double> x_doubles{0.0, static_cast<double>(wide), static_cast<double>(wide),
                                        static_cast<double>(wide)};
    input.x_int = nullptr;
    input.x_double = x_doubles.data();
    input.y_double = nullptr;
    input.y_int = y_ints.data();
    EXPECT_EQ(sweep_continuous(f.node, input).y_left, (std::vector<std::int64_t>{1, 2}));
}

// The comparison rows of an integer feature are bucketed by the thresholds' integer floors, exactly;
// beside a float feature, integers compare as doubles and NaN takes the missing bucket.
TEST(CandidateSweep, ComparisonBucketsOfIntegersAreExact) {
    const std::int64_t big = std::int64_t{1} << 60;
    Fixture f({0, 0, 0, 0}, 1);
    const std::vector<std::int64_t> x_ints{0, 1, 2, 3};
    const std::vector<std::int64_t> y_ints{big, big + 1, 5, -7};
    f.compare_with({0, 0, 0, 0}, 1);
    ContinuousInput input;
    input.x_int = x_ints.data();
    input.y_int = y_ints.data();
    const std::vector<double> thresholds{-0.5, 5.0, static_cast<double>(big)};
    std::vector<std::int64_t> out(4);
    y_buckets(f.node, input, thresholds, out.data());
    EXPECT_EQ(out, (std::vector<std::int64_t>{2, 3, 1, 0}));
    const std::vector<double> x_doubles{0.0, 1.0, 2.0, 3.0};
    const std::vector<double> y_doubles{big, kNan, 5.0, -7.0};
    input.x_int = nullptr;
    input.x_double = x_doubles.data();
    y_buckets(f.node, input, thresholds, out.data());  // big + 1 as a double is big
    EXPECT_EQ(out, (std::vector<std::int64_t>{2, 2, 1, 0}));
    input.y_int = nullptr;
    input.y_double = y_doubles.data();
    y_buckets(f.node, input, thresholds, out.data());
    EXPECT_EQ(out, (std::vector<std::int64_t>{2, 4, 1, 0}));
}
