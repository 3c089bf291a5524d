/*
 * Tests the drift scores from the bottom up: the distance between two share vectors, the scores of
 * counted sides, then the scores of whole nodes. Later tests take their expected values from the
 * functions tested before them: column scores read through row numbers must match
 * node_split_scores on values gathered by hand, and ranks or sample cells must match the plain
 * values or class codes. Most nodes come from make_node, whose rows follow fixed remainders, so
 * each run sees the same data. The input structs hold raw pointers into the tests' vectors, so
 * those vectors must outlive the calls, and a later write to one is seen by the next call.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <vector>

#include "vorq/class_drift_scores.hpp"

using vorq::ColumnStatus;
using vorq::class_drift_scores::CategoryColumn;
using vorq::class_drift_scores::class_distance;
using vorq::class_drift_scores::Measure;
using vorq::class_drift_scores::node_column_scores;
using vorq::class_drift_scores::node_split_scores;
using vorq::class_drift_scores::NodeRows;
using vorq::class_drift_scores::side_scores;
using vorq::class_drift_scores::SplitFeature;
using vorq::class_drift_scores::ThresholdColumn;

// The expected values are compared with EXPECT_EQ, not within a tolerance, so reordering a sum or
// rewriting a logarithm in a way that moves the result is enough to fail this test.
TEST(ClassDistance, GivesSciPysValues) {
    // Values of scipy.stats.entropy, scipy.spatial.distance.jensenshannon and
    // scipy.stats.wasserstein_distance for the same vectors.
    const std::vector<double> even = {0.5, 0.5}, skewed = {0.9, 0.1}, certain = {1.0, 0.0};
    // The divergence is not symmetric and the first argument is the weighting side: 0.5
    // ln(0.5/0.9) + 0.5 ln(0.5/0.1) = 0.5108. Swapping the arguments would give about 0.368.
    EXPECT_EQ(class_distance(even.data(), skewed.data(), 2, Measure::kl_divergence), 0.5108256237659907);
    // This is the square root of the divergence, in natural logarithms. The mean of the two
    // vectors is {0.7, 0.3}, the divergence from it about 0.10175, and its root 0.31898.
    EXPECT_EQ(class_distance(even.data(), skewed.data(), 2, Measure::jensen_shannon_distance), 0.31898154347735663);
    // The second vector has no share where the first has 0.5, so the term 0.5 ln(0.5/0) is
    // infinite. Infinity is a valid result here, not an error.
    EXPECT_EQ(class_distance(even.data(), certain.data(), 2, Measure::kl_divergence),
              std::numeric_limits<double>::infinity());
    // Equal up to the last bit: the divergence is a rounding error below zero, the distance 0, not NaN.
    const std::vector<double> near1 = {0.12121212121212122, 0.8787878787878789},
                              near2 = {0.12121212121212122, 0.8787878787878788};
    EXPECT_EQ(class_distance(near1.data(), near2.data(), 2, Measure::jensen_shannon_distance), 0.0);
    const std::vector<double> quarter = {0.25, 0.75};
    // With the shares as values, sorted and paired, 0.25 meets 0.5 and 0.75 meets 0.5. The mean
    // gap is (0.25 + 0.25) / 2 = 0.25.
    EXPECT_EQ(class_distance(quarter.data(), even.data(), 2, Measure::earth_mover_distance), 0.25);
    // The earth mover's distance reads the shares as values: the same values in another order are no distance.
    const std::vector<double> low = {0.2, 0.8}, high = {0.8, 0.2};
    EXPECT_EQ(class_distance(low.data(), high.data(), 2, Measure::earth_mover_distance), 0.0);
}

// The count tables are flat, ordered by side, then target class, then feature class, so a cell
// lies at (side * 2 + target) * 3 + feature. One feature class of side 0 is therefore read down a
// column: class 0 is cells 0 and 3.
TEST(ClassDriftSideScores, LargestMeasurableClassAndUnmeasuredSides) {
    // Two sides of 2 target x 3 feature classes. Side 0: class 0 drifts, class 1 is the same in both
    // samples, class 2 has no comparison rows (passed over). Side 1 has no comparison rows at all.
    const std::vector<std::int64_t> base = {1, 2, 3, /* target 1 */ 1, 2, 0, /* side 1 */ 1, 1, 1, 1, 1, 1};
    // On side 0, class 0 has target counts 9 and 1 against 1 and 1 in the base, so shares {0.9,
    // 0.1} against {0.5, 0.5}. Class 1 has 2 and 2 in both samples, a distance of 0. Class 2 has
    // three base rows and nothing to compare them with.
    const std::vector<std::int64_t> comparison = {9, 2, 0, 1, 2, 0, 0, 0, 0, 0, 0, 0};
    // Row totals for each side: 1 + 2 + 3 + 1 + 2 + 0 = 9 base rows and 9 + 2 + 0 + 1 + 2 + 0 = 14
    // comparison rows on side 0. The comparison total of 0 is what leaves side 1 unmeasured.
    const std::vector<std::int64_t> base_counted = {9, 6}, comparison_counted = {14, 0};
    std::vector<double> scores(2);
    std::vector<std::uint8_t> measured(2);
    side_scores({base.data(), base_counted.data()}, {comparison.data(), comparison_counted.data()}, 2, 2, 3,
                Measure::kl_divergence, scores.data(), measured.data());
    EXPECT_EQ(measured, (std::vector<std::uint8_t>{1, 0}));
    const std::vector<double> even = {0.5, 0.5}, drifted = {0.9, 0.1};
    // The maximum over the classes is class 0's distance. Taking the expected value from
    // class_distance with the same shares allows an exact comparison.
    EXPECT_EQ(scores[0], class_distance(even.data(), drifted.data(), 2, Measure::kl_divergence));
}

