// The best candidate split of every split column of an issue-tree node (see node_split_scores.hpp).
#include "vorq/node_split_scores.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "vorq/bin_search.hpp"
#include "vorq/contingency.hpp"
#include "vorq/parallel.hpp"
#include "vorq/pearson_sides.hpp"
#include "vorq/side_rules.hpp"
#include "vorq/skew.hpp"
#include "vorq/split_search.hpp"

namespace vorq {
namespace node_split_scores {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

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
                 bool cumulative, side_rules::MissingSide missing, std::vector<double> &left,
                 std::vector<double> &right) {
    if (m.measure == Measure::Pearson) {
        auto sides = pearson_sides::side_correlations(node.a.data(), node.b.data(), buckets, node.groups.data(), n, k,
                                                      m.n_groups, cumulative, missing);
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
                                          m.n_groups, m.n_first, m.n_second, n_buckets, k, cumulative, missing);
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
    return side_rules::counts_side(count, m.min_samples, m.strict);
}

// The larger of a scored part and the score so far, as Python's max(part, score) takes it.
double larger(double part, double score) { return score > part ? score : part; }

// A continuous column's status from its thresholds: a missing value or threshold leaves it to the
// caller, whether or not it has two distinct values.
ColumnStatus status_of(bool splittable, bool missing) {
    if (missing) return ColumnStatus::Fallback;
    return splittable ? ColumnStatus::Scored : ColumnStatus::Skip;
}

// The thresholds of a column and the threshold bucket of each of its node's rows.
template <typename T>
ColumnBuckets buckets_of(const split_search::NodeThresholds<T> &column) {
    ColumnBuckets out;
    out.status = status_of(column.splittable, column.missing);
    if (out.status != ColumnStatus::Scored) return out;
    out.thresholds = column.thresholds;
    out.buckets.resize(column.values.size());
    bin_search::threshold_buckets(column.values.data(), column.values.size(), out.thresholds.data(),
                                  out.thresholds.size(), out.buckets.data());
    return out;
}

// The score of every threshold, with the rows at or below it and above it; no score where Cramer's
// V would need more table cells than allowed.
struct ThresholdScores {
    std::vector<double> score;
    std::vector<std::int64_t> left, right;
};

// A measured tree's: 0.0 without the minimum of rows on each side, else the larger of 0.0 and the
// scores of the sides that count (a NaN side left out).
ThresholdScores measured_scores(const BucketsView &column, std::size_t n, const NodeMeasure &m, const NodeRows &node,
                                side_rules::MissingSide missing) {
    ThresholdScores out;
    const std::size_t k = column.k;
    std::vector<double> left_values, right_values;
    if (!side_values(m, node, column.buckets, n, k, true, missing, left_values, right_values)) return out;
    std::vector<std::int64_t> per_bucket(k + 2, 0);
    for (std::size_t i = 0; i < n; ++i) ++per_bucket[static_cast<std::size_t>(column.buckets[i])];
    std::int64_t left = 0, with_value = 0;
    for (std::size_t j = 0; j <= k; ++j) with_value += per_bucket[j];
    const std::int64_t rest = side_rules::right_of(missing, static_cast<std::int64_t>(n), with_value);
    for (std::size_t j = 0; j < k; ++j) {
        left += per_bucket[j];
        const std::int64_t right = rest - left;
        double score = 0.0;
        const double sides[2] = {side_score(m, left_values, k, j), side_score(m, right_values, k, j)};
        const std::int64_t counts[2] = {left, right};
        for (int s = 0; s < 2; ++s) {
            if (counted(m, counts[s]) && !std::isnan(sides[s]) && !(score > sides[s])) score = sides[s];
        }
        out.score.push_back(side_rules::holds_rows_a_side(left, right, m.min_side_rows) ? score : 0.0);
        out.left.push_back(left);
        out.right.push_back(right);
    }
    return out;
}

// The skew tree's: the larger of 0.0, the left side's skew and the right side's (the rows above it).
template <typename T>
ThresholdScores skew_scores(const split_search::NodeThresholds<T> &column, const NodeRows &node,
                            side_rules::MissingSide missing) {
    skew::SplitScores sides = skew::threshold_scores(column.values.data(), node.flags.data(), column.values.size(),
                                                     column.thresholds.data(), column.thresholds.size(), missing);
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
        out.status = ColumnStatus::Fallback;
        return out;
    }
    out.status = ColumnStatus::Scored;
    out.score = -kInf;
    for (std::size_t j = 0; j < thresholds.size(); ++j) {
        if (side_rules::divides(scores.left[j], scores.right[j]) &&
            side_rules::first_strictly_better(scores.score[j], out.score)) {
            out.score = scores.score[j];
            out.best = static_cast<std::int64_t>(j);
        }
    }
    out.thresholds = std::move(thresholds);
    return out;
}

