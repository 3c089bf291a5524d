#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "vorq/confusion.hpp"

using namespace vorq::confusion;

TEST(ConfusionCounts, CountsEveryGroupInOnePass) {
    const std::vector<std::int64_t> pred{1, 1, 0, 0, 1};
    const std::vector<std::int64_t> label{1, 0, 0, 1, 1};
    const std::vector<std::uint8_t> first{1, 1, 0, 0, 1};
    const std::vector<std::uint8_t> second{0, 1, 1, 1, 0};
    const auto counts = confusion_counts<std::int64_t>(pred.data(), label.data(), pred.size(), {1, true}, {0, true},
                                                       {nullptr, first.data(), second.data()});
    ASSERT_EQ(counts.size(), 3u);
    const Counts &all = counts[0];
    EXPECT_EQ(all.rows, 5);
    EXPECT_EQ(all.equal, 3);
    EXPECT_EQ(all.label_pos, 3);
    EXPECT_EQ(all.correct_pos, 2);
    EXPECT_EQ(all.label_neg, 2);
    EXPECT_EQ(all.correct_neg, 1);
    EXPECT_EQ(all.pred_pos, 3);
    EXPECT_EQ(counts[1].rows, 3);
    EXPECT_EQ(counts[1].correct_pos, 2);
    EXPECT_EQ(counts[2].rows, 3);  // the groups overlap in row 1
    EXPECT_EQ(counts[2].correct_neg, 1);
}

TEST(ConfusionCounts, AbsentOutcomeAndNaNMatchNothing) {
    const double nan = std::nan("");
    const std::vector<double> pred{nan, 1.0, 0.0};
    const std::vector<double> label{nan, 1.0, 1.0};
    const auto counts = confusion_counts<double>(pred.data(), label.data(), 3, {1.0, false}, {nan, true}, {nullptr});
    EXPECT_EQ(counts[0].equal, 1);
    EXPECT_EQ(counts[0].label_pos, 0);
    EXPECT_EQ(counts[0].label_neg, 0);
    EXPECT_EQ(counts[0].pred_pos, 0);
}