// Being measured depends on both samples having rows on the side, not on their sharing a feature
// class. Here the totals are 2 and 3, so the side counts as measured although neither class can be
// compared, and its score is 0.
TEST(ClassDriftSideScores, NoMeasurableClassScoresZero) {
    // Base rows only in class 0, comparison rows only in class 1.
    const std::vector<std::int64_t> base = {2, 0}, comparison = {0, 3};
    const std::vector<std::int64_t> base_counted = {2}, comparison_counted = {3};
    // Both outputs start at values the test does not expect, so it passes only if side_scores
    // writes them.
    double score = -1.0;
    std::uint8_t measured = 0;
    side_scores({base.data(), base_counted.data()}, {comparison.data(), comparison_counted.data()}, 1, 1, 2,
                Measure::jensen_shannon_distance, &score, &measured);
    EXPECT_EQ(measured, 1);
    EXPECT_EQ(score, 0.0);
}

namespace {

// Owns the arrays the input structs point into. Entry i of each base or comparison vector belongs
// to row i of that sample's node; thresholds has its own length.
struct Node {
    std::vector<std::int64_t> base_target, base_feature, comparison_target, comparison_feature;
    std::vector<double> base_values, comparison_values, thresholds;
    std::vector<std::int64_t> base_positions, comparison_positions;
};

// Builds a node with the same number of rows in both samples. The columns use different remainders
// so that classes, values and positions mix. Row 0 shows the special cases together: target 1, a
// missing feature class (-1), a NaN value and position -1.
Node make_node(std::size_t rows) {
    Node node;
    for (std::size_t i = 0; i < rows; ++i) {
        // With 200 rows, 67 base rows have target 1, while i % 5 < 2 gives 80 comparison rows, so
        // the target shares of the two samples differ.
        node.base_target.push_back(static_cast<std::int64_t>(i % 3 == 0));
        // A feature class of -1 marks a row without one. Such a row still counts among the rows of
        // its side, as the base_left_rows checks on these nodes show.
        node.base_feature.push_back(i % 7 == 0 ? -1 : static_cast<std::int64_t>(i % 4));
        node.comparison_target.push_back(static_cast<std::int64_t>(i % 5 < 2));
        node.comparison_feature.push_back(static_cast<std::int64_t>((i / 3) % 4));
        // NaN falls on rows 0, 11, ..., 198, which is 19 of 200. The remaining values lie in [0,
        // 5), as do all comparison values.
        node.base_values.push_back(i % 11 == 0 ? NAN : std::fmod(i * 0.37, 5.0));
        node.comparison_values.push_back(std::fmod(i * 0.53, 5.0));
        // Yields -1, 0, 1, 2 in turn, so each holds 50 of 200 base rows. Position -1 belongs to no
        // candidate, so those rows are on no left side.
        node.base_positions.push_back(static_cast<std::int64_t>(i % 4) - 1);
        node.comparison_positions.push_back(static_cast<std::int64_t>(i % 3));
    }
    // Ascending cut points. The last, 6.0, is above every value make_node produces, which gives
    // one candidate whose left side takes every row that has a value.
    node.thresholds = {0.5, 1.0, 2.5, 4.0, 6.0};
    return node;
}

}  // namespace

