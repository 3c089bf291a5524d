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

TEST(ConfusionCounts, ManyRowsMatchRowByRowCounting) {
    // More rows than one packed word holds, and a group count that is not a multiple of two.
    const std::size_t n = 2049;
    std::vector<double> pred(n), label(n);
    std::vector<std::uint8_t> odd(n), third(n);
    for (std::size_t i = 0; i < n; ++i) {
        pred[i] = static_cast<double>((i * 7) % 3);
        label[i] = static_cast<double>((i * 5) % 3);
        odd[i] = static_cast<std::uint8_t>(i % 2);
        third[i] = static_cast<std::uint8_t>(i % 3 == 0 ? 7 : 0);
    }
    const std::vector<const std::uint8_t *> masks{odd.data(), third.data(), nullptr};
    const auto counts = confusion_counts<double>(pred.data(), label.data(), n, {1.0, true}, {2.0, true}, masks);
    for (std::size_t g = 0; g < masks.size(); ++g) {
        Counts expected;
        for (std::size_t i = 0; i < n; ++i) {
            if (masks[g] != nullptr && masks[g][i] == 0) continue;
            const bool equal = pred[i] == label[i];
            ++expected.rows;
            expected.equal += equal;
            expected.label_pos += label[i] == 1.0;
            expected.correct_pos += label[i] == 1.0 && equal;
            expected.label_neg += label[i] == 2.0;
            expected.correct_neg += label[i] == 2.0 && equal;
            expected.pred_pos += pred[i] == 1.0;
        }
        EXPECT_EQ(counts[g].rows, expected.rows);
        EXPECT_EQ(counts[g].equal, expected.equal);
        EXPECT_EQ(counts[g].label_pos, expected.label_pos);
        EXPECT_EQ(counts[g].correct_pos, expected.correct_pos);
        EXPECT_EQ(counts[g].label_neg, expected.label_neg);
        EXPECT_EQ(counts[g].correct_neg, expected.correct_neg);
        EXPECT_EQ(counts[g].pred_pos, expected.pred_pos);
    }
}
