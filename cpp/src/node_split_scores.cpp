// The best candidate split of every split column of an issue-tree node (see node_split_scores.hpp).
#include "vorq/node_split_scores.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "vorq/contingency.hpp"
#include "vorq/parallel.hpp"
#include "vorq/pearson_sides.hpp"
#include "vorq/quantile.hpp"
#include "vorq/skew.hpp"
#include "vorq/split_search.hpp"

namespace vorq {
namespace node_split_scores {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
// Values that are whole numbers within this span are counted into order instead of sorted, as the
// split search does.
constexpr std::size_t kCountingSpan = std::size_t{1} << 16;
constexpr double kMinQuantileStep = 0.01;
// The order statistics count values into about this many values per cell, and at most so many cells
// that their counts stay in the first-level cache.
constexpr std::size_t kValuesPerCell = 16;
constexpr std::size_t kMaxCells = std::size_t{1} << 12;

// The node's rows of the measure's columns, gathered once for all split columns.
struct NodeRows {
    std::vector<double> a, b;
    std::vector<std::int64_t> first, second, groups;
    std::vector<std::uint8_t> flags;
};

template <typename T>
std::vector<T> gathered(const T *values, const std::int64_t *rows, std::size_t n) {
    std::vector<T> out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = values[rows[i]];
    return out;
}

void check_codes(const std::vector<std::int64_t> &codes, std::size_t n_codes, const char *what) {
    for (const std::int64_t code : codes) {
        if (code >= 0 && static_cast<std::size_t>(code) >= n_codes) throw std::invalid_argument(what);
    }
}

NodeRows node_rows(const NodeMeasure &m, const std::int64_t *rows, std::size_t n) {
    NodeRows node;
    if (m.measure == Measure::Skew) {
        node.flags = gathered(m.flags, rows, n);
        return node;
    }
    if (m.measure == Measure::Pearson) {
        node.a = gathered(m.a, rows, n);
        node.b = gathered(m.b, rows, n);
    } else {
        node.first = gathered(m.first, rows, n);
        node.second = gathered(m.second, rows, n);
        check_codes(node.first, m.n_first, "a code of the measure's first column is past its categories");
        check_codes(node.second, m.n_second, "a code of the measure's second column is past its categories");
    }
    node.groups = m.groups != nullptr ? gathered(m.groups, rows, n) : std::vector<std::int64_t>(n, 0);
    check_codes(node.groups, m.n_groups, "a group is past the number of groups");
    return node;
}

// The measure's values [group * k + candidate] on the left and the right of every candidate, or
// false where Cramer's V would need more table cells than allowed.
bool side_values(const NodeMeasure &m, const NodeRows &node, const std::int64_t *buckets, std::size_t n, std::size_t k,
                 bool cumulative, std::vector<double> &left, std::vector<double> &right) {
    if (m.measure == Measure::Pearson) {
        auto sides = pearson_sides::side_correlations(
            node.a.data(), node.b.data(), buckets, node.groups.data(), n, k, m.n_groups, cumulative,
            cumulative ? pearson_sides::RightSide::Greater : pearson_sides::RightSide::Complement);
        left.swap(sides.left);
        right.swap(sides.right);
        return true;
    }
    const std::size_t n_buckets = k + (cumulative ? 2 : 1);
    if (static_cast<double>(m.n_groups) * static_cast<double>(m.n_first) * static_cast<double>(m.n_second) *
            static_cast<double>(n_buckets) >
        static_cast<double>(m.max_table_cells)) {
        return false;
    }
    auto sides =
        contingency::cramers_v_code_sides(node.groups.data(), node.first.data(), node.second.data(), buckets, n,
                                          m.n_groups, m.n_first, m.n_second, n_buckets, k, cumulative, cumulative);
    left.swap(sides.left);
    right.swap(sides.right);
    return true;
}

// The score of one side of candidate j from the measure's values per group.
double side_score(const NodeMeasure &m, const std::vector<double> &values, std::size_t k, std::size_t j) {
    if (m.combine == Combine::Size) return std::fabs(values[j]);
    return std::fabs(values[j] - values[k + j]);
}

bool counted(const NodeMeasure &m, std::int64_t count) {
    const auto rows = static_cast<double>(count);  // exact: fewer than 2^53 rows
    return m.strict ? rows > m.min_samples : rows >= m.min_samples;
}

// The larger of a scored part and the score so far, as Python's max(part, score) takes it.
double larger(double part, double score) { return score > part ? score : part; }

// Order statistics of values that are neither NaN nor all equal: the values at the ascending
// positions `at` of their ascending order, without sorting them all. Whole numbers of a small span
// are counted, as the split search counts them; other values are counted into cells of equal width
// between the lowest and the highest value (a cell's values all lie below the next cell's, as
// (value - lowest) * scale never decreases as the value grows), and only the cells that hold a
// wanted position are sorted.
template <typename T>
std::vector<T> order_statistics(const std::vector<T> &values, T low, T high, const std::vector<std::size_t> &at) {
    const std::size_t n = values.size();
    std::vector<T> out;
    out.reserve(at.size());
    split_search::Distinct<T> distinct;
    if (split_search::distinct_small_integers(values.data(), n, kCountingSpan, distinct)) {
        std::size_t d = 0;
        auto seen = static_cast<std::size_t>(distinct.counts[0]);
        for (const std::size_t p : at) {
            while (p >= seen) seen += static_cast<std::size_t>(distinct.counts[++d]);
            out.push_back(distinct.values[d]);
        }
        return out;
    }
    const double lowest = static_cast<double>(low);
    const double span = static_cast<double>(high) - lowest;
    const std::size_t cells = std::min<std::size_t>(kMaxCells, std::max<std::size_t>(1, n / kValuesPerCell));
    const double scale = static_cast<double>(cells) / span;
    // Counts of 32 bits: a node of 2^32 rows or more is sorted whole, as is a span past the doubles.
    if (!std::isfinite(lowest) || !std::isfinite(span) || !std::isfinite(scale) || !(scale > 0.0) ||
        n >= (std::size_t{1} << 32)) {
        std::vector<T> sorted(values);
        std::sort(sorted.begin(), sorted.end());
        for (const std::size_t p : at) out.push_back(sorted[p]);
        return out;
    }
    const double last = static_cast<double>(cells - 1);
    auto cell = [&](T v) {
        const double x = (static_cast<double>(v) - lowest) * scale;
        return x >= last ? cells - 1 : static_cast<std::size_t>(x);
    };
    // start[c]: the values in cells below c.
    std::vector<std::uint32_t> start(cells + 1, 0);
    for (const T v : values) ++start[cell(v) + 1];
    for (std::size_t c = 0; c < cells; ++c) start[c + 1] += start[c];
    std::vector<std::int32_t> slot(cells, -1);
    std::vector<std::size_t> wanted, cell_of(at.size());
    for (std::size_t i = 0; i < at.size(); ++i) {
        const auto c =
            static_cast<std::size_t>(std::upper_bound(start.begin(), start.end(), at[i]) - start.begin()) - 1;
        cell_of[i] = c;
        if (slot[c] < 0) {
            slot[c] = static_cast<std::int32_t>(wanted.size());
            wanted.push_back(c);
        }
    }
    std::vector<std::size_t> offset(wanted.size() + 1, 0);
    for (std::size_t w = 0; w < wanted.size(); ++w) offset[w + 1] = offset[w] + start[wanted[w] + 1] - start[wanted[w]];
    std::vector<T> held(offset.back());
    std::vector<std::size_t> fill(offset.begin(), offset.end() - 1);
    for (const T v : values) {
        const std::int32_t w = slot[cell(v)];
        if (w >= 0) held[fill[static_cast<std::size_t>(w)]++] = v;
    }
    for (std::size_t w = 0; w < wanted.size(); ++w) {
        std::sort(held.begin() + static_cast<std::ptrdiff_t>(offset[w]),
                  held.begin() + static_cast<std::ptrdiff_t>(offset[w + 1]));
    }
    for (std::size_t i = 0; i < at.size(); ++i) {
        const std::size_t c = cell_of[i];
        out.push_back(held[offset[static_cast<std::size_t>(slot[c])] + at[i] - start[c]]);
    }
    return out;
}

double positive_zero(double v) { return v + 0.0; }
std::int64_t positive_zero(std::int64_t v) { return v; }
bool is_nan(double v) { return std::isnan(v); }
bool is_nan(std::int64_t) { return false; }

// The thresholds of a node: the distinct linear quantiles of its values at the levels step,
// 2 * step, ... below 1 (step = min_samples / rows, at least 0.01), else the median, as the split
// search reads them off the sorted values; every -0.0 has been read as 0.0, as it does.
template <typename T>
std::vector<double> thresholds_of(const std::vector<T> &values, T low, T high, double min_samples) {
    const std::size_t n = values.size();
    const double step = std::max(min_samples / static_cast<double>(n), kMinQuantileStep);
    const auto k = static_cast<std::int64_t>(std::floor(1.0 / step));
    std::vector<quantile::Neighbours> around;
    for (std::int64_t i = 1; i < k; ++i) around.push_back(quantile::neighbours(n, static_cast<double>(i) * step));
    std::vector<std::size_t> at;
    for (const auto &neighbours : around) {
        at.push_back(neighbours.previous);
        at.push_back(neighbours.next);
    }
    if (around.empty()) {
        if (n % 2 == 0) at.push_back(n / 2 - 1);
        at.push_back(n / 2);
    }
    std::sort(at.begin(), at.end());
    at.erase(std::unique(at.begin(), at.end()), at.end());
    const std::vector<T> found = order_statistics(values, low, high, at);
    auto value = [&](std::size_t p) {
        return found[static_cast<std::size_t>(std::lower_bound(at.begin(), at.end(), p) - at.begin())];
    };
    if (around.empty()) {
        std::vector<T> middle;
        for (const std::size_t p : at) middle.push_back(value(p));
        return {quantile::median_sorted(middle.data(), middle.size())};
    }
    std::vector<double> quantiles;
    for (const auto &neighbours : around) {
        quantiles.push_back(quantile::lerp(value(neighbours.previous), value(neighbours.next), neighbours.gamma));
    }
    return split_search::distinct_quantiles(std::move(quantiles));
}

// The node's values of a continuous column, every -0.0 read as 0.0 (which compares as -0.0 does), and
// its thresholds: Scored, or Skip for values without two distinct ones, or Fallback for a NaN value
// or a NaN threshold (between infinite values), which no row is on either side of.
template <typename T>
struct ThresholdColumn {
    Status status = Status::Skip;
    std::vector<T> values;
    std::vector<double> thresholds;
};

template <typename T>
ThresholdColumn<T> threshold_column(const T *column, const std::int64_t *rows, std::size_t n, double min_samples) {
    ThresholdColumn<T> out;
    if (n == 0) return out;
    out.values.resize(n);
    bool nan = false;
    T low = positive_zero(column[rows[0]]), high = low;
    for (std::size_t i = 0; i < n; ++i) {
        const T v = positive_zero(column[rows[i]]);
        out.values[i] = v;
        nan |= is_nan(v);
        low = v < low ? v : low;
        high = v > high ? v : high;
    }
    if (nan) {
        out.status = Status::Fallback;
        return out;
    }
    if (!(low != high)) return out;
    out.thresholds = thresholds_of(out.values, low, high, min_samples);
    const bool nan_threshold =
        std::any_of(out.thresholds.begin(), out.thresholds.end(), [](double t) { return std::isnan(t); });
    out.status = nan_threshold ? Status::Fallback : Status::Scored;
    return out;
}

template <typename T>
ColumnBuckets buckets_of(const ThresholdColumn<T> &column) {
    ColumnBuckets out;
    out.status = column.status;
    if (column.status != Status::Scored) return out;
    out.thresholds = column.thresholds;
    out.buckets.resize(column.values.size());
    pearson_sides::threshold_buckets(column.values.data(), column.values.size(), out.thresholds.data(),
                                     out.thresholds.size(), out.buckets.data());
    return out;
}

// The score of every threshold, with the rows at or below it and above it; no score where Cramer's
// V would need more table cells than allowed.
struct ThresholdScores {
    std::vector<double> score;
    std::vector<std::int64_t> left, right;
};

// A measured tree's: 0.0 with fewer than 2 rows on a side, else the larger of 0.0 and the scores of
// the sides that count (a NaN side left out).
ThresholdScores measured_scores(const BucketsView &column, std::size_t n, const NodeMeasure &m, const NodeRows &node) {
    ThresholdScores out;
    const std::size_t k = column.k;
    std::vector<double> left_values, right_values;
    if (!side_values(m, node, column.buckets, n, k, true, left_values, right_values)) return out;
    std::vector<std::int64_t> per_bucket(k + 2, 0);
    for (std::size_t i = 0; i < n; ++i) ++per_bucket[static_cast<std::size_t>(column.buckets[i])];
    std::int64_t left = 0, with_value = 0;
    for (std::size_t j = 0; j <= k; ++j) with_value += per_bucket[j];
    for (std::size_t j = 0; j < k; ++j) {
        left += per_bucket[j];
        const std::int64_t right = with_value - left;
        double score = 0.0;
        const double sides[2] = {side_score(m, left_values, k, j), side_score(m, right_values, k, j)};
        const std::int64_t counts[2] = {left, right};
        for (int s = 0; s < 2; ++s) {
            if (counted(m, counts[s]) && !std::isnan(sides[s]) && !(score > sides[s])) score = sides[s];
        }
        out.score.push_back(left < 2 || right < 2 ? 0.0 : score);
        out.left.push_back(left);
        out.right.push_back(right);
    }
    return out;
}

// The skew tree's: the larger of 0.0, the left side's skew and the right side's (the rows above it).
template <typename T>
ThresholdScores skew_scores(const ThresholdColumn<T> &column, const NodeRows &node) {
    skew::SplitScores sides =
        skew::threshold_scores(column.values.data(), node.flags.data(), column.values.size(), column.thresholds.data(),
                               column.thresholds.size(), skew::RightSide::Greater);
    ThresholdScores out;
    for (std::size_t j = 0; j < column.thresholds.size(); ++j) {
        const double left = 0.0 > sides.left_skew[j] ? 0.0 : sides.left_skew[j];
        out.score.push_back(left > sides.right_skew[j] ? left : sides.right_skew[j]);
    }
    out.left.swap(sides.left_rows);
    out.right.swap(sides.right_rows);
    return out;
}

// The first of the highest scores of the thresholds with rows on both sides of them (the lowest
// value at or below, the highest above).
ColumnScore best_threshold(std::vector<double> thresholds, const ThresholdScores &scores) {
    ColumnScore out;
    if (scores.score.empty()) {
        out.status = Status::Fallback;
        return out;
    }
    out.status = Status::Scored;
    out.score = -kInf;
    for (std::size_t j = 0; j < thresholds.size(); ++j) {
        if (scores.left[j] > 0 && scores.right[j] > 0 && scores.score[j] > out.score) {
            out.score = scores.score[j];
            out.best = static_cast<std::int64_t>(j);
        }
    }
    out.thresholds = std::move(thresholds);
    return out;
}

template <typename T>
ColumnScore continuous_score(const T *column, const std::int64_t *rows, std::size_t n, const NodeMeasure &m,
                             const NodeRows &node, const BucketsView *given) {
    ColumnScore out;
    if (m.measure == Measure::Skew) {
        const ThresholdColumn<T> values = threshold_column(column, rows, n, m.min_samples);
        out.status = values.status;
        return values.status == Status::Scored ? best_threshold(values.thresholds, skew_scores(values, node)) : out;
    }
    ColumnBuckets own;
    BucketsView buckets;
    if (given != nullptr) {
        buckets = *given;
    } else {
        own = buckets_of(threshold_column(column, rows, n, m.min_samples));
        buckets = BucketsView{own.status, own.thresholds.data(), own.thresholds.size(), own.buckets.data()};
    }
    out.status = buckets.status;
    if (buckets.status != Status::Scored) return out;
    return best_threshold(std::vector<double>(buckets.thresholds, buckets.thresholds + buckets.k),
                          measured_scores(buckets, n, m, node));
}

ColumnScore categorical_score(const SplitColumn &column, const std::int64_t *rows, std::size_t n, const NodeMeasure &m,
                              const NodeRows &node) {
    ColumnScore out;
    const std::size_t n_codes = column.n_codes;
    std::vector<std::int64_t> codes = gathered(column.integers, rows, n);
    std::vector<std::int64_t> counts(n_codes, 0), order;
    for (const std::int64_t code : codes) {
        if (code < 0) {
            out.status = Status::Fallback;
            return out;
        }
        if (static_cast<std::size_t>(code) >= n_codes) throw std::invalid_argument("a code is past its categories");
        if (counts[static_cast<std::size_t>(code)]++ == 0) order.push_back(code);
    }
    if (order.size() < 2) return out;
    out.status = Status::Scored;
    if (m.measure == Measure::Skew) {
        // Every part counts, whatever its rows.
        const skew::SplitScores sides = skew::code_scores(codes.data(), node.flags.data(), n, n_codes);
        for (const std::int64_t code : order)
            out.score = larger(sides.left_skew[static_cast<std::size_t>(code)], out.score);
        return out;
    }
    std::vector<double> left_values, rest;
    if (!side_values(m, node, codes.data(), n, n_codes, false, left_values, rest)) {
        out.status = Status::Fallback;
        return out;
    }
    // The split scores as its largest part, in order of first appearance: one part per category.
    for (const std::int64_t code : order) {
        const auto c = static_cast<std::size_t>(code);
        if (!counted(m, counts[c])) continue;
        const double part = side_score(m, left_values, n_codes, c);
        if (!std::isnan(part)) out.score = larger(part, out.score);
    }
    return out;
}

}  // namespace

namespace {

void check_rows(const std::int64_t *rows, std::size_t n_rows, std::size_t n_all) {
    for (std::size_t i = 0; i < n_rows; ++i) {
        if (rows[i] < 0 || static_cast<std::size_t>(rows[i]) >= n_all) {
            throw std::invalid_argument("a row is past the data");
        }
    }
}

}  // namespace

std::vector<ColumnBuckets> node_threshold_buckets(const std::int64_t *rows, std::size_t n_rows, std::size_t n_all,
                                                  const std::vector<SplitColumn> &columns, double min_samples,
                                                  std::size_t threads) {
    check_rows(rows, n_rows, n_all);
    std::vector<ColumnBuckets> out(columns.size());
    parallel_for(columns.size(), threads, [&](std::size_t c) {
        const SplitColumn &column = columns[c];
        if (column.categorical) return;
        out[c] = column.doubles != nullptr ? buckets_of(threshold_column(column.doubles, rows, n_rows, min_samples))
                                           : buckets_of(threshold_column(column.integers, rows, n_rows, min_samples));
    });
    return out;
}

std::vector<ColumnScore> node_split_scores(const std::int64_t *rows, std::size_t n_rows, std::size_t n_all,
                                           const NodeMeasure &measure, const std::vector<SplitColumn> &columns,
                                           std::size_t threads, const std::vector<BucketsView> *given) {
    check_rows(rows, n_rows, n_all);
    if (given != nullptr && given->size() != columns.size()) {
        throw std::invalid_argument("given buckets for every column or none");
    }
    const NodeRows node = node_rows(measure, rows, n_rows);
    std::vector<ColumnScore> scores(columns.size());
    parallel_for(columns.size(), threads, [&](std::size_t c) {
        const SplitColumn &column = columns[c];
        if (column.categorical) {
            scores[c] = categorical_score(column, rows, n_rows, measure, node);
        } else {
            const BucketsView *shared = given != nullptr ? &(*given)[c] : nullptr;
            scores[c] = column.doubles != nullptr
                            ? continuous_score(column.doubles, rows, n_rows, measure, node, shared)
                            : continuous_score(column.integers, rows, n_rows, measure, node, shared);
        }
    });
    return scores;
}

}  // namespace node_split_scores
}  // namespace vorq