// Runs the same features with one thread and with four. Each result must stay at its feature's
// index whatever thread computed it.
TEST(ClassDriftNodeScores, RightSidesAreTheRestOfTheNodeAndThreadsChangeNothing) {
    Node node = make_node(200);
    const NodeRows rows{node.base_target.data(),       node.base_feature.data(),       200,
                        node.comparison_target.data(), node.comparison_feature.data(), 200};
    // Threshold and category features alternate, three of each, so the threads have several
    // features to share and index 0 is a threshold feature, index 1 a category feature.
    std::vector<SplitFeature> features;
    for (int copy = 0; copy < 3; ++copy) {
        // A threshold feature fills the value and threshold pointers and leaves the position
        // pointers null; a category feature does the reverse. The last field is the number of
        // candidates, five thresholds here and three positions below.
        features.push_back({false, node.base_values.data(), node.comparison_values.data(), node.thresholds.data(),
                            nullptr, nullptr, node.thresholds.size()});
        features.push_back(
            {true, nullptr, nullptr, nullptr, node.base_positions.data(), node.comparison_positions.data(), 3});
    }
    const auto one = node_split_scores(rows, features, 2, 4, Measure::earth_mover_distance, 1);
    const auto many = node_split_scores(rows, features, 2, 4, Measure::earth_mover_distance, 4);
    ASSERT_EQ(one.size(), features.size());
    for (std::size_t f = 0; f < features.size(); ++f) {
        EXPECT_EQ(one[f].measured, many[f].measured);
        EXPECT_EQ(one[f].base_left_rows, many[f].base_left_rows);
        // Compared as bytes because NaN is unequal to itself under EXPECT_EQ, and because 0.0 and
        // -0.0 would pass as equal.
        for (std::size_t s = 0; s < one[f].scores.size(); ++s) {
            // Bit for bit, NaN included.
            EXPECT_EQ(std::memcmp(&one[f].scores[s], &many[f].scores[s], sizeof(double)), 0);
        }
    }
    // The last threshold lies above every value: its left side is the whole node (NaN rows aside),
    // its right side the NaN rows alone, which all sit in class -1 or are counted.
    const auto &continuous = one[0];
    const std::size_t last = node.thresholds.size() - 1;
    // 200 rows less the 19 NaN rows gives 181. Rows whose feature class is -1 are included in that
    // number.
    EXPECT_EQ(continuous.base_left_rows[last], 200 - 19);
    // The last categorical candidate (position 2) is held by no base row: its left side is unmeasured,
    // its right side the whole node.
    const auto &categorical = one[1];
    // base_left_rows holds one entry for each candidate. Positions 0 and 2 each occur in 50 of the
    // 200 base rows.
    EXPECT_EQ(categorical.base_left_rows[2], 50);
    EXPECT_EQ(categorical.base_left_rows[0], 50);
    // The same positions with four candidates instead of three. The largest position in the data
    // is 2, so the added candidate 3 has an empty left side.
    const auto whole = node_split_scores(
        rows, {{true, nullptr, nullptr, nullptr, node.base_positions.data(), node.comparison_positions.data(), 4}}, 2,
        4, Measure::earth_mover_distance, 1);
    // Position 3 is held by no row: the right side of its candidate is the whole node in both samples.
    EXPECT_EQ(whole[0].measured[3], 0);
    EXPECT_EQ(whole[0].base_left_rows[3], 0);
}

