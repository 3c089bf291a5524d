// Kolmogorov-Smirnov statistics of candidate sides from the sweeps (see ks_sweep.hpp).
#include "vorq/ks_sweep.hpp"

#include <stdexcept>
#include <utility>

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

// The statistics of `candidates` sides whose counts are rows of `first` (comparison) and `second`
// (base), their sizes and whether they hold the NaN code.
void side_statistics(const std::vector<std::int64_t> &first, const std::vector<std::int64_t> &second,
                     std::size_t candidates, std::size_t width, std::vector<double> &statistics,
                     std::vector<std::int64_t> *first_sizes, std::vector<std::int64_t> *second_sizes,
                     std::vector<std::uint8_t> &nan) {
    statistics.assign(candidates, 0.0);
    std::vector<std::int64_t> n1(candidates), n2(candidates);
    two_sample::count_statistics(first.data(), second.data(), candidates, width, 1, statistics.data(), n1.data(),
                                 n2.data());
    nan.assign(candidates, 0);
    for (std::size_t j = 0; j < candidates; ++j) {
        nan[j] = first[j * width + width - 1] != 0 || second[j * width + width - 1] != 0 ? 1 : 0;
    }
    if (first_sizes != nullptr) *first_sizes = std::move(n1);
    if (second_sizes != nullptr) *second_sizes = std::move(n2);
}

// The node's counts less each candidate's left counts.
std::vector<std::int64_t> rest(const std::vector<std::int64_t> &left, const std::vector<std::int64_t> &total,
                               std::size_t candidates, std::size_t width) {
    std::vector<std::int64_t> out(candidates * width);
    for (std::size_t j = 0; j < candidates; ++j) {
        for (std::size_t c = 0; c < width; ++c) out[j * width + c] = total[c] - left[j * width + c];
    }
    return out;
}

}  // namespace

std::vector<SideStatistics> sweep_statistics(const cs::Node &node, const std::vector<cs::ContinuousInput> &continuous,
                                             const std::vector<cs::CategoricalInput> &categorical,
                                             std::size_t threads) {
    if (node.y_rows == nullptr || node.x.width != node.y.width) {
        throw std::invalid_argument("the statistics need both samples, coded alike");
    }
    const std::size_t width = node.x.width;
    const std::vector<std::int64_t> x_total = totals(node.x_rows, node.x_n, node.x);
    const std::vector<std::int64_t> y_total = totals(node.y_rows, node.y_n, node.y);
    std::vector<SideStatistics> out(continuous.size() + categorical.size());
    cs::sweep_each(node, continuous, categorical, threads, [&](std::size_t i, cs::Result &result) {
        SideStatistics &sides = out[i];
        const bool is_continuous = i < continuous.size();
        if (is_continuous && !result.splittable) return;
        sides.splittable = true;
        sides.thresholds = std::move(result.thresholds);
        sides.present = std::move(result.present);
        const std::size_t candidates = is_continuous ? sides.thresholds.size() : sides.present.size();
        if (result.y_left.size() != candidates * width) {
            throw std::invalid_argument("the statistics need the comparison rows of every feature");
        }
        side_statistics(result.y_left, result.x_left, candidates, width, sides.left, &sides.y_left, &sides.x_left,
                        sides.left_nan);
        // A comparison row without a value of a continuous feature is scored on the right side.
        side_statistics(rest(result.y_left, y_total, candidates, width),
                        rest(result.x_left, x_total, candidates, width), candidates, width, sides.right, nullptr,
                        nullptr, sides.right_nan);
    });
    return out;
}

}  // namespace ks_sweep
}  // namespace vorq
