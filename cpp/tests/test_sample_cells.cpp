#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "vorq/sample_cells.hpp"

using namespace vorq::sample_cells;

namespace {

// The counts of one mask, row by row.
std::vector<std::int64_t> direct(const std::vector<std::uint8_t> &flags, const std::vector<std::uint8_t> &mask) {
    std::vector<std::int64_t> out(kCountsPerSegment, 0);
    for (std::size_t i = 0; i < flags.size(); ++i) {
        if (!mask[i]) continue;
        ++out[0];
        for (std::size_t c = 0; c < kCells; ++c) out[1 + c] += (flags[i] >> c) & 1;
    }
    return out;
}

std::vector<std::int64_t> counted(const std::vector<std::uint8_t> &flags,
                                  const std::vector<std::vector<std::uint8_t>> &masks) {
    std::vector<const std::uint8_t *> pointers;
    for (const auto &mask : masks) pointers.push_back(mask.data());
    return cell_counts(flags.data(), flags.size(), pointers);
}

}  // namespace

TEST(SampleCells, SmallTableOfRows) {
    // Rows in one cell, in two cells (a value in both groups), in none, and outside the mask.
    const std::vector<std::uint8_t> flags = {1, 2, 4, 8, 1 | 4, 0, 15};
    const std::vector<std::vector<std::uint8_t>> masks = {
        {1, 1, 1, 1, 1, 1, 0}, {0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 2, 7, 255}};
    const std::vector<std::int64_t> expected = {6, 2, 1, 2, 1, 0, 0, 0, 0, 0, 3, 2, 1, 2, 1};
    EXPECT_EQ(counted(flags, masks), expected);
}

TEST(SampleCells, NoMasksAndNoRows) {
    EXPECT_TRUE(counted({1, 2}, {}).empty());
    EXPECT_EQ(counted({}, {{}}), std::vector<std::int64_t>(kCountsPerSegment, 0));
}

TEST(SampleCells, FlagBitsAboveTheCellsAreIgnored) {
    EXPECT_EQ(counted({0xF0, 0xF1}, {{1, 1}}), (std::vector<std::int64_t>{2, 1, 0, 0, 0}));
}

TEST(SampleCells, RandomRowsMatchTheDirectCount) {
    std::mt19937 generator(7);
    std::uniform_int_distribution<int> flag(0, 15);
    std::uniform_int_distribution<int> member(0, 3);
    // Sizes around the 16-row blocks and past the 255-block byte counters.
    for (std::size_t n : {0u, 1u, 15u, 16u, 17u, 4079u, 4080u, 4081u, 100003u}) {
        std::vector<std::uint8_t> flags(n);
        for (auto &f : flags) f = static_cast<std::uint8_t>(flag(generator));
        std::vector<std::vector<std::uint8_t>> masks(3, std::vector<std::uint8_t>(n));
        for (auto &mask : masks) {
            for (auto &m : mask) m = static_cast<std::uint8_t>(member(generator) == 0 ? 0 : 1);
        }
        std::fill(masks[2].begin(), masks[2].end(), 1);
        std::vector<std::int64_t> expected;
        for (const auto &mask : masks) {
            const auto one = direct(flags, mask);
            expected.insert(expected.end(), one.begin(), one.end());
        }
        EXPECT_EQ(counted(flags, masks), expected) << n;
    }
}