TEST(ClassDriftColumnScores, ScoresTheNodesQuantilesAsTheGatheredValuesWouldBe) {
    // The node is every other row of 400: its values are read at the row numbers.
    const Node node = make_node(200);
    // Rows outside the node hold 99.0 and -99.0, far from the node's values. If one were read by
    // mistake, the quantiles or the side counts would move and the comparison below would fail.
    std::vector<double> base_column(400, 99.0), comparison_column(400, -99.0), constant(400, 2.0), with_nan(400, 1.0);
    std::vector<std::int64_t> numbers;
    for (std::size_t i = 0; i < 200; ++i) {
        numbers.push_back(static_cast<std::int64_t>(2 * i + 1));
        // A -0.0 among the values is read as 0.0.
        base_column[2 * i + 1] = i == 3 ? -0.0 : std::isnan(node.base_values[i]) ? 1.5 : node.base_values[i];
        comparison_column[2 * i + 1] = node.comparison_values[i];
    }
    // The row number is used as the index, so the NaN lands at row 15, inside the node. Every
    // other value is 1.0, yet the expected status is Fallback and not Skip: the NaN decides before
    // constancy does.
    with_nan[numbers[7]] = NAN;
    const NodeRows rows{node.base_target.data(),       node.base_feature.data(),       200,
                        node.comparison_target.data(), node.comparison_feature.data(), 200};
    const std::vector<ThresholdColumn> columns = {{base_column.data(), comparison_column.data()},
                                                  {constant.data(), comparison_column.data()},
                                                  {with_nan.data(), comparison_column.data()}};
    const std::vector<double> levels = {0.25, 0.5, 0.75, 0.9};
    // The braces hold the row numbers of the base and of the comparison sample, which are the same
    // here. The empty braces after the levels mean no category columns.
    const auto found = node_column_scores(rows, {numbers.data(), numbers.data()}, columns, levels.data(), levels.size(),
                                          {}, 2, 4, Measure::kl_divergence, 1)
                           .thresholds;
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0].status, ColumnStatus::Scored);
    EXPECT_EQ(found[1].status, ColumnStatus::Skip);
    EXPECT_EQ(found[2].status, ColumnStatus::Fallback);

    // The same as node_split_scores of the gathered values at the same thresholds.
    std::vector<double> base_values, comparison_values;
    for (const std::int64_t r : numbers) {
        // Adding 0.0 turns -0.0 into 0.0 and leaves other values alone, which matches how the
        // column reader treats them.
        base_values.push_back(base_column[static_cast<std::size_t>(r)] + 0.0);
        comparison_values.push_back(comparison_column[static_cast<std::size_t>(r)]);
    }
    const auto &thresholds = found[0].thresholds;
    ASSERT_FALSE(thresholds.empty());
    EXPECT_TRUE(std::is_sorted(thresholds.begin(), thresholds.end()));
    const auto gathered = node_split_scores(
        rows,
        {{false, base_values.data(), comparison_values.data(), thresholds.data(), nullptr, nullptr, thresholds.size()}},
        2, 4, Measure::kl_divergence, 1);
    EXPECT_EQ(found[0].scores.base_left_rows, gathered[0].base_left_rows);
    EXPECT_EQ(found[0].scores.measured, gathered[0].measured);
    ASSERT_EQ(found[0].scores.scores.size(), gathered[0].scores.size());
    for (std::size_t s = 0; s < gathered[0].scores.size(); ++s) {
        EXPECT_EQ(std::memcmp(&found[0].scores.scores[s], &gathered[0].scores[s], sizeof(double)), 0);
    }

    // Without a level the one candidate is the median; a median equal to the largest value is left to
    // the caller, whose fallback candidate applies then.
    std::vector<double> mostly_top(400, 5.0);
    // One 1.0 among 199 values of 5.0 puts the median at 5.0, the largest value. A cut there would
    // leave no base row on the right, hence Fallback.
    mostly_top[numbers[0]] = 1.0;
    const std::vector<ThresholdColumn> unlevelled_columns = {{base_column.data(), comparison_column.data()},
                                                             {mostly_top.data(), comparison_column.data()}};
    // The level count is 0 although the pointer is still passed; the count alone selects the
    // median.
    const auto unlevelled = node_column_scores(rows, {numbers.data(), numbers.data()}, unlevelled_columns,
                                               levels.data(), 0, {}, 2, 4, Measure::kl_divergence, 1)
                                .thresholds;
    EXPECT_EQ(unlevelled[0].status, ColumnStatus::Scored);
    ASSERT_EQ(unlevelled[0].thresholds.size(), 1u);
    std::vector<double> sorted = base_values;
    std::sort(sorted.begin(), sorted.end());
    // For 200 values the median is the mean of the two middle ones, at indexes 99 and 100 after
    // sorting.
    EXPECT_EQ(unlevelled[0].thresholds[0], (sorted[99] + sorted[100]) / 2.0);
    EXPECT_EQ(unlevelled[1].status, ColumnStatus::Fallback);
}

