// Kolmogorov-Smirnov statistics of candidate sides from the sweeps (see ks_sweep.hpp).
#include "vorq/ks_sweep.hpp"

#include <cmath>
#include <numeric>
#include <stdexcept>
#include <utility>

#include "vorq/bin_search.hpp"
#include "vorq/parallel.hpp"
#include "vorq/side_rules.hpp"
#include "vorq/two_sample.hpp"

namespace vorq {
namespace ks_sweep {

namespace {

namespace cs = candidate_sweep;

std::vector<std::int64_t> totals(const std::int64_t *rows, std::size_t n, const cs::Payload &payload) {
    std::vector<std::int64_t> out(payload.width, 0);
    for (std::size_t i = 0; i < n; ++i) ++out[static_cast<std::size_t>(payload.codes[rows[i]])];
    return out;
}

// The node's counts of each code, in both samples, and of the values present (every code but the last).
struct Totals {
    Totals(std::vector<std::int64_t> x_counts, std::vector<std::int64_t> y_counts)
        : x(std::move(x_counts)), y(std::move(y_counts)), x_present(present(x)), y_present(present(y)) {}

    static std::int64_t present(const std::vector<std::int64_t> &counts) {
        return counts.empty() ? 0 : std::accumulate(counts.begin(), counts.end() - 1, std::int64_t{0});
    }

    std::vector<std::int64_t> x, y;
    std::int64_t x_present, y_present;
};

void make_room(SideStatistics &sides, std::size_t candidates) {
    sides.left.resize(candidates);
    sides.right.resize(candidates);
    sides.x_left.resize(candidates);
    sides.y_left.resize(candidates);
    sides.x_left_present.resize(candidates);
    sides.y_left_present.resize(candidates);
    sides.x_right_present.resize(candidates);
    sides.y_right_present.resize(candidates);
}

// Candidate j's statistics from the counts on its left (`y_left`, `x_left`, one row of width codes).
void score_candidate(SideStatistics &sides, std::size_t j, const std::int64_t *y_left, const std::int64_t *x_left,
                     const Totals &node) {
    const std::size_t width = node.x.size();
    // A comparison row without a value of a continuous feature is scored on the right side, the sweeps'
    // rule: split_statistics takes each right side as the rest of the node's counts.
    two_sample::split_statistics(y_left, x_left, node.y.data(), node.x.data(), 1, width, &sides.left[j],
                                 &sides.right[j], &sides.y_left[j], &sides.x_left[j], &sides.y_left_present[j],
                                 &sides.x_left_present[j]);
    sides.x_right_present[j] = side_rules::rest_of_node(node.x_present, sides.x_left_present[j]);
    sides.y_right_present[j] = side_rules::rest_of_node(node.y_present, sides.y_left_present[j]);
}

// A continuous feature's candidates are prefixes of the node's x rows along the feature's order and
// the y rows of the buckets up to them, so one pair of running counts serves every candidate in turn.
SideStatistics continuous_sides(const cs::Node &node, const cs::ContinuousInput &feature, const Totals &totals) {
    SideStatistics sides;
    cs::ContinuousPlan plan = cs::plan_continuous(node, feature);
    if (!plan.splittable) return sides;
    if (feature.y_double == nullptr && feature.y_int == nullptr) {
        throw std::invalid_argument("the statistics need the comparison rows of every feature");
    }
    sides.splittable = true;
    sides.thresholds = std::move(plan.thresholds);
    const std::size_t k = sides.thresholds.size();
    make_room(sides, k);
    // The y rows' codes grouped by bucket (counting sort): buckets 0 .. k; a row without a value lies in
    // none (it is counted on the right side only, through the node's counts).
    std::vector<std::size_t> starts(k + 2, 0);
    std::vector<std::int64_t> bucket(node.y_n);
    cs::y_buckets(node, feature, sides.thresholds, bucket.data());
    const auto missing = static_cast<std::int64_t>(bin_search::missing_bucket(k));
    for (std::size_t i = 0; i < node.y_n; ++i) {
        if (bucket[i] != missing) ++starts[static_cast<std::size_t>(bucket[i]) + 1];
    }
    for (std::size_t b = 1; b < starts.size(); ++b) starts[b] += starts[b - 1];
    std::vector<std::int64_t> y_codes(starts.back());
    std::vector<std::size_t> place(starts.begin(), starts.end() - 1);
    for (std::size_t i = 0; i < node.y_n; ++i) {
        if (bucket[i] != missing) y_codes[place[static_cast<std::size_t>(bucket[i])]++] = node.y.codes[node.y_rows[i]];
    }

    const std::size_t width = totals.x.size();
    std::vector<std::int64_t> x_left(width, 0), y_left(width, 0);
    std::size_t i = 0;
    for (std::size_t j = 0; j < k; ++j) {
        for (; i < plan.ends[j]; ++i) {
            const std::size_t code = feature.x_codes != nullptr
                                         ? feature.x_codes[i]
                                         : static_cast<std::size_t>(node.x.codes[feature.x_order[i]]);
            if (code >= width) throw std::invalid_argument("a carried code lies outside [0, width)");
            ++x_left[code];
        }
        for (std::size_t r = starts[j]; r < starts[j + 1]; ++r) ++y_left[static_cast<std::size_t>(y_codes[r])];
        score_candidate(sides, j, y_left.data(), x_left.data(), totals);
    }
    return sides;
}

// A categorical feature's candidates each hold one category, counted in one pass by the sweep.
SideStatistics categorical_sides(const cs::Node &node, const cs::CategoricalInput &feature, const Totals &totals) {
    if (feature.y_codes == nullptr)
        throw std::invalid_argument("the statistics need the comparison rows of every feature");
    cs::Result result = cs::sweep_categorical(node, feature);
    SideStatistics sides;
    sides.splittable = true;
    sides.present = std::move(result.present);
    const std::size_t width = totals.x.size();
    make_room(sides, sides.present.size());
    for (std::size_t j = 0; j < sides.present.size(); ++j) {
        score_candidate(sides, j, &result.y_left[j * width], &result.x_left[j * width], totals);
    }
    return sides;
}

}  // namespace

std::vector<SideStatistics> sweep_statistics(const cs::Node &node, const std::vector<cs::ContinuousInput> &continuous,
                                             const std::vector<cs::CategoricalInput> &categorical,
                                             std::size_t threads) {
    if (node.y_rows == nullptr || node.x.width != node.y.width) {
        throw std::invalid_argument("the statistics need both samples, coded alike");
    }
    const Totals node_totals{totals(node.x_rows, node.x_n, node.x), totals(node.y_rows, node.y_n, node.y)};
    std::vector<SideStatistics> out(continuous.size() + categorical.size());
    const std::size_t workers = threads_for_work(threads, out.size(), out.size() * (node.x_n + node.y_n));
    parallel_for(out.size(), workers, [&](std::size_t i) {
        out[i] = i < continuous.size() ? continuous_sides(node, continuous[i], node_totals)
                                       : categorical_sides(node, categorical[i - continuous.size()], node_totals);
    });
    return out;
}

}  // namespace ks_sweep
}  // namespace vorq
