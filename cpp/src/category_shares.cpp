#include "vorq/category_shares.hpp"

#include "vorq/ranks.hpp"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <utility>

namespace vorq {
namespace category_shares {

namespace {

constexpr std::int64_t kNoRow = std::numeric_limits<std::int64_t>::max();

// Per side, the count of every category and the first row holding it; per group, the rows of NaN.
struct SideCounts {
    std::vector<std::int64_t> counts;
    std::vector<std::int64_t> first_rows;
    const std::vector<std::vector<std::int64_t>> &nan_rows;
};

GroupCounts checked_counts(const Sample &sample, std::size_t candidates, std::size_t width, std::int64_t row_bound,
                           std::int64_t nan_code) {
    const std::size_t groups = candidates + 1;
    GroupCounts out(candidates, width, nan_code);
    out.add_all(sample.n, [&](std::size_t i) {
        const std::int64_t group = sample.groups[i];
        const std::int64_t code = sample.codes[i];
        const std::int64_t row = sample.rows[i];
        if (group < 0 || static_cast<std::size_t>(group) >= groups) {
            throw std::invalid_argument("a group lies outside 0 .. candidates");
        }
        if (code < 0 || static_cast<std::size_t>(code) >= width) {
            throw std::invalid_argument("a category code lies outside 0 .. width - 1");
        }
        if (row < 0 || row >= row_bound) throw std::invalid_argument("a row number lies outside its table");
        return GroupCounts::Row{static_cast<std::size_t>(group), code, row};
    });
    return out;
}

SideCounts side_counts(const GroupCounts &grouped, bool cumulative) {
    const std::size_t candidates = grouped.candidates();
    const std::size_t width = grouped.width();
    const std::size_t groups = candidates + 1;
    const std::vector<std::int64_t> &counts = grouped.counts();
    const std::vector<std::int64_t> &first = grouped.first_rows();
    std::vector<std::int64_t> total(width, 0);
    for (std::size_t g = 0; g < groups; ++g) {
        for (std::size_t c = 0; c < width; ++c) total[c] += counts[g * width + c];
    }
    SideCounts out{std::vector<std::int64_t>(2 * candidates * width, 0),
                   std::vector<std::int64_t>(2 * candidates * width, kNoRow), grouped.nan_rows()};
    if (cumulative) {
        // Left of candidate j: the groups up to j; right: those after it.
        std::vector<std::int64_t> running(width, 0);
        std::vector<std::int64_t> lowest(width, kNoRow);
        for (std::size_t j = 0; j < candidates; ++j) {
            for (std::size_t c = 0; c < width; ++c) {
                running[c] += counts[j * width + c];
                lowest[c] = std::min(lowest[c], first[j * width + c]);
                out.counts[j * width + c] = running[c];
                out.first_rows[j * width + c] = lowest[c];
            }
        }
        std::vector<std::int64_t> after(width, kNoRow);
        for (std::size_t j = candidates; j-- > 0;) {
            for (std::size_t c = 0; c < width; ++c) {
                after[c] = std::min(after[c], first[(j + 1) * width + c]);
                out.first_rows[(candidates + j) * width + c] = after[c];
            }
        }
    } else {
        // Left of candidate j: group j alone; right: every other group, whose first row is the lowest
        // one unless group j holds it, then the second lowest.
        std::vector<std::int64_t> lowest(width, kNoRow);
        std::vector<std::int64_t> second(width, kNoRow);
        std::vector<std::size_t> holder(width, 0);
        for (std::size_t g = 0; g < groups; ++g) {
            for (std::size_t c = 0; c < width; ++c) {
                const std::int64_t row = first[g * width + c];
                if (row < lowest[c]) {
                    second[c] = lowest[c];
                    lowest[c] = row;
                    holder[c] = g;
                } else if (row < second[c]) {
                    second[c] = row;
                }
            }
        }
        for (std::size_t j = 0; j < candidates; ++j) {
            for (std::size_t c = 0; c < width; ++c) {
                out.counts[j * width + c] = counts[j * width + c];
                out.first_rows[j * width + c] = first[j * width + c];
                out.first_rows[(candidates + j) * width + c] =
                    (holder[c] == j && lowest[c] != kNoRow) ? second[c] : lowest[c];
            }
        }
    }
    for (std::size_t j = 0; j < candidates; ++j) {
        for (std::size_t c = 0; c < width; ++c) {
            out.counts[(candidates + j) * width + c] = total[c] - out.counts[j * width + c];
        }
    }
    return out;
}

// Whether a side holds a group: a left side its own group (or, cumulative, every group up to it), a
// right side the rest.
bool side_holds(std::size_t side, std::size_t candidates, std::size_t group, bool cumulative) {
    const bool left = side < candidates;
    const std::size_t j = left ? side : side - candidates;
    const bool on_left = cumulative ? group <= j : group == j;
    return left == on_left;
}

// One category a side lists: its place and its category code (-1: a NaN of its own).
using Entry = std::pair<std::int64_t, std::int64_t>;

}  // namespace

GroupCounts::GroupCounts(std::size_t candidates, std::size_t width, std::int64_t nan_code)
    : candidates_(candidates),
      width_(width),
      nan_code_(nan_code),
      counts_((candidates + 1) * width, 0),
      first_((candidates + 1) * width, kNoRow),
      nan_rows_(candidates + 1) {}

SideShares side_shares(const Sample &first, const Sample &second, std::size_t candidates, std::size_t width,
                       bool cumulative, std::int64_t offset, std::int64_t nan_code) {
    return side_shares(checked_counts(first, candidates, width, offset, nan_code),
                       checked_counts(second, candidates, width, kNoRow - offset, nan_code), cumulative, offset);
}

SideShares side_shares(const GroupCounts &first, const GroupCounts &second, bool cumulative, std::int64_t offset) {
    if (first.candidates() != second.candidates() || first.width() != second.width() ||
        first.nan_code() != second.nan_code()) {
        throw std::invalid_argument("the samples' counts must be of one shape");
    }
    const std::size_t candidates = first.candidates();
    const std::size_t width = first.width();
    const std::int64_t nan_code = first.nan_code();
    const SideCounts a = side_counts(first, cumulative);
    const SideCounts b = side_counts(second, cumulative);
    const std::size_t sides = 2 * candidates;
    std::vector<std::vector<Entry>> listed(sides);
    SideShares out;
    out.held.assign(sides, 0);
    out.first_sizes.assign(sides, 0);
    out.second_sizes.assign(sides, 0);
    for (std::size_t s = 0; s < sides; ++s) {
        const std::int64_t *first_counts = &a.counts[s * width];
        const std::int64_t *second_counts = &b.counts[s * width];
        std::vector<Entry> &entries = listed[s];
        for (std::size_t c = 0; c < width; ++c) {
            out.first_sizes[s] += first_counts[c];
            out.second_sizes[s] += second_counts[c];
            if (static_cast<std::int64_t>(c) == nan_code) continue;
            if (first_counts[c] > 0) {
                entries.emplace_back(a.first_rows[s * width + c], static_cast<std::int64_t>(c));
            } else if (second_counts[c] > 0) {
                entries.emplace_back(b.first_rows[s * width + c] + offset, static_cast<std::int64_t>(c));
            }
        }
        for (std::size_t g = 0; g <= candidates; ++g) {
            if (!side_holds(s, candidates, g, cumulative)) continue;
            for (const std::int64_t row : a.nan_rows[g]) entries.emplace_back(row, -1);
            for (const std::int64_t row : b.nan_rows[g]) entries.emplace_back(row + offset, -1);
        }
        // Places are distinct: a row holds one code, and the second sample's lie past the first's.
        std::sort(entries.begin(), entries.end());
        out.held[s] = static_cast<std::int64_t>(entries.size());
        out.columns = std::max(out.columns, entries.size());
    }
    out.first.assign(sides * out.columns, 0.0);
    out.second.assign(sides * out.columns, 0.0);
    for (std::size_t s = 0; s < sides; ++s) {
        const double first_total = static_cast<double>(out.first_sizes[s]);
        const double second_total = static_cast<double>(out.second_sizes[s]);
        for (std::size_t k = 0; k < listed[s].size(); ++k) {
            const std::int64_t c = listed[s][k].second;
            const double first_count =
                c < 0 ? 0.0 : static_cast<double>(a.counts[s * width + static_cast<std::size_t>(c)]);
            const double second_count =
                c < 0 ? 0.0 : static_cast<double>(b.counts[s * width + static_cast<std::size_t>(c)]);
            out.first[s * out.columns + k] = first_count / first_total;
            out.second[s * out.columns + k] = second_count / second_total;
        }
    }
    return out;
}

std::vector<double> row_sums(const double *values, std::size_t rows, std::size_t columns, const std::int64_t *lengths) {
    std::vector<double> out(rows, 0.0);
    for (std::size_t r = 0; r < rows; ++r) {
        if (lengths[r] < 0 || static_cast<std::size_t>(lengths[r]) > columns) {
            throw std::invalid_argument("a row length lies outside 0 .. columns");
        }
        out[r] = 0.0 + ranks::pairwise_sum(values + r * columns, static_cast<std::size_t>(lengths[r]));
    }
    return out;
}

}  // namespace category_shares
}  // namespace vorq
