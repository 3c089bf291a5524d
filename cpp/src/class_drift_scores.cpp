#include "vorq/class_drift_scores.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "vorq/bin_search.hpp"
#include "vorq/interleaved_counts.hpp"
#include "vorq/parallel.hpp"
#include "vorq/quantile.hpp"
#include "vorq/ranks.hpp"
#include "vorq/side_class_counts.hpp"
#include "vorq/side_rules.hpp"
#include "vorq/split_search.hpp"

namespace vorq {
namespace class_drift_scores {

namespace {

// np.sum of a short contiguous row: the reduction starts from the identity 0.0.
double numpy_sum(const double *values, std::size_t n) { return 0.0 + ranks::pairwise_sum(values, n); }

// scipy.special.rel_entr.
double rel_entr(double x, double y) {
    if (std::isnan(x) || std::isnan(y)) return std::numeric_limits<double>::quiet_NaN();
    if (x > 0.0 && y > 0.0) return x * std::log(x / y);
    if (x == 0.0 && y >= 0.0) return 0.0;
    return std::numeric_limits<double>::infinity();
}

// Each value divided by the values' sum, as SciPy normalises a distribution.
void normalise(const double *values, std::size_t n, double *out) {
    const double total = numpy_sum(values, n);
    for (std::size_t i = 0; i < n; ++i) out[i] = 1.0 * values[i] / total;
}

// `scratch` holds 4 n doubles.
double kl_divergence(const double *base, const double *comparison, std::size_t n, double *scratch) {
    double *p = scratch, *q = scratch + n, *terms = scratch + 2 * n;
    normalise(base, n, p);
    normalise(comparison, n, q);
    for (std::size_t i = 0; i < n; ++i) terms[i] = rel_entr(p[i], q[i]);
    return numpy_sum(terms, n);
}

double jensen_shannon_distance(const double *base, const double *comparison, std::size_t n, double *scratch) {
    double *p = scratch, *q = scratch + n, *left = scratch + 2 * n, *right = scratch + 3 * n;
    normalise(base, n, p);
    normalise(comparison, n, q);
    for (std::size_t i = 0; i < n; ++i) {
        const double m = (p[i] + q[i]) / 2.0;
        left[i] = rel_entr(p[i], m);
        right[i] = rel_entr(q[i], m);
    }
    const double js = numpy_sum(left, n) + numpy_sum(right, n);
    // Two distributions equal up to their last bit can sum to a rounding error below zero; a distance
    // is never negative (NaN stays NaN).
    return std::sqrt(std::max(js / 2.0, 0.0));
}

// The integral of |F - G| over the pooled values, F and G the empirical distribution functions
// (a sample's count at or below each pooled value over its size) times the gaps between them.
double earth_mover_distance(const double *base, const double *comparison, std::size_t n, double *scratch) {
    if (n == 0) return std::numeric_limits<double>::quiet_NaN();
    double *pooled = scratch, *terms = scratch + 2 * n;
    std::copy(base, base + n, pooled);
    std::copy(comparison, comparison + n, pooled + n);
    std::sort(pooled, pooled + 2 * n);
    const double size = static_cast<double>(n);
    for (std::size_t k = 0; k + 1 < 2 * n; ++k) {
        const double at = pooled[k];
        const auto below = [at](const double *values, std::size_t count) {
            return static_cast<double>(std::count_if(values, values + count, [at](double v) { return v <= at; }));
        };
        const double gap = pooled[k + 1] - pooled[k];
        terms[k] = std::fabs(below(base, n) / size - below(comparison, n) / size) * gap;
    }
    return numpy_sum(terms, 2 * n - 1);
}

// The shares of each target class within each feature class of one side, (count / rows) / (class
// rows / rows), transposed: one contiguous row of target shares per feature class.
void class_shares(const std::int64_t *counts, std::int64_t counted, std::size_t n_target, std::size_t n_feature,
                  std::vector<double> &shares, std::vector<std::int64_t> &class_rows) {
    const double rows = static_cast<double>(counted);
    class_rows.assign(n_feature, 0);
    for (std::size_t t = 0; t < n_target; ++t) {
        for (std::size_t f = 0; f < n_feature; ++f) class_rows[f] += counts[t * n_feature + f];
    }
    shares.resize(n_target * n_feature);
    for (std::size_t f = 0; f < n_feature; ++f) {
        const double class_share = static_cast<double>(class_rows[f]) / rows;
        for (std::size_t t = 0; t < n_target; ++t) {
            shares[f * n_target + t] = static_cast<double>(counts[t * n_feature + f]) / rows / class_share;
        }
    }
}

// The node's counts over all its rows of one sample, and the rows counted.
std::int64_t whole_counts(const std::int64_t *target, const std::int64_t *feature, std::size_t n_rows,
                          std::size_t n_target, std::size_t n_feature, std::vector<std::int64_t> &counts) {
    counts.assign(n_target * n_feature, 0);
    std::int64_t counted = 0;
    for (std::size_t row = 0; row < n_rows; ++row) {
        if (target[row] < 0 || feature[row] < 0) continue;
        if (static_cast<std::size_t>(target[row]) >= n_target || static_cast<std::size_t>(feature[row]) >= n_feature) {
            throw std::invalid_argument("class code outside the class range");
        }
        ++counts[static_cast<std::size_t>(target[row]) * n_feature + static_cast<std::size_t>(feature[row])];
        ++counted;
    }
    return counted;
}

// The left sides' counts followed by the right sides' (the whole minus the left: the sweeps' rule puts
// the rows without a value on the right).
struct BothSides {
    std::vector<std::int64_t> counts;
    std::vector<std::int64_t> counted;
};

BothSides both_sides(const side_class_counts::SideCounts &left, const std::vector<std::int64_t> &whole,
                     std::int64_t whole_counted, std::size_t n_candidates) {
    const std::size_t cells = whole.size();
    BothSides sides;
    sides.counts.resize(2 * n_candidates * cells);
    sides.counted.resize(2 * n_candidates);
    for (std::size_t c = 0; c < n_candidates; ++c) {
        std::int64_t counted = 0;
        const std::int64_t *from = left.class_counts.data() + c * cells;
        std::int64_t *to_left = sides.counts.data() + c * cells;
        std::int64_t *to_right = sides.counts.data() + (n_candidates + c) * cells;
        for (std::size_t cell = 0; cell < cells; ++cell) {
            to_left[cell] = from[cell];
            to_right[cell] = side_rules::rest_of_node(whole[cell], from[cell]);
            counted += from[cell];
        }
        sides.counted[c] = counted;
        sides.counted[n_candidates + c] = side_rules::rest_of_node(whole_counted, counted);
    }
    return sides;
}

}  // namespace

double class_distance(const double *base, const double *comparison, std::size_t n, Measure measure, double *scratch) {
    switch (measure) {
        case Measure::kl_divergence:
            return kl_divergence(base, comparison, n, scratch);
        case Measure::jensen_shannon_distance:
            return jensen_shannon_distance(base, comparison, n, scratch);
        case Measure::earth_mover_distance:
            return earth_mover_distance(base, comparison, n, scratch);
    }
    throw std::invalid_argument("unknown concept-drift measure");
}

double class_distance(const double *base, const double *comparison, std::size_t n, Measure measure) {
    std::vector<double> scratch(4 * n);
    return class_distance(base, comparison, n, measure, scratch.data());
}

void side_scores(SideClassCounts base, SideClassCounts comparison, std::size_t n_sides, std::size_t n_target_classes,
                 std::size_t n_feature_classes, Measure measure, double *scores, std::uint8_t *measured) {
    const std::size_t cells = n_target_classes * n_feature_classes;
    std::vector<double> base_shares, comparison_shares;
    std::vector<std::int64_t> base_rows, comparison_rows;
    std::vector<double> scratch(4 * n_target_classes);
    for (std::size_t side = 0; side < n_sides; ++side) {
        scores[side] = 0.0;
        measured[side] = base.counted[side] > 0 && comparison.counted[side] > 0;
        if (!measured[side]) continue;
        class_shares(base.counts + side * cells, base.counted[side], n_target_classes, n_feature_classes, base_shares,
                     base_rows);
        class_shares(comparison.counts + side * cells, comparison.counted[side], n_target_classes, n_feature_classes,
                     comparison_shares, comparison_rows);
        bool any = false, present = false;
        double largest = 0.0;
        for (std::size_t f = 0; f < n_feature_classes; ++f) {
            // A class without rows in either sample has no shares (NaN) and is not measured.
            if (base_rows[f] == 0 || comparison_rows[f] == 0) continue;
            const double distance = class_distance(base_shares.data() + f * n_target_classes,
                                                   comparison_shares.data() + f * n_target_classes, n_target_classes,
                                                   measure, scratch.data());
            any = true;
            // The first of equal largest values stands; a NaN neither stands nor hides a larger value.
            if (!std::isnan(distance) && (!present || distance > largest)) {
                largest = distance;
                present = true;
            }
        }
        scores[side] = !any ? 0.0 : present ? largest : std::numeric_limits<double>::quiet_NaN();
    }
}

namespace {

// The node's class counts over all its rows in both samples, which every right side is taken from.
// Each row's (target, feature) cell too, which every feature's side counts read.
struct WholeNode {
    std::vector<std::int64_t> base, comparison;
    std::int64_t base_counted, comparison_counted;
    std::vector<std::int64_t> base_cells, comparison_cells;

