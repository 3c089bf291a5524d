#include "vorq/category_shares.hpp"

#include <algorithm>
#include <limits>
#include <numeric>
#include <stdexcept>

namespace vorq {
namespace category_shares {

namespace {

constexpr std::int64_t kNoRow = std::numeric_limits<std::int64_t>::max();

// Per side, the count of every category and the first row holding it.
struct SideCounts {
    std::vector<std::int64_t> counts;
    std::vector<std::int64_t> first_rows;
};

SideCounts side_counts(const Sample &sample, std::size_t candidates, std::size_t width, bool cumulative,
                       std::int64_t row_bound) {
    const std::size_t groups = candidates + 1;
    std::vector<std::int64_t> counts(groups * width, 0);
    std::vector<std::int64_t> first(groups * width, kNoRow);
    for (std::size_t i = 0; i < sample.n; ++i) {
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
        const std::size_t cell = static_cast<std::size_t>(group) * width + static_cast<std::size_t>(code);
        ++counts[cell];
        first[cell] = std::min(first[cell], row);
    }
    std::vector<std::int64_t> total(width, 0);
    for (std::size_t g = 0; g < groups; ++g) {
        for (std::size_t c = 0; c < width; ++c) total[c] += counts[g * width + c];
    }
    SideCounts out{std::vector<std::int64_t>(2 * candidates * width, 0),
                   std::vector<std::int64_t>(2 * candidates * width, kNoRow)};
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

}  // namespace

SideShares side_shares(const Sample &first, const Sample &second, std::size_t candidates, std::size_t width,
                       bool cumulative, std::int64_t offset) {
    const SideCounts a = side_counts(first, candidates, width, cumulative, offset);
    const SideCounts b = side_counts(second, candidates, width, cumulative, kNoRow - offset);
    const std::size_t sides = 2 * candidates;
    SideShares out{std::vector<double>(sides * width, 0.0), std::vector<double>(sides * width, 0.0),
                   std::vector<std::int64_t>(sides, 0), std::vector<std::int64_t>(sides, 0),
                   std::vector<std::int64_t>(sides, 0)};
    std::vector<std::int64_t> places(width);
    std::vector<std::size_t> order(width);
    for (std::size_t s = 0; s < sides; ++s) {
        const std::int64_t *first_counts = &a.counts[s * width];
        const std::int64_t *second_counts = &b.counts[s * width];
        std::int64_t first_size = 0;
        std::int64_t second_size = 0;
        std::int64_t held = 0;
        for (std::size_t c = 0; c < width; ++c) {
            first_size += first_counts[c];
            second_size += second_counts[c];
            places[c] = first_counts[c] > 0    ? a.first_rows[s * width + c]
                        : second_counts[c] > 0 ? b.first_rows[s * width + c] + offset
                                               : kNoRow;
            held += places[c] < kNoRow;
        }
        std::iota(order.begin(), order.end(), std::size_t{0});
        std::stable_sort(order.begin(), order.end(),
                         [&places](std::size_t l, std::size_t r) { return places[l] < places[r]; });
        const double first_total = static_cast<double>(first_size);
        const double second_total = static_cast<double>(second_size);
        for (std::size_t k = 0; k < static_cast<std::size_t>(held); ++k) {
            out.first[s * width + k] = static_cast<double>(first_counts[order[k]]) / first_total;
            out.second[s * width + k] = static_cast<double>(second_counts[order[k]]) / second_total;
        }
        out.held[s] = held;
        out.first_sizes[s] = first_size;
        out.second_sizes[s] = second_size;
    }
    return out;
}

}  // namespace category_shares
}  // namespace vorq
