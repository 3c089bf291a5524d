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
// The most values np.sum adds in one block of eight accumulators.
constexpr std::size_t kPairwiseBlock = 128;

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

// The NaN rows of one sample of a node, each group's ascending and all of them ascending: how many of a
// side's lie before a place, and so each listed category's place among all the side's categories.
class NanPlaces {
public:
    NanPlaces(const std::vector<std::vector<std::int64_t>> &rows, std::int64_t offset, std::size_t candidates,
              bool cumulative)
        : groups_(rows), offset_(offset), candidates_(candidates), cumulative_(cumulative) {
        // A sample's rows mostly come in table order, and so their NaN rows.
        for (auto &group : groups_) {
            if (!std::is_sorted(group.begin(), group.end())) std::sort(group.begin(), group.end());
            all_.insert(all_.end(), group.begin(), group.end());
        }
        std::sort(all_.begin(), all_.end());
        if (cumulative_) {
            counted_.assign(all_.size() + 1, 0);
            up_to_.assign(groups_.size(), 0);
            for (std::size_t g = 0; g < groups_.size(); ++g) {
                up_to_[g] = (g == 0 ? 0 : up_to_[g - 1]) + static_cast<std::int64_t>(groups_[g].size());
            }
        }
    }

    bool empty() const { return all_.empty(); }

    // The NaN of side s placed before `place` (kNoRow: all of them): a left side holds its own group
    // (cumulative: every group up to its own), a right side the rest. Cumulative, the candidates of the
    // sides asked about with a place never go down: their groups are counted in as they are reached.
    std::int64_t before(std::size_t s, std::int64_t place) {
        if (all_.empty()) return 0;
        const bool left = s < candidates_;
        const std::size_t j = left ? s : s - candidates_;
        if (place == kNoRow) {
            const auto all = static_cast<std::int64_t>(all_.size());
            const std::int64_t on_left = cumulative_ ? up_to_[j] : static_cast<std::int64_t>(groups_[j].size());
            return left ? on_left : all - on_left;
        }
        // A row's place is its number plus the offset of its sample.
        const std::int64_t bound = place - offset_;
        const std::int64_t all = below(all_, bound);
        std::int64_t on_left = 0;
        if (cumulative_) {
            reach(j);
            on_left = counted_below(static_cast<std::size_t>(all));
        } else {
            on_left = below(groups_[j], bound);
        }
        return left ? on_left : all - on_left;
    }

private:
    static std::int64_t below(const std::vector<std::int64_t> &rows, std::int64_t bound) {
        return static_cast<std::int64_t>(std::lower_bound(rows.begin(), rows.end(), bound) - rows.begin());
    }

    // Counts in the groups up to j, each of its rows marked at its rank among all the NaN rows in a
    // Fenwick tree over those ranks.
    void reach(std::size_t j) {
        if (reached_ > j + 1) throw std::logic_error("the candidates of cumulative sides must not go down");
        for (; reached_ <= j; ++reached_) {
            for (const std::int64_t row : groups_[reached_]) {
                for (std::size_t i = static_cast<std::size_t>(below(all_, row)) + 1; i < counted_.size();
                     i += i & (~i + 1)) {
                    ++counted_[i];
                }
            }
        }
    }

    // The rows counted in among the first `ranks` of all.
    std::int64_t counted_below(std::size_t ranks) const {
        std::int64_t total = 0;
        for (std::size_t i = ranks; i > 0; i -= i & (~i + 1)) total += counted_[i];
        return total;
    }

    std::vector<std::vector<std::int64_t>> groups_;
    std::vector<std::int64_t> all_;
    std::int64_t offset_;
    std::size_t candidates_;
    bool cumulative_;
    // Cumulative: the NaN rows of the groups up to each, and the Fenwick tree of the groups counted in.
    std::vector<std::int64_t> up_to_;
    std::vector<std::int64_t> counted_;
    std::size_t reached_ = 0;
};