namespace {

// Each value's rank among the distinct values of both columns (-1 for NaN), and those values.
void rank_columns(const std::vector<double> &base, const std::vector<double> &comparison,
                  std::vector<std::int64_t> &base_ranks, std::vector<std::int64_t> &comparison_ranks,
                  std::vector<double> &distinct) {
    // The outputs are appended to, so they must arrive empty. The distinct values of both columns
    // have to be complete and sorted before any rank is taken, since a rank is an index into them.
    // Base {2, -0.0} and comparison {0.5, NaN} give distinct {0, 0.5, 2}, base ranks {2, 0} and
    // comparison ranks {1, -1}.
    for (const auto *column : {&base, &comparison}) {
        for (const double v : *column) {
            if (!std::isnan(v)) distinct.push_back(v + 0.0);
        }
    }
    std::sort(distinct.begin(), distinct.end());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    const auto rank = [&](double v) {
        return std::isnan(v) ? std::int64_t{-1}
                             : static_cast<std::int64_t>(std::lower_bound(distinct.begin(), distinct.end(), v + 0.0) -
                                                         distinct.begin());
    };
    for (const double v : base) base_ranks.push_back(rank(v));
    for (const double v : comparison) comparison_ranks.push_back(rank(v));
}

}  // namespace

TEST(ClassDriftColumnScores, RanksGiveTheThresholdsAndScoresOfTheValues) {
    // Few distinct values over many rows, -0.0 beside 0.0, an infinite value, and a NaN among the
    // comparison rows (on no side); then a NaN among the base rows, left to the caller.
    const Node node = make_node(200);
    std::vector<double> base_column, comparison_column;
    std::vector<std::int64_t> numbers;
    for (std::size_t i = 0; i < 300; ++i) {
        // Whole numbers here and halves in the comparison column mean that the two samples
        // interleave in the shared ranking, so a base rank is not simply its place among the base
        // values.
        base_column.push_back(i == 5 ? -0.0 : i == 8 ? INFINITY : std::floor(std::fmod(i * 0.37, 5.0)));
        comparison_column.push_back(i == 4 ? NAN : std::floor(std::fmod(i * 0.53, 5.0)) + 0.5);
        // The row numbers run 0, 101, 2, 103, ..., 198, 299: distinct, but not ascending. The
        // ranks are made for all 300 rows, and the node reads 200 of them.
        if (i < 200) numbers.push_back(static_cast<std::int64_t>(i + 100 * (i % 2)));
    }
    std::vector<double> with_nan = base_column;
    with_nan[static_cast<std::size_t>(numbers[9])] = NAN;
    const NodeRows rows{node.base_target.data(),       node.base_feature.data(),       200,
                        node.comparison_target.data(), node.comparison_feature.data(), 200};
    const std::vector<double> levels = {0.1, 0.25, 0.5, 0.75, 0.9};
    // Four combinations: base with and without a NaN, levels given or just the median. The ranked
    // and plain columns must agree in each, including on the status where the column is left to
    // the caller.
    for (const auto *base : {&base_column, &with_nan}) {
        for (const std::size_t n_levels : {levels.size(), std::size_t{0}}) {
            std::vector<std::int64_t> base_ranks, comparison_ranks;
            std::vector<double> distinct;
            rank_columns(*base, comparison_column, base_ranks, comparison_ranks, distinct);
            // The values stay in place beside the ranks. The four rank fields belong together: the
            // ranks index distinct, and n_distinct bounds them.
            ThresholdColumn ranked{base->data(), comparison_column.data()};
            ranked.base_ranks = base_ranks.data();
            ranked.comparison_ranks = comparison_ranks.data();
            ranked.distinct = distinct.data();
            ranked.n_distinct = distinct.size();
            const auto plain =
                node_column_scores(rows, {numbers.data(), numbers.data()}, {{base->data(), comparison_column.data()}},
                                   levels.data(), n_levels, {}, 2, 4, Measure::kl_divergence, 1)
                    .thresholds[0];
            const auto read = node_column_scores(rows, {numbers.data(), numbers.data()}, {ranked}, levels.data(),
                                                 n_levels, {}, 2, 4, Measure::kl_divergence, 1)
                                  .thresholds[0];
            EXPECT_EQ(read.status, plain.status);
            EXPECT_EQ(read.thresholds, plain.thresholds);
            EXPECT_EQ(read.scores.base_left_rows, plain.scores.base_left_rows);
            EXPECT_EQ(read.scores.measured, plain.scores.measured);
            ASSERT_EQ(read.scores.scores.size(), plain.scores.scores.size());
            for (std::size_t s = 0; s < plain.scores.scores.size(); ++s) {
                EXPECT_EQ(std::memcmp(&read.scores.scores[s], &plain.scores.scores[s], sizeof(double)), 0);
            }
        }
    }
    // With one distinct value the valid ranks are -1 and 0, so a rank of 7 must be refused instead
    // of being used as an index.
    std::vector<std::int64_t> past(300, 7);
    const std::vector<double> one_value = {1.0};
    ThresholdColumn broken{base_column.data(), comparison_column.data(), past.data(), past.data(), one_value.data(), 1};
    EXPECT_THROW(node_column_scores(rows, {numbers.data(), numbers.data()}, {broken}, levels.data(), levels.size(), {},
                                    2, 4, Measure::kl_divergence, 1),
                 std::invalid_argument);
}