template <typename T>
ColumnScore continuous_score(const T *column, const std::int64_t *rows, std::size_t n, const NodeMeasure &m,
                             const Levels &levels, side_rules::MissingSide missing, const NodeRows &node,
                             const BucketsView *given) {
    ColumnScore out;
    if (m.measure == Measure::Skew) {
        const auto values = split_search::node_thresholds(column, rows, n, levels.data(), levels.size());
        out.status = status_of(values.splittable, values.missing);
        return out.status == ColumnStatus::Scored
                   ? best_threshold(values.thresholds, skew_scores(values, node, missing))
                   : out;
    }
    ColumnBuckets own;
    BucketsView buckets;
    if (given != nullptr) {
        buckets = *given;
    } else {
        own = buckets_of(split_search::node_thresholds(column, rows, n, levels.data(), levels.size()));
        buckets = BucketsView{own.status, own.thresholds.data(), own.thresholds.size(), own.buckets.data()};
    }
    out.status = buckets.status;
    if (buckets.status != ColumnStatus::Scored) return out;
    return best_threshold(std::vector<double>(buckets.thresholds, buckets.thresholds + buckets.k),
                          measured_scores(buckets, n, m, node, missing));
}

ColumnScore categorical_score(const SplitColumn &column, const std::int64_t *rows, std::size_t n, const NodeMeasure &m,
                              side_rules::MissingSide missing, const NodeRows &node) {
    ColumnScore out;
    const std::size_t n_codes = column.n_codes;
    std::vector<std::int64_t> codes = gathered(column.integers, rows, n);
    std::vector<std::int64_t> counts(n_codes, 0), order;
    for (const std::int64_t code : codes) {
        if (code < 0) {
            out.status = ColumnStatus::Fallback;
            return out;
        }
        if (static_cast<std::size_t>(code) >= n_codes) throw std::invalid_argument("a code is past its categories");
        if (counts[static_cast<std::size_t>(code)]++ == 0) order.push_back(code);
    }
    if (order.size() < 2) return out;
    out.status = ColumnStatus::Scored;
    if (m.measure == Measure::Skew) {
        // Every part counts, whatever its rows.
        const skew::SplitScores sides = skew::code_scores(codes.data(), node.flags.data(), n, n_codes);
        for (const std::int64_t code : order)
            out.score = larger(sides.left_skew[static_cast<std::size_t>(code)], out.score);
        return out;
    }
    std::vector<double> left_values, rest;
    if (!side_values(m, node, codes.data(), n, n_codes, false, missing, left_values, rest)) {
        out.status = ColumnStatus::Fallback;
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
                                                  const std::vector<SplitColumn> &columns, const Levels &levels,
                                                  std::size_t threads) {
    check_rows(rows, n_rows, n_all);
    std::vector<ColumnBuckets> out(columns.size());
    parallel_for(columns.size(), threads, [&](std::size_t c) {
        const SplitColumn &column = columns[c];
        if (column.categorical) return;
        out[c] =
            column.doubles != nullptr
                ? buckets_of(split_search::node_thresholds(column.doubles, rows, n_rows, levels.data(), levels.size()))
                : buckets_of(
                      split_search::node_thresholds(column.integers, rows, n_rows, levels.data(), levels.size()));
    });
    return out;
}

std::vector<ColumnScore> node_split_scores(const std::int64_t *rows, std::size_t n_rows, std::size_t n_all,
                                           const NodeMeasure &measure, const std::vector<SplitColumn> &columns,
                                           const Levels &levels, side_rules::MissingSide missing, std::size_t threads,
                                           const std::vector<BucketsView> *given) {
    check_rows(rows, n_rows, n_all);
    if (given != nullptr && given->size() != columns.size()) {
        throw std::invalid_argument("given buckets for every column or none");
    }
    const NodeRows node = node_rows(measure, rows, n_rows);
    std::vector<ColumnScore> scores(columns.size());
    parallel_for(columns.size(), threads, [&](std::size_t c) {
        const SplitColumn &column = columns[c];
        if (column.categorical) {
            scores[c] = categorical_score(column, rows, n_rows, measure, missing, node);
        } else {
            const BucketsView *shared = given != nullptr ? &(*given)[c] : nullptr;
            scores[c] = column.doubles != nullptr
                            ? continuous_score(column.doubles, rows, n_rows, measure, levels, missing, node, shared)
                            : continuous_score(column.integers, rows, n_rows, measure, levels, missing, node, shared);
        }
    });
    return scores;
}

}  // namespace node_split_scores
}  // namespace vorq