    WholeNode(const NodeRows &rows, std::size_t n_target_classes, std::size_t n_feature_classes)
        : base_counted(whole_counts(rows.base_target, rows.base_feature, rows.n_base, n_target_classes,
                                    n_feature_classes, base)),
          comparison_counted(whole_counts(rows.comparison_target, rows.comparison_feature, rows.n_comparison,
                                          n_target_classes, n_feature_classes, comparison)),
          base_cells(side_class_counts::class_cells(rows.base_target, rows.base_feature, rows.n_base, n_target_classes,
                                                    n_feature_classes)),
          comparison_cells(side_class_counts::class_cells(rows.comparison_target, rows.comparison_feature,
                                                          rows.n_comparison, n_target_classes, n_feature_classes)) {}

    // From the cells of the whole samples, read at the node's row numbers.
    WholeNode(const NodeRows &rows, const NodeRowNumbers &numbers, std::size_t n_cells) {
        base_counted = read_cells(rows.base_sample_cells, numbers.base, rows.n_base, n_cells, base, base_cells);
        comparison_counted = read_cells(rows.comparison_sample_cells, numbers.comparison, rows.n_comparison, n_cells,
                                        comparison, comparison_cells);
    }

    // The node's cells of one sample and their counts; answers the rows counted.
    static std::int64_t read_cells(const std::int64_t *sample_cells, const std::int64_t *numbers, std::size_t n_rows,
                                   std::size_t n_cells, std::vector<std::int64_t> &counts,
                                   std::vector<std::int64_t> &cells) {
        counts.assign(n_cells, 0);
        cells.resize(n_rows);
        std::int64_t counted = 0;
        for (std::size_t r = 0; r < n_rows; ++r) {
            const std::int64_t cell = sample_cells[numbers[r]];
            if (cell < 0) {
                cells[r] = -1;
                continue;
            }
            if (static_cast<std::size_t>(cell) >= n_cells)
                throw std::invalid_argument("class code outside the class range");
            cells[r] = cell;
            ++counts[static_cast<std::size_t>(cell)];
            ++counted;
        }
        return counted;
    }
};

// The threads worth starting for `n_features` features of a node with `n_candidates` candidates in all,
// `n_counted` of the features counted from the node's rows.
std::size_t feature_threads(const NodeRows &rows, std::size_t n_features, std::size_t n_counted,
                            std::size_t n_candidates, std::size_t cells, std::size_t threads) {
    const std::size_t work = n_counted * (rows.n_base + rows.n_comparison) + 2 * n_candidates * cells;
    return threads_for_work(threads, n_features, work);
}

// The scores of both sides of each of n candidates from the class counts on their left sides.
FeatureScores scores_of_sides(const WholeNode &whole, const side_class_counts::SideCounts &base_left,
                              const side_class_counts::SideCounts &comparison_left, std::size_t n,
                              std::size_t n_target_classes, std::size_t n_feature_classes, Measure measure) {
    const BothSides base = both_sides(base_left, whole.base, whole.base_counted, n);
    const BothSides comparison = both_sides(comparison_left, whole.comparison, whole.comparison_counted, n);
    FeatureScores result;
    result.scores.resize(2 * n);
    result.measured.resize(2 * n);
    side_scores({base.counts.data(), base.counted.data()}, {comparison.counts.data(), comparison.counted.data()}, 2 * n,
                n_target_classes, n_feature_classes, measure, result.scores.data(), result.measured.data());
    result.base_left_rows = base_left.rows;
    return result;
}

FeatureScores feature_scores(const NodeRows &rows, const WholeNode &whole, const SplitFeature &feature,
                             std::size_t n_target_classes, std::size_t n_feature_classes, Measure measure) {
    const std::size_t n = feature.n_candidates;
    const std::size_t cells = n_target_classes * n_feature_classes;
    side_class_counts::SideCounts base_left, comparison_left;
    if (feature.categorical) {
        base_left = side_class_counts::category_cell_counts(feature.base_positions, whole.base_cells.data(),
                                                            rows.n_base, n, cells);
        comparison_left = side_class_counts::category_cell_counts(
            feature.comparison_positions, whole.comparison_cells.data(), rows.n_comparison, n, cells);
    } else {
        std::vector<std::int64_t> base_buckets(rows.n_base), comparison_buckets(rows.n_comparison);
        bin_search::threshold_buckets(feature.base_values, rows.n_base, feature.thresholds, n, base_buckets.data());
        bin_search::threshold_buckets(feature.comparison_values, rows.n_comparison, feature.thresholds, n,
                                      comparison_buckets.data());
        base_left = side_class_counts::threshold_cell_counts(base_buckets.data(), whole.base_cells.data(), rows.n_base,
                                                             n, cells);
        comparison_left = side_class_counts::threshold_cell_counts(
            comparison_buckets.data(), whole.comparison_cells.data(), rows.n_comparison, n, cells);
    }
    return scores_of_sides(whole, base_left, comparison_left, n, n_target_classes, n_feature_classes, measure);
}

}  // namespace

std::vector<FeatureScores> node_split_scores(const NodeRows &rows, const std::vector<SplitFeature> &features,
                                             std::size_t n_target_classes, std::size_t n_feature_classes,
                                             Measure measure, std::size_t threads) {
    const WholeNode whole(rows, n_target_classes, n_feature_classes);
    std::size_t candidates = 0;
    for (const SplitFeature &feature : features) candidates += feature.n_candidates;
    std::vector<FeatureScores> out(features.size());
    parallel_for(features.size(),
                 feature_threads(rows, features.size(), features.size(), candidates,
                                 n_target_classes * n_feature_classes, threads),
                 [&](std::size_t i) {
                     out[i] = feature_scores(rows, whole, features[i], n_target_classes, n_feature_classes, measure);
                 });
    return out;
}

namespace {

// A column's ranks are read instead of its values when it has at most this many distinct values per
// row of the node: walking them costs less than sorting and searching the node's values.
constexpr std::size_t kDistinctPerRankedRow = 2;

std::int64_t checked_rank(std::int64_t rank, std::size_t n_distinct) {
    if (rank >= static_cast<std::int64_t>(n_distinct))
        throw std::invalid_argument("a rank is past the distinct values");
    return rank;
}

// The rows of each rank low .. low + n_ranks - 1 among `ranks`.
std::vector<std::int64_t> rank_counts(const std::vector<std::int64_t> &ranks, std::int64_t low, std::size_t n_ranks) {
    std::vector<std::int64_t> count(n_ranks, 0);
    count_rows(ranks.size(), count.data(), n_ranks,
               [&](std::size_t r) { return static_cast<std::ptrdiff_t>(ranks[r] - low); });
    return count;
}

// The node's base rows by rank: whether one is missing (NaN), the lowest and the highest rank held,
// and the rows of every rank from the lowest to the highest.
struct BaseRanks {
    bool missing = false;
    std::int64_t low = std::numeric_limits<std::int64_t>::max(), high = -1;
    std::vector<std::int64_t> count;
};

// BaseRanks read off the node's base rows, whose ranks are kept in `ranks` (one per row, in their order).
BaseRanks counted_base_ranks(const NodeRows &rows, const NodeRowNumbers &numbers, const ThresholdColumn &column,
                             std::vector<std::int64_t> &ranks) {
    BaseRanks found;
    ranks.resize(rows.n_base);
    for (std::size_t r = 0; r < rows.n_base; ++r) {
        const std::int64_t rank = checked_rank(column.base_ranks[numbers.base[r]], column.n_distinct);
        ranks[r] = rank;
        found.missing |= rank < 0;
        found.low = std::min(found.low, rank);
        found.high = std::max(found.high, rank);
    }
    if (!found.missing && rows.n_base != 0 && found.low != found.high)
        found.count = rank_counts(ranks, found.low, static_cast<std::size_t>(found.high - found.low + 1));
    return found;
}

// BaseRanks read off the column's base code table (`width` counts a rank): every base row of a rank is
// counted there, so the rows not counted are those of a missing value.
BaseRanks tabled_base_ranks(const NodeRows &rows, const ThresholdColumn &column, const std::int64_t *table,
                            std::size_t width) {
    BaseRanks found;
    std::int64_t counted = 0;
    for (std::size_t rank = 0; rank < column.n_distinct; ++rank) {
        const std::int64_t rank_rows = table[rank * width];
        if (rank_rows == 0) continue;
        counted += rank_rows;
        found.low = std::min(found.low, static_cast<std::int64_t>(rank));
        found.high = static_cast<std::int64_t>(rank);
    }
    found.missing = counted != static_cast<std::int64_t>(rows.n_base);
    if (!found.missing && rows.n_base != 0 && found.low != found.high) {
        found.count.resize(static_cast<std::size_t>(found.high - found.low + 1));
        for (std::size_t k = 0; k < found.count.size(); ++k)
            found.count[k] = table[(static_cast<std::size_t>(found.low) + k) * width];
    }
    return found;
}

// A tabled column's code tables of the node in both samples (null for a column not tabled).
struct RankTables {
    const std::int64_t *base = nullptr;
    const std::int64_t *comparison = nullptr;
};

// threshold_column_scores of a column with ranks: the order statistics of the node's base values
// are read off a count of their ranks, and each row's bucket (the thresholds below its value) off a
// table by rank, so the thresholds and the side counts are those of the values themselves. With the
// column's code tables, the counts by rank are read off them rather than off the node's rows.
ColumnThresholdScores ranked_column_scores(const NodeRows &rows, const NodeRowNumbers &numbers, const WholeNode &whole,
                                           const ThresholdColumn &column, const double *levels, std::size_t n_levels,
                                           std::size_t n_target_classes, std::size_t n_feature_classes, Measure measure,
                                           RankTables tables) {
    ColumnThresholdScores result;
    const std::size_t n_distinct = column.n_distinct;
    const std::size_t cells = n_target_classes * n_feature_classes;
    std::vector<std::int64_t> base;
    const BaseRanks found = tables.base != nullptr ? tabled_base_ranks(rows, column, tables.base, cells + 1)
                                                   : counted_base_ranks(rows, numbers, column, base);
    if (found.missing) {
        result.status = ColumnStatus::Fallback;
        return result;
    }
    if (rows.n_base == 0 || found.low == found.high) return result;  // no split
    const std::int64_t low = found.low, high = found.high;
    const auto found_at = [&](const std::vector<std::int64_t> &at) {
        std::vector<double> values;
        values.reserve(at.size());
        for (const std::size_t bin : quantile::counted_order_statistics(found.count, at))
            values.push_back(column.distinct[static_cast<std::size_t>(low) + bin]);
        return values;
    };
    std::vector<double> thresholds =
        split_search::thresholds_of_order_statistics(rows.n_base, levels, n_levels, found_at);
    // A NaN threshold lies between infinite values.
    if (std::any_of(thresholds.begin(), thresholds.end(), [](double t) { return std::isnan(t); }) ||
        (n_levels == 0 && split_search::median_is_largest(thresholds.front(), column.distinct[high]))) {
        result.status = ColumnStatus::Fallback;
        return result;
    }
    result.status = ColumnStatus::Scored;
    result.thresholds = std::move(thresholds);
    const std::size_t n = result.thresholds.size();
    std::vector<std::int64_t> bucket_of_rank(n_distinct);
    bin_search::ascending_threshold_buckets(column.distinct, n_distinct, result.thresholds.data(), n,
                                            bucket_of_rank.data());
    side_class_counts::SideCounts base_left, comparison_left;
    if (tables.base != nullptr) {
        base_left =
            side_class_counts::table_cell_counts(tables.base, n_distinct, bucket_of_rank.data(), n, cells, true);
        comparison_left =
            side_class_counts::table_cell_counts(tables.comparison, n_distinct, bucket_of_rank.data(), n, cells, true);
    } else {
        base_left = side_class_counts::coded_cell_counts(base.data(), nullptr, rows.n_base, bucket_of_rank.data(),
                                                         n_distinct, whole.base_cells.data(), n, cells, true);
        comparison_left = side_class_counts::coded_cell_counts(column.comparison_ranks, numbers.comparison,
                                                               rows.n_comparison, bucket_of_rank.data(), n_distinct,
                                                               whole.comparison_cells.data(), n, cells, true);
    }
    result.scores = scores_of_sides(whole, base_left, comparison_left, n, n_target_classes, n_feature_classes, measure);
    return result;
}

// A float column's thresholds among the node's base values and, where the core scores them, the side
// scores of every threshold; `tables`, a tabled column's code tables of the node.
ColumnThresholdScores threshold_column_scores(const NodeRows &rows, const NodeRowNumbers &numbers,
                                              const WholeNode &whole, const ThresholdColumn &column,
                                              const double *levels, std::size_t n_levels, std::size_t n_target_classes,
                                              std::size_t n_feature_classes, Measure measure, RankTables tables) {
    if (column.base_ranks != nullptr &&
        column.n_distinct <= kDistinctPerRankedRow * (rows.n_base + rows.n_comparison)) {
        return ranked_column_scores(rows, numbers, whole, column, levels, n_levels, n_target_classes, n_feature_classes,
                                    measure, tables);
    }
    ColumnThresholdScores result;
    const split_search::NodeThresholds<double> base =
        split_search::node_thresholds(column.base_column, numbers.base, rows.n_base, levels, n_levels);
    if (base.missing) {
        result.status = ColumnStatus::Fallback;
        return result;
    }
    if (!base.splittable) {
        result.status = ColumnStatus::Skip;
        return result;
    }
    if (n_levels == 0 && split_search::median_is_largest(base.thresholds.front(),
                                                         *std::max_element(base.values.begin(), base.values.end()))) {
        result.status = ColumnStatus::Fallback;
        return result;
    }
    result.status = ColumnStatus::Scored;
    result.thresholds = base.thresholds;
    std::vector<double> comparison(rows.n_comparison);
    for (std::size_t r = 0; r < rows.n_comparison; ++r) comparison[r] = column.comparison_column[numbers.comparison[r]];
    const SplitFeature feature{false,   base.values.data(),      comparison.data(), result.thresholds.data(), nullptr,
                               nullptr, result.thresholds.size()};
    result.scores = feature_scores(rows, whole, feature, n_target_classes, n_feature_classes, measure);
    return result;
}

// The candidate position of each of the node's rows, read through the row numbers and the codes.
FeatureScores category_column_scores(const NodeRows &rows, const NodeRowNumbers &numbers, const WholeNode &whole,
                                     const CategoryColumn &column, std::size_t n_target_classes,
                                     std::size_t n_feature_classes, Measure measure) {
    // Each row's candidate read through its code, as it is counted.
    const std::size_t n = column.n_candidates, cells = n_target_classes * n_feature_classes;
    const auto base_left =
        side_class_counts::coded_cell_counts(column.base_codes, numbers.base, rows.n_base, column.position_of_code,
                                             column.n_codes, whole.base_cells.data(), n, cells, false);
    const auto comparison_left = side_class_counts::coded_cell_counts(
        column.comparison_codes, numbers.comparison, rows.n_comparison, column.position_of_code, column.n_codes,
        whole.comparison_cells.data(), n, cells, false);
    return scores_of_sides(whole, base_left, comparison_left, n, n_target_classes, n_feature_classes, measure);
}

// A column's code table of one sample's rows (CodeTables), packed at `table`: n_codes rows of the rows
// of the code, then its class counts by cell.
void count_code_table(const std::int64_t *codes, const std::int64_t *numbers, std::size_t n_rows, std::size_t n_codes,
                      const std::int64_t *cells, std::size_t n_cells, std::int64_t *table) {
    // Counted by code: each code is its own bucket.
    const auto by_code =
        side_class_counts::coded_cell_counts(codes, numbers, n_rows, nullptr, n_codes, cells, n_codes, n_cells, false);
    const std::size_t width = n_cells + 1;
    for (std::size_t code = 0; code < n_codes; ++code) {
        table[code * width] = by_code.rows[code];
        std::copy_n(by_code.class_counts.begin() + static_cast<std::ptrdiff_t>(code * n_cells), n_cells,
                    table + code * width + 1);
    }
}

// A column of the code tables: a held categorical column's codes or a tabled float column's ranks, in
// both samples (negative: counted in no code), its number of codes, and the tables' row of its first.
struct TableColumn {
    const std::int64_t *base_codes;
    const std::int64_t *comparison_codes;
    std::size_t n_codes;
    std::size_t start;
};

// A column's code tables of both samples' rows `numbers`, whose cells are `base_cells` and
// `comparison_cells` (one per row, in their order), into the tables at `base_tables` and
// `comparison_tables` (`width` counts a code).
void count_column_tables(const TableColumn &column, const NodeRowNumbers &numbers, std::size_t n_base,
                         std::size_t n_comparison, const std::int64_t *base_cells, const std::int64_t *comparison_cells,
                         std::size_t n_cells, std::int64_t *base_tables, std::int64_t *comparison_tables) {
    const std::size_t at = column.start * (n_cells + 1);
    count_code_table(column.base_codes, numbers.base, n_base, column.n_codes, base_cells, n_cells, base_tables + at);
    count_code_table(column.comparison_codes, numbers.comparison, n_comparison, column.n_codes, comparison_cells,
                     n_cells, comparison_tables + at);
}

// category_column_scores of a column whose candidates are the codes the node's base rows hold, read off
// the column's code tables of both samples: the codes with base rows become the candidates.
FeatureScores held_code_scores(const WholeNode &whole, const std::int64_t *base_table,
                               const std::int64_t *comparison_table, std::size_t n_codes, std::size_t n_base,
                               std::size_t n_target_classes, std::size_t n_feature_classes, Measure measure,
                               HeldCodes &held) {
    const std::size_t cells = n_target_classes * n_feature_classes, width = cells + 1;
    // Every base row of a code is counted, so the rows not counted are those of a missing value.
    std::int64_t counted = 0;
    for (std::size_t code = 0; code < n_codes; ++code) {
        const std::int64_t code_rows = base_table[code * width];
        counted += code_rows;
        if (code_rows != 0) held.codes.push_back(static_cast<std::int64_t>(code));
    }
    held.missing = counted < static_cast<std::int64_t>(n_base);
    // The missing value is a candidate of its own, the last, on whose left no row lies; so is a
    // comparison row of a code no base row holds.
    const std::size_t n = held.codes.size() + (held.missing ? 1 : 0);
    // Each held code's candidate is its bucket; a code no base row holds lies on no left side.
    std::vector<std::int64_t> position_of_code(n_codes, -1);
    for (std::size_t position = 0; position < held.codes.size(); ++position)
        position_of_code[static_cast<std::size_t>(held.codes[position])] = static_cast<std::int64_t>(position);
    const auto base_left =
        side_class_counts::table_cell_counts(base_table, n_codes, position_of_code.data(), n, cells, false);
    const auto comparison_left =
        side_class_counts::table_cell_counts(comparison_table, n_codes, position_of_code.data(), n, cells, false);
    return scores_of_sides(whole, base_left, comparison_left, n, n_target_classes, n_feature_classes, measure);
}

// The code tables of the rows `given` takes off its tables, counted through the samples' cells, and
// the given tables less them, into `out`.
void take_off_rows(const NodeRows &rows, const std::vector<TableColumn> &table_columns, const GivenTables &given,
                   std::size_t n_cells, std::size_t threads, NodeColumnScores &out) {
    if (rows.base_sample_cells == nullptr || rows.comparison_sample_cells == nullptr)
        throw std::invalid_argument("rows are taken off the code tables through the samples' cells");
    std::vector<std::int64_t> counts, base_cells, comparison_cells;
    WholeNode::read_cells(rows.base_sample_cells, given.less_rows.base, given.n_less_base, n_cells, counts, base_cells);
    WholeNode::read_cells(rows.comparison_sample_cells, given.less_rows.comparison, given.n_less_comparison, n_cells,
                          counts, comparison_cells);
    out.less.base.assign(out.tables.base.size(), 0);
    out.less.comparison.assign(out.tables.comparison.size(), 0);
    const std::size_t n_columns = table_columns.size();
    parallel_for(n_columns,
                 threads_for_work(threads, n_columns, n_columns * (given.n_less_base + given.n_less_comparison)),
                 [&](std::size_t c) {
                     count_column_tables(table_columns[c], given.less_rows, given.n_less_base, given.n_less_comparison,
                                         base_cells.data(), comparison_cells.data(), n_cells, out.less.base.data(),
                                         out.less.comparison.data());
                 });
    for (const auto &[tables, less] : {std::make_pair(&out.tables.base, &out.less.base),
                                       std::make_pair(&out.tables.comparison, &out.less.comparison)}) {
        for (std::size_t k = 0; k < tables->size(); ++k) {
            (*tables)[k] -= (*less)[k];
            if ((*tables)[k] < 0) throw std::invalid_argument("rows taken off the code tables are not among theirs");
        }
    }
}

}  // namespace

NodeColumnScores node_column_scores(const NodeRows &rows, const NodeRowNumbers &numbers,
                                    const std::vector<ThresholdColumn> &threshold_columns, const double *levels,
                                    std::size_t n_levels, const std::vector<CategoryColumn> &category_columns,
                                    std::size_t n_target_classes, std::size_t n_feature_classes, Measure measure,
                                    std::size_t threads, const GivenTables *given) {
    const std::size_t cells = n_target_classes * n_feature_classes, width = cells + 1;
    const WholeNode whole = rows.base_sample_cells != nullptr ? WholeNode(rows, numbers, cells)
                                                              : WholeNode(rows, n_target_classes, n_feature_classes);
    const std::size_t n_threshold = threshold_columns.size();
    const std::size_t n_columns = n_threshold + category_columns.size();
    std::size_t candidates = n_threshold * n_levels;
    // The columns of the code tables, the held categorical columns' codes first, then the tabled float
    // columns' ranks; and each column's place among them (none: not in the tables).
    constexpr std::size_t none = std::numeric_limits<std::size_t>::max();
    std::vector<TableColumn> table_columns;
    std::vector<std::size_t> table_of(n_columns, none);
    std::size_t table_rows = 0;
    const auto add_table = [&](std::size_t i, const std::int64_t *base, const std::int64_t *comparison,
                               std::size_t n_codes) {
        table_of[i] = table_columns.size();
        table_columns.push_back({base, comparison, n_codes, table_rows});
        table_rows += n_codes;
    };
    for (std::size_t c = 0; c < category_columns.size(); ++c) {
        const CategoryColumn &column = category_columns[c];
        if (column.position_of_code != nullptr) {
            candidates += column.n_candidates;
            continue;
        }
        candidates += column.n_codes;
        add_table(n_threshold + c, column.base_codes, column.comparison_codes, column.n_codes);
    }
    for (std::size_t i = 0; i < n_threshold; ++i) {
        const ThresholdColumn &column = threshold_columns[i];
        if (!column.tabled) continue;
        if (column.base_ranks == nullptr) throw std::invalid_argument("a tabled float column needs its ranks");
        add_table(i, column.base_ranks, column.comparison_ranks, column.n_distinct);
    }
    NodeColumnScores out;
    if (given != nullptr) {
        out.tables.base.assign(given->base, given->base + table_rows * width);
        out.tables.comparison.assign(given->comparison, given->comparison + table_rows * width);
        if (given->less) take_off_rows(rows, table_columns, *given, cells, threads, out);
    } else {
        out.tables.base.assign(table_rows * width, 0);
        out.tables.comparison.assign(table_rows * width, 0);
    }
    out.thresholds.resize(n_threshold);
    out.categories.resize(category_columns.size());
    out.held.resize(category_columns.size());
    // Given tables, a column of the tables reads them instead of the node's rows.
    const std::size_t counted = given != nullptr ? n_columns - table_columns.size() : n_columns;
    parallel_for(n_columns, feature_threads(rows, n_columns, counted, candidates, cells, threads), [&](std::size_t i) {
        const std::size_t table = table_of[i];
        if (table != none && given == nullptr) {
            count_column_tables(table_columns[table], numbers, rows.n_base, rows.n_comparison, whole.base_cells.data(),
                                whole.comparison_cells.data(), cells, out.tables.base.data(),
                                out.tables.comparison.data());
        }
        const std::size_t at = table != none ? table_columns[table].start * width : 0;
        if (i < n_threshold) {
            const RankTables tables = table != none
                                          ? RankTables{out.tables.base.data() + at, out.tables.comparison.data() + at}
                                          : RankTables{};
            out.thresholds[i] = threshold_column_scores(rows, numbers, whole, threshold_columns[i], levels, n_levels,
                                                        n_target_classes, n_feature_classes, measure, tables);
            return;
        }
        const std::size_t c = i - n_threshold;
        const CategoryColumn &column = category_columns[c];
        if (column.position_of_code != nullptr) {
            out.categories[c] =
                category_column_scores(rows, numbers, whole, column, n_target_classes, n_feature_classes, measure);
            return;
        }
        out.categories[c] =
            held_code_scores(whole, out.tables.base.data() + at, out.tables.comparison.data() + at, column.n_codes,
                             rows.n_base, n_target_classes, n_feature_classes, measure, out.held[c]);
    });
    return out;
}

}  // namespace class_drift_scores
}  // namespace vorq