TEST(ClassDriftCategoryScores, ReadTheNodesPositionsThroughItsCodes) {
    // The node is every third row of 600; codes 0 .. 3 (and -1, missing), code 2 no candidate.
    const Node node = make_node(200);
    std::vector<std::int64_t> base_codes(600, 3), comparison_codes(600, 0), numbers;
    // Maps a code to its candidate: code 0 to candidate 1, code 1 to 0, code 3 to 2, and code 2 to
    // none. The order is deliberately not that of the codes, so using a code directly as a
    // position gives other results.
    const std::vector<std::int64_t> position_of_code = {1, 0, -1, 2};
    for (std::size_t i = 0; i < 200; ++i) {
        numbers.push_back(static_cast<std::int64_t>(3 * i + 2));
        base_codes[3 * i + 2] = static_cast<std::int64_t>(i % 5) - 1;
        comparison_codes[3 * i + 2] = static_cast<std::int64_t>(i % 4);
    }
    const NodeRows rows{node.base_target.data(),       node.base_feature.data(),       200,
                        node.comparison_target.data(), node.comparison_feature.data(), 200};
    // A float column beside it changes nothing in the categorical column's scores.
    std::vector<double> values(600, 1.0);
    for (std::size_t i = 0; i < 600; ++i) values[i] = static_cast<double>(i % 7);
    const std::vector<double> levels = {0.5};
    const std::vector<CategoryColumn> categories = {
        {base_codes.data(), comparison_codes.data(), position_of_code.data(), position_of_code.size(), 3}};
    // Runs with four threads and a threshold column alongside, while the call below has one thread
    // and no threshold column. The category scores must not depend on either.
    const auto both = node_column_scores(rows, {numbers.data(), numbers.data()}, {{values.data(), values.data()}},
                                         levels.data(), 1, categories, 2, 4, Measure::jensen_shannon_distance, 4);
    const auto found = node_column_scores(rows, {numbers.data(), numbers.data()}, {}, levels.data(), 1, categories, 2,
                                          4, Measure::jensen_shannon_distance, 1)
                           .categories;
    ASSERT_EQ(both.thresholds.size(), 1u);
    EXPECT_EQ(both.thresholds[0].status, ColumnStatus::Scored);
    ASSERT_EQ(both.categories.size(), 1u);
    EXPECT_EQ(both.categories[0].scores, found[0].scores);
    std::vector<std::int64_t> base_positions, comparison_positions;
    for (const std::int64_t r : numbers) {
        const std::int64_t base = base_codes[static_cast<std::size_t>(r)];
        // A missing code must be handled before the lookup, as -1 is no valid index. The
        // comparison codes are i % 4 and so never negative, which is why the next line needs no
        // such test.
        base_positions.push_back(base < 0 ? -1 : position_of_code[static_cast<std::size_t>(base)]);
        comparison_positions.push_back(position_of_code[static_cast<std::size_t>(comparison_codes[r])]);
    }
    const auto expected = node_split_scores(
        rows, {{true, nullptr, nullptr, nullptr, base_positions.data(), comparison_positions.data(), 3}}, 2, 4,
        Measure::jensen_shannon_distance, 1);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].base_left_rows, expected[0].base_left_rows);
    EXPECT_EQ(found[0].measured, expected[0].measured);
    ASSERT_EQ(found[0].scores.size(), expected[0].scores.size());
    for (std::size_t s = 0; s < expected[0].scores.size(); ++s) {
        EXPECT_EQ(std::memcmp(&found[0].scores[s], &expected[0].scores[s], sizeof(double)), 0);
    }
    // A code past the column's codes is refused.
    base_codes[numbers[4]] = 4;
    EXPECT_THROW(node_column_scores(rows, {numbers.data(), numbers.data()}, {}, levels.data(), 1, categories, 2, 4,
                                    Measure::jensen_shannon_distance, 1),
                 std::invalid_argument);
}