// One category a side lists: its place and its category code.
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
    NanPlaces first_nan(a.nan_rows, 0, candidates, cumulative);
    NanPlaces second_nan(b.nan_rows, offset, candidates, cumulative);
    const std::size_t sides = 2 * candidates;
    // Every side's listed categories one after the other, side s's from starts[s] on.
    std::vector<Entry> listed;
    listed.reserve(sides * std::min<std::size_t>(width, 64));
    std::vector<std::size_t> starts(sides, 0);
    SideShares out;
    out.listed.assign(sides, 0);
    out.held.assign(sides, 0);
    out.first_sizes.assign(sides, 0);
    out.second_sizes.assign(sides, 0);
    for (std::size_t s = 0; s < sides; ++s) {
        const std::int64_t *first_counts = &a.counts[s * width];
        const std::int64_t *second_counts = &b.counts[s * width];
        starts[s] = listed.size();
        for (std::size_t c = 0; c < width; ++c) {
            out.first_sizes[s] += first_counts[c];
            out.second_sizes[s] += second_counts[c];
            if (static_cast<std::int64_t>(c) == nan_code) continue;
            if (first_counts[c] > 0) {
                listed.emplace_back(a.first_rows[s * width + c], static_cast<std::int64_t>(c));
            } else if (second_counts[c] > 0) {
                listed.emplace_back(b.first_rows[s * width + c] + offset, static_cast<std::int64_t>(c));
            }
        }
        // Places are distinct: a row holds one code, and the second sample's lie past the first's.
        const auto begin = listed.begin() + static_cast<std::ptrdiff_t>(starts[s]);
        std::sort(begin, listed.end());
        const std::size_t count = listed.size() - starts[s];
        out.listed[s] = static_cast<std::int64_t>(count);
        out.held[s] = out.listed[s] + first_nan.before(s, kNoRow) + second_nan.before(s, kNoRow);
        out.columns = std::max(out.columns, count);
    }
    out.first.assign(sides * out.columns, 0.0);
    out.second.assign(sides * out.columns, 0.0);
    out.places.assign(sides * out.columns, 0);
    const bool nan_held = !first_nan.empty() || !second_nan.empty();
    // Each candidate's left side, then its right one: the NaN places count the groups in as they go.
    for (std::size_t t = 0; t < sides; ++t) {
        const std::size_t s = t % 2 == 0 ? t / 2 : candidates + t / 2;
        const double first_total = static_cast<double>(out.first_sizes[s]);
        const double second_total = static_cast<double>(out.second_sizes[s]);
        for (std::size_t k = 0; k < static_cast<std::size_t>(out.listed[s]); ++k) {
            const auto [place, code] = listed[starts[s] + k];
            const auto c = static_cast<std::size_t>(code);
            const std::size_t cell = s * out.columns + k;
            out.first[cell] = static_cast<double>(a.counts[s * width + c]) / first_total;
            out.second[cell] = static_cast<double>(b.counts[s * width + c]) / second_total;
            // Before a category come the categories listed before it and the NaN placed before it.
            out.places[cell] = static_cast<std::int64_t>(k) +
                               (nan_held ? first_nan.before(s, place) + second_nan.before(s, place) : 0);
        }
    }
    return out;
}

namespace {

// np.sum's pairwise sum of n values starting at place `start`, of which the `count` at `places`
// (ascending, inside the n) are `values` and all others 0.0: a block of up to 128 is written out and
// summed as NumPy sums it, and a block without any of them, whose sum is 0.0, is not written.
double scattered_pairwise_sum(const std::int64_t *places, const double *values, std::size_t count, std::int64_t start,
                              std::size_t n) {
    if (count == 0) return 0.0;
    if (n <= kPairwiseBlock) {
        double block[kPairwiseBlock] = {};
        for (std::size_t k = 0; k < count; ++k) block[places[k] - start] = values[k];
        return ranks::pairwise_sum(block, n);
    }
    std::size_t half = n / 2;
    half -= half % 8;
    const std::int64_t middle = start + static_cast<std::int64_t>(half);
    const auto split = static_cast<std::size_t>(std::lower_bound(places, places + count, middle) - places);
    return scattered_pairwise_sum(places, values, split, start, half) +
           scattered_pairwise_sum(places + split, values + split, count - split, middle, n - half);
}

}  // namespace

std::vector<double> row_sums(const double *values, const std::int64_t *places, std::size_t rows, std::size_t columns,
                             const std::int64_t *listed, const std::int64_t *lengths) {
    std::vector<double> out(rows, 0.0);
    for (std::size_t r = 0; r < rows; ++r) {
        if (listed[r] < 0 || static_cast<std::size_t>(listed[r]) > columns || lengths[r] < 0) {
            throw std::invalid_argument("a listed count lies outside 0 .. columns, or a length below 0");
        }
        const std::int64_t *row_places = places + r * columns;
        const auto count = static_cast<std::size_t>(listed[r]);
        for (std::size_t k = 0; k < count; ++k) {
            if (row_places[k] < (k == 0 ? 0 : row_places[k - 1] + 1) || row_places[k] >= lengths[r]) {
                throw std::invalid_argument("places must ascend strictly inside 0 .. lengths - 1");
            }
        }
        out[r] = 0.0 + scattered_pairwise_sum(row_places, values + r * columns, count, 0,
                                              static_cast<std::size_t>(lengths[r]));
    }
    return out;
}

}  // namespace category_shares
}  // namespace vorq
