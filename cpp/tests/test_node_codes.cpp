#include "vorq/node_codes.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <vector>

using vorq::node_codes::gather_codes;
using vorq::node_codes::present_codes;

namespace {

struct Gathered {
    std::vector<std::vector<std::int64_t>> codes;
    std::vector<std::int64_t> cell_counts;
    std::int64_t missing;
};

Gathered gathered(const std::vector<const std::int64_t *> &columns, const std::int64_t *cells, std::size_t n_table_rows,
                  const std::vector<std::int64_t> &rows, std::size_t n_cells) {
    Gathered out{std::vector<std::vector<std::int64_t>>(columns.size(), std::vector<std::int64_t>(rows.size(), -7)),
                 std::vector<std::int64_t>(n_cells, -7), 0};
    std::vector<std::int64_t *> written;
    for (auto &column : out.codes) written.push_back(column.data());
    out.missing =
        gather_codes(columns, cells, n_table_rows, rows.data(), rows.size(), n_cells, written, out.cell_counts.data());
    return out;
}

}  // namespace

TEST(NodeCodes, GathersEachColumnAtTheRowsAndCountsTheirCells) {
    const std::vector<std::int64_t> target{0, 1, -1, 1, 0};
    const std::vector<std::int64_t> feature{2, 0, -1, 1, 2};
    const std::vector<std::int64_t> cells{2, 3, -1, 4, 2};
    const auto out = gathered({target.data(), feature.data()}, cells.data(), 5, {4, 2, 0, 3}, 6);
    EXPECT_EQ(out.codes[0], (std::vector<std::int64_t>{0, -1, 0, 1}));
    EXPECT_EQ(out.codes[1], (std::vector<std::int64_t>{2, -1, 2, 1}));
    EXPECT_EQ(out.cell_counts, (std::vector<std::int64_t>{0, 0, 2, 0, 1, 0}));
    EXPECT_EQ(out.missing, 1);
}

TEST(NodeCodes, GatheringNoRowsGivesZeroCounts) {
    const std::vector<std::int64_t> cells{0, 1};
    const auto out = gathered({cells.data()}, cells.data(), 2, {}, 2);
    EXPECT_TRUE(out.codes[0].empty());
    EXPECT_EQ(out.cell_counts, (std::vector<std::int64_t>{0, 0}));
    EXPECT_EQ(out.missing, 0);
}

TEST(NodeCodes, ListsThePresentCodesAscendingWithTheirPositions) {
    const std::vector<std::int64_t> column{3, -1, 0, 3, 5, 0};
    const std::vector<std::int64_t> rows{0, 2, 3, 5};
    const auto present = present_codes(column.data(), column.size(), rows.data(), rows.size(), 6);
    EXPECT_EQ(present.codes, (std::vector<std::int64_t>{0, 3}));
    EXPECT_EQ(present.position_of_code, (std::vector<std::int64_t>{0, -1, -1, 1, -1, -1}));
    EXPECT_FALSE(present.missing);
    const std::vector<std::int64_t> with_missing{1, 4};
    EXPECT_TRUE(present_codes(column.data(), column.size(), with_missing.data(), 2, 6).missing);
}

TEST(NodeCodes, RefusesRowsOutsideTheTableAndCodesOutOfRange) {
    const std::vector<std::int64_t> column{0, 1};
    const std::vector<std::int64_t> outside{2};
    const std::vector<std::int64_t> negative{-1};
    const std::vector<std::int64_t> all{0, 1};
    EXPECT_THROW(present_codes(column.data(), 2, outside.data(), 1, 2), std::invalid_argument);
    EXPECT_THROW(present_codes(column.data(), 2, negative.data(), 1, 2), std::invalid_argument);
    EXPECT_THROW(present_codes(column.data(), 2, all.data(), 2, 1), std::invalid_argument);
    EXPECT_THROW(gathered({column.data()}, column.data(), 2, outside, 2), std::invalid_argument);
    EXPECT_THROW(gathered({column.data()}, column.data(), 2, all, 1), std::invalid_argument);
}