// A null position table with a candidate count of 0 makes the scorer find the candidates itself
// from the node's base rows. The 0 and 2 that fill the rows outside the node must not appear among
// them.
TEST(ClassDriftCategoryScores, HeldCodesAreTheCandidatesTheNodesBaseRowsHold) {
    // The node is every other row of 400; its base rows hold codes 1 and 3 of 0 .. 4 and missing values, its
    // comparison rows every code.
    const Node node = make_node(200);
    std::vector<std::int64_t> base_codes(400, 0), comparison_codes(400, 2), numbers;
    for (std::size_t i = 0; i < 200; ++i) {
        numbers.push_back(static_cast<std::int64_t>(2 * i + 1));
        base_codes[2 * i + 1] = i % 3 == 0 ? -1 : (i % 3 == 1 ? 1 : 3);
        comparison_codes[2 * i + 1] = static_cast<std::int64_t>(i % 5);
    }
    const NodeRows rows{node.base_target.data(),       node.base_feature.data(),       200,
                        node.comparison_target.data(), node.comparison_feature.data(), 200};
    const std::vector<double> levels = {0.5};
    const auto held = node_column_scores(rows, {numbers.data(), numbers.data()}, {}, levels.data(), 1,
                                         {{base_codes.data(), comparison_codes.data(), nullptr, 5, 0}}, 2, 4,
                                         Measure::kl_divergence, 1);
    ASSERT_EQ(held.held.size(), 1u);
    // Codes come back ascending, and those held by comparison rows alone (0, 2 and 4) are left
    // out. The base rows with code -1 set the missing flag instead of adding a code.
    EXPECT_EQ(held.held[0].codes, (std::vector<std::int64_t>{1, 3}));
    EXPECT_TRUE(held.held[0].missing);
    // The same as the candidates 1, 3 and the missing value given by position.
    const std::vector<std::int64_t> position_of_code = {-1, 0, -1, 1, -1};
    // Codes 1 and 3 take positions 0 and 1. The third candidate has no code mapped to it and
    // stands for the missing value.
    const auto given = node_column_scores(rows, {numbers.data(), numbers.data()}, {}, levels.data(), 1,
                                          {{base_codes.data(), comparison_codes.data(), position_of_code.data(), 5, 3}},
                                          2, 4, Measure::kl_divergence, 1);
    EXPECT_EQ(held.categories[0].base_left_rows, given.categories[0].base_left_rows);
    // The missing value's candidate comes last and has no base rows on its left, although a third
    // of the base rows have code -1: a missing code is never matched to a candidate.
    EXPECT_EQ(held.categories[0].base_left_rows.back(), 0);
    EXPECT_EQ(held.categories[0].measured, given.categories[0].measured);
    ASSERT_EQ(held.categories[0].scores.size(), given.categories[0].scores.size());
    for (std::size_t s = 0; s < given.categories[0].scores.size(); ++s) {
        EXPECT_EQ(std::memcmp(&held.categories[0].scores[s], &given.categories[0].scores[s], sizeof(double)), 0);
    }
    // A code past the column's codes is refused.
    base_codes[numbers[1]] = 5;
    EXPECT_THROW(node_column_scores(rows, {numbers.data(), numbers.data()}, {}, levels.data(), 1,
                                    {{base_codes.data(), comparison_codes.data(), nullptr, 5, 0}}, 2, 4,
                                    Measure::kl_divergence, 1),
                 std::invalid_argument);
}

