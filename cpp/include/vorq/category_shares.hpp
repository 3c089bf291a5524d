// The category shares of both sides of every candidate split of a tree node, in the order in which a
// two-sample category binning lists the categories.
//
// A drift tree whose score feature is categorical measures, for each side of a split, the share of
// every category in the side's first sample and in its second. The binning lists a side's categories
// in order of their first occurrence in the first sample, then those only the second sample holds, in
// order of first occurrence there; as the sum over the categories runs in that order, the shares are
// handed over in it. The rows of a side keep their tables' order, so a category's place is the first
// row holding it. One pass over a node's rows counts every (group, category) and its first row; the
// sides are read off those: a candidate's left side holds its own group (an equality split) or every
// group up to its own (a threshold split), its right side the rest of the node.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vorq {
namespace category_shares {

// One sample of a node: per row, its group (0 .. candidates, the last one on no left side), its
// category code (0 .. width - 1) and its row number in its table.
struct Sample {
    const std::int64_t *groups;
    const std::int64_t *codes;
    const std::int64_t *rows;
    std::size_t n;
};

struct SideShares {
    // Per side (every candidate's left side, then every right side), the shares of each sample of the
    // categories a row of it counts, in the binning's order, `columns` of them: as many as the most such
    // categories a side lists (past a side's `listed` ones: 0). A NaN, a category of its own at its
    // place, has a share of 0 in both samples and is not listed: `places` holds each listed category's
    // place among all the side's `held` ones, NaN included (past `listed`: 0). A measure whose term of
    // two shares of 0 is 0 then sums a side's terms over `held` places without the NaN's being written.
    std::vector<double> first;
    std::vector<double> second;
    std::vector<std::int64_t> places;
    std::size_t columns = 0;
    // Per side, the categories listed, the categories either sample holds there (NaN included), and the
    // rows of each sample.
    std::vector<std::int64_t> listed;
    std::vector<std::int64_t> held;
    std::vector<std::int64_t> first_sizes;
    std::vector<std::int64_t> second_sizes;
};

// The count and the first row of every (group, category) of one sample of a node, taken row by row, and
// the rows of NaN in each group: what the sides of the candidates are read off. A caller that makes the
// groups and codes itself adds its rows unchecked, as they come.
class GroupCounts {
public:
    GroupCounts(std::size_t candidates, std::size_t width, std::int64_t nan_code);

    // One row: its group (0 .. candidates), its category code (0 .. width - 1) and its row number.
    struct Row {
        std::size_t group;
        std::int64_t code;
        std::int64_t row;
    };

    // The rows row_of(0) .. row_of(n - 1), in that order, unchecked. The counts are kept in locals while
    // the rows are added, which the growing lists of NaN rows could otherwise reach.
    template <typename RowOf>
    void add_all(std::size_t n, RowOf row_of) {
        std::int64_t *counts = counts_.data();
        std::int64_t *first = first_.data();
        const std::size_t width = width_;
        const std::int64_t nan_code = nan_code_;
        std::vector<Row> nans;
        for (std::size_t i = 0; i < n; ++i) {
            const Row r = row_of(i);
            const std::size_t cell = r.group * width + static_cast<std::size_t>(r.code);
            ++counts[cell];
            if (r.code == nan_code) {
                nans.push_back(r);
            } else {
                first[cell] = std::min(first[cell], r.row);
            }
        }
        for (const Row &r : nans) nan_rows_[r.group].push_back(r.row);
    }

    std::size_t candidates() const { return candidates_; }
    std::size_t width() const { return width_; }
    std::int64_t nan_code() const { return nan_code_; }
    const std::vector<std::int64_t> &counts() const { return counts_; }
    const std::vector<std::int64_t> &first_rows() const { return first_; }
    const std::vector<std::vector<std::int64_t>> &nan_rows() const { return nan_rows_; }

private:
    std::size_t candidates_, width_;
    std::int64_t nan_code_;
    std::vector<std::int64_t> counts_, first_;
    std::vector<std::vector<std::int64_t>> nan_rows_;
};

// The shares of both samples on every side, from their counts (of one number of candidates, width and
// NaN code): as `side_shares` below gives them.
SideShares side_shares(const GroupCounts &first, const GroupCounts &second, bool cumulative, std::int64_t offset);

// The shares of both samples on every side. `offset` exceeds every row number of the first sample:
// a category only the second sample holds is placed at its first row plus `offset`. A share of a
// sample without rows on a side is NaN. A row of the code `nan_code` (-1: none) is a NaN, which equals
// no value, not even another NaN: it counts among its sample's rows, and is a category of its own at
// its place, which neither sample holds (a share of 0 in both), and is not listed. Throws std::invalid_argument for a
// group above `candidates`, a code outside 0 .. width
// - 1, or a row number that is negative or at or above `offset` in the first sample.
SideShares side_shares(const Sample &first, const Sample &second, std::size_t candidates, std::size_t width,
                       bool cumulative, std::int64_t offset, std::int64_t nan_code = -1);

// Per row r of C-ordered (rows x columns) matrices: the NumPy sum of a row of `lengths[r]` values that
// holds values[r, k] at place places[r, k] for each k below listed[r] and 0.0 at every other place, in
// the order np.sum adds a contiguous row: a side's measure summed over every category it holds, the
// terms of its NaN (0.0) left unwritten. Throws std::invalid_argument for a listed count outside
// 0 .. columns, or places that do not ascend strictly inside 0 .. lengths[r] - 1.
std::vector<double> row_sums(const double *values, const std::int64_t *places, std::size_t rows, std::size_t columns,
                             const std::int64_t *listed, const std::int64_t *lengths);

}  // namespace category_shares
}  // namespace vorq
