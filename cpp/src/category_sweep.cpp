// The category shares of every candidate side of a node's features (see category_sweep.hpp).
#include "vorq/category_sweep.hpp"

#include <stdexcept>
#include <utility>

#include "vorq/bin_search.hpp"
#include "vorq/parallel.hpp"

namespace vorq {
namespace category_sweep {

namespace {

namespace cs = candidate_sweep;
namespace shares = category_shares;

// The rows of one sample of the node, each with its group and its score code.
struct Grouped {
    std::vector<std::int64_t> groups, codes, rows;

    explicit Grouped(std::size_t n) : groups(n), codes(n), rows(n) {}
    shares::Sample sample() const { return {groups.data(), codes.data(), rows.data(), rows.size()}; }
};

// The node's y rows as they come, with their score codes.
Grouped y_rows(const cs::Node &node) {
    Grouped y(node.y_n);
    for (std::size_t i = 0; i < node.y_n; ++i) {
        y.rows[i] = node.y_rows[i];
        y.codes[i] = node.y.codes[node.y_rows[i]];
    }
    return y;
}

shares::SideShares side_shares(const cs::Node &node, const Grouped &y, const Grouped &x, std::size_t candidates,
                               bool cumulative, std::int64_t nan_code) {
    return shares::side_shares(y.sample(), x.sample(), candidates, node.x.width, cumulative,
                               static_cast<std::int64_t>(node.y_table), nan_code);
}

// A threshold's left side holds the x rows of the order up to its end and the y rows of the buckets up to
// its own, so a row's group is the first threshold it lies at or below (the number of thresholds for none,
// NaN included).
FeatureShares continuous_shares(const cs::Node &node, const cs::ContinuousInput &feature, std::int64_t nan_code) {
    FeatureShares out;
    cs::ContinuousPlan plan = cs::plan_continuous(node, feature);
    if (!plan.splittable) return out;
    if (feature.y_double == nullptr && feature.y_int == nullptr) {
        throw std::invalid_argument("the shares need the comparison rows of every feature");
    }
    out.splittable = true;
    out.thresholds = std::move(plan.thresholds);
    const std::size_t k = out.thresholds.size();
    Grouped x(node.x_n);
    std::size_t group = 0;
    for (std::size_t i = 0; i < node.x_n; ++i) {
        while (group < k && plan.ends[group] <= i) ++group;
        x.groups[i] = static_cast<std::int64_t>(group);
        x.rows[i] = feature.x_order[i];
        x.codes[i] = feature.x_codes != nullptr ? static_cast<std::int64_t>(feature.x_codes[i])
                                                : node.x.codes[feature.x_order[i]];
    }
    Grouped y = y_rows(node);
    cs::y_buckets(node, feature, out.thresholds, y.groups.data());
    const auto missing = static_cast<std::int64_t>(bin_search::missing_bucket(k));
    for (std::int64_t &bucket : y.groups) {
        if (bucket == missing) bucket = static_cast<std::int64_t>(k);
    }
    out.shares = side_shares(node, y, x, k, true, nan_code);
    return out;
}

// A category's left side holds its own rows; a y row of a category the node's x rows lack lies on no left
// side.
FeatureShares categorical_shares(const cs::Node &node, const cs::CategoricalInput &feature, std::int64_t nan_code) {
    if (feature.y_codes == nullptr) throw std::invalid_argument("the shares need the comparison rows of every feature");
    FeatureShares out;
    out.splittable = true;
    std::vector<std::int64_t> slot(feature.categories, -1);
    for (std::size_t i = 0; i < node.x_n; ++i) slot[static_cast<std::size_t>(feature.x_codes[node.x_rows[i]])] = 0;
    for (std::size_t c = 0; c < feature.categories; ++c) {
        if (slot[c] == 0) {
            slot[c] = static_cast<std::int64_t>(out.present.size());
            out.present.push_back(static_cast<std::int64_t>(c));
        }
    }
    const std::size_t m = out.present.size();
    if (m < 2) return out;
    Grouped x(node.x_n);
    for (std::size_t i = 0; i < node.x_n; ++i) {
        const std::int64_t row = node.x_rows[i];
        x.rows[i] = row;
        x.codes[i] = node.x.codes[row];
        x.groups[i] = slot[static_cast<std::size_t>(feature.x_codes[row])];
    }
    Grouped y = y_rows(node);
    for (std::size_t i = 0; i < node.y_n; ++i) {
        const std::int64_t category = feature.y_codes[node.y_rows[i]];
        const bool known = category >= 0 && static_cast<std::size_t>(category) < feature.categories &&
                           slot[static_cast<std::size_t>(category)] >= 0;
        y.groups[i] = known ? slot[static_cast<std::size_t>(category)] : static_cast<std::int64_t>(m);
    }
    out.shares = side_shares(node, y, x, m, false, nan_code);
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
    std::vector<FeatureShares> out(features);
    const std::size_t workers = threads_for_work(threads, features, features * (node.x_n + node.y_n));
    parallel_for(features, workers, [&](std::size_t i) {
        out[i] = i < continuous.size() ? continuous_shares(node, continuous[i], nan_code)
                                       : categorical_shares(node, categorical[i - continuous.size()], nan_code);
    });
    return out;
}

}  // namespace category_sweep
}  // namespace vorq