// Class codes are indexed by place in the node, 0 to 199, while cells are indexed by row number in
// the whole sample, 0 to 599. Both forms describe the same rows and must score alike.
TEST(ClassDriftColumnScores, SampleCellsReadAtTheRowNumbersScoreAsTheNodesCodes) {
    // The node is every third row of 600; its codes as 2 target x 4 feature classes, and as the samples' cells.
    const Node node = make_node(200);
    std::vector<std::int64_t> base_cells(600, 0), comparison_cells(600, 7), numbers;
    std::vector<double> values(600, 0.0);
    std::vector<std::int64_t> codes(600, 0);
    for (std::size_t i = 0; i < 200; ++i) {
        const std::size_t row = 3 * i + 1;
        numbers.push_back(static_cast<std::int64_t>(row));
        // A cell is target * 4 + feature, so target 1 with feature 1 is cell 5. The missing
        // feature needs its own case: target 1 with feature -1 would give 3, which is the cell of
        // target 0 and feature 3.
        base_cells[row] = node.base_feature[i] < 0 ? -1 : node.base_target[i] * 4 + node.base_feature[i];
        comparison_cells[row] = node.comparison_target[i] * 4 + node.comparison_feature[i];
        values[row] = node.comparison_values[i];
        codes[row] = static_cast<std::int64_t>(i % 5) - 1;
    }
    const NodeRows by_codes{node.base_target.data(),       node.base_feature.data(),       200,
                            node.comparison_target.data(), node.comparison_feature.data(), 200};
    // The class pointers are null and the row counts remain; the sample cells set below take the
    // place of the classes.
    NodeRows by_cells{nullptr, nullptr, 200, nullptr, nullptr, 200};
    by_cells.base_sample_cells = base_cells.data();
    by_cells.comparison_sample_cells = comparison_cells.data();
    const std::vector<double> levels = {0.25, 0.5, 0.75};
    const std::vector<CategoryColumn> held = {{codes.data(), codes.data(), nullptr, 4, 0}};
    const auto expected =
        node_column_scores(by_codes, {numbers.data(), numbers.data()}, {{values.data(), values.data()}}, levels.data(),
                           levels.size(), held, 2, 4, Measure::kl_divergence, 1);
    const auto found = node_column_scores(by_cells, {numbers.data(), numbers.data()}, {{values.data(), values.data()}},
                                          levels.data(), levels.size(), held, 2, 4, Measure::kl_divergence, 1);
    ASSERT_EQ(found.thresholds.size(), 1u);
    EXPECT_EQ(found.thresholds[0].status, ColumnStatus::Scored);
    EXPECT_EQ(found.thresholds[0].thresholds, expected.thresholds[0].thresholds);
    EXPECT_EQ(found.thresholds[0].scores.base_left_rows, expected.thresholds[0].scores.base_left_rows);
    EXPECT_EQ(found.held[0].codes, expected.held[0].codes);
    // Checks the threshold scores and the category scores with one loop. The list needs both pairs
    // to have the same type, which holds because both kinds of column return the same score type.
    for (const auto &[first, second] : {std::make_pair(&found.thresholds[0].scores, &expected.thresholds[0].scores),
                                        std::make_pair(&found.categories[0], &expected.categories[0])}) {
        EXPECT_EQ(first->measured, second->measured);
        ASSERT_EQ(first->scores.size(), second->scores.size());
        for (std::size_t s = 0; s < second->scores.size(); ++s) {
            EXPECT_EQ(std::memcmp(&first->scores[s], &second->scores[s], sizeof(double)), 0);
        }
    }
    // A cell past the classes is refused.
    base_cells[numbers[3]] = 8;
    EXPECT_THROW(node_column_scores(by_cells, {numbers.data(), numbers.data()}, {}, levels.data(), levels.size(), held,
                                    2, 4, Measure::kl_divergence, 1),
                 std::invalid_argument);
}
