// The category shares of every candidate side of a node's features (see category_sweep.hpp).
#include "vorq/category_sweep.hpp"

#include <stdexcept>
#include <utility>

#include "vorq/bin_search.hpp"
#include "vorq/parallel.hpp"
#include "vorq/side_rules.hpp"

namespace vorq {
namespace category_sweep {

namespace {

namespace cs = candidate_sweep;
namespace shares = category_shares;

constexpr std::size_t kPassesPerRow = 4;

// The score codes of the node's rows, gathered once for every feature.
struct NodeCodes {
    std::vector<std::int64_t> x, y;
};

shares::SideShares side_shares(const cs::Node &node, const shares::GroupCounts &y, const shares::GroupCounts &x,
                               bool cumulative) {
    // The comparison rows are each side's first sample, placed before every base row.
    return shares::side_shares(y, x, cumulative, static_cast<std::int64_t>(node.y_table));
}

// A threshold's left side holds the x rows of the order up to its end and the y rows of the buckets up to
// its own, so a row's group is the first threshold it lies at or below (the number of thresholds for none,
// NaN included).
FeatureShares continuous_shares(const cs::Node &node, const NodeCodes &codes, const cs::ContinuousInput &feature,
                                std::int64_t nan_code) {
    FeatureShares out;
    cs::ContinuousPlan plan = cs::plan_continuous(node, feature);
    if (!plan.splittable) return out;
    if (feature.y_double == nullptr && feature.y_int == nullptr) {
        throw std::invalid_argument("the shares need the comparison rows of every feature");
    }
    out.splittable = true;
    out.thresholds = std::move(plan.thresholds);
    const std::size_t k = out.thresholds.size();
    // The groups of the x rows along the order: each threshold's end closes its group.
    std::vector<std::size_t> ends(plan.ends.begin(), plan.ends.end());
    ends.push_back(node.x_n);
    std::size_t group = 0;
    shares::GroupCounts x(k, node.x.width, nan_code);
    x.add_all(node.x_n, [&](std::size_t i) {
        while (ends[group] <= i) ++group;
        const std::int64_t row = feature.x_order[i];
        const std::int64_t code =
            feature.x_codes != nullptr ? static_cast<std::int64_t>(feature.x_codes[i]) : node.x.codes[row];
        if (static_cast<std::size_t>(code) >= node.x.width) {
            throw std::invalid_argument("a carried code lies outside [0, width)");
        }
        return shares::GroupCounts::Row{group, code, row};
    });
    std::vector<std::int64_t> buckets(node.y_n);
    cs::y_buckets(node, feature, out.thresholds, buckets.data());
    const auto missing = static_cast<std::int64_t>(bin_search::missing_bucket(k));
    shares::GroupCounts y(k, node.y.width, nan_code);
    y.add_all(node.y_n, [&](std::size_t r) {
        const std::size_t bucket = buckets[r] == missing ? side_rules::bucket_of_missing(side_rules::kSweepRule, k)
                                                         : static_cast<std::size_t>(buckets[r]);
        return shares::GroupCounts::Row{bucket, codes.y[r], node.y_rows[r]};
    });
    out.shares = side_shares(node, y, x, true);
    return out;
}

// A category's left side holds its own rows; a y row of a category the node's x rows lack lies on no left
// side.
FeatureShares categorical_shares(const cs::Node &node, const NodeCodes &codes, const cs::CategoricalInput &feature,
                                 std::int64_t nan_code) {
    if (feature.y_codes == nullptr) throw std::invalid_argument("the shares need the comparison rows of every feature");
    FeatureShares out;
    out.splittable = true;
    // The groups are looked up in passes of their own, which the counting passes then read in turn: the
    // lookups of one row then never wait on the counts of the last. The x rows' categories are read once,
    // and numbered among those present once these are known.
    std::vector<std::size_t> groups(std::max(node.x_n, node.y_n));
    std::vector<std::int64_t> slot(feature.categories, -1);
    for (std::size_t i = 0; i < node.x_n; ++i) {
        groups[i] = static_cast<std::size_t>(feature.x_codes[node.x_rows[i]]);
        slot[groups[i]] = 0;
    }
    for (std::size_t c = 0; c < feature.categories; ++c) {
        if (slot[c] == 0) {
            slot[c] = static_cast<std::int64_t>(out.present.size());
            out.present.push_back(static_cast<std::int64_t>(c));
        }
    }
    const std::size_t m = out.present.size();
    if (m < 2) return out;
    for (std::size_t i = 0; i < node.x_n; ++i) groups[i] = static_cast<std::size_t>(slot[groups[i]]);
    shares::GroupCounts x(m, node.x.width, nan_code);
    x.add_all(node.x_n, [&](std::size_t i) { return shares::GroupCounts::Row{groups[i], codes.x[i], node.x_rows[i]}; });
    for (std::size_t i = 0; i < node.y_n; ++i) {
        const std::int64_t category = feature.y_codes[node.y_rows[i]];
        const bool known = category >= 0 && static_cast<std::size_t>(category) < feature.categories &&
                           slot[static_cast<std::size_t>(category)] >= 0;
        groups[i] = known ? static_cast<std::size_t>(slot[static_cast<std::size_t>(category)]) : m;
    }
    shares::GroupCounts y(m, node.y.width, nan_code);
    y.add_all(node.y_n, [&](std::size_t i) { return shares::GroupCounts::Row{groups[i], codes.y[i], node.y_rows[i]}; });
    out.shares = side_shares(node, y, x, false);
    return out;
}

}  // namespace

std::vector<FeatureShares> sweep_shares(const cs::Node &node, const std::vector<cs::ContinuousInput> &continuous,
                                        const std::vector<cs::CategoricalInput> &categorical, std::int64_t nan_code,
                                        std::size_t threads) {
    if (node.y_rows == nullptr || node.x.width != node.y.width) {
        throw std::invalid_argument("the shares need both samples, coded alike");
    }
    const std::size_t features = continuous.size() + categorical.size();
    NodeCodes codes{std::vector<std::int64_t>(node.x_n), std::vector<std::int64_t>(node.y_n)};
    for (std::size_t i = 0; i < node.x_n; ++i) codes.x[i] = node.x.codes[node.x_rows[i]];
    for (std::size_t i = 0; i < node.y_n; ++i) codes.y[i] = node.y.codes[node.y_rows[i]];
    std::vector<FeatureShares> out(features);
    // A feature reads its rows in about four passes (its candidates, the groups and the counts of each
    // sample), each row visit dearer than a plain count's.
    const std::size_t workers = threads_for_work(threads, features, kPassesPerRow * features * (node.x_n + node.y_n));
    parallel_for(features, workers, [&](std::size_t i) {
        out[i] = i < continuous.size() ? continuous_shares(node, codes, continuous[i], nan_code)
                                       : categorical_shares(node, codes, categorical[i - continuous.size()], nan_code);
    });
    return out;
}

}  // namespace category_sweep
}  // namespace vorq
