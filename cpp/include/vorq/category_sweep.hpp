// The category shares of every candidate side of every split feature of a tree node, in one call.
//
// A drift tree whose score feature is categorical scores a side by the shares of the score feature's
// categories among the side's comparison rows and among its base rows, listed as the two-sample category
// binning lists them (category_shares.hpp). Here the node's candidates come from the candidate sweeps
// (candidate_sweep.hpp): a continuous feature's thresholds from the quantile ladder along the node's
// order of its values, a categorical feature's from the categories its base rows hold. Each row is then
// grouped by the candidates (a continuous row by the first threshold at or above its value, a categorical
// one by its category) and the shares of every side are read off the groups, one feature per thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "vorq/candidate_sweep.hpp"
#include "vorq/category_shares.hpp"

namespace vorq {
namespace category_sweep {

// One feature's candidates and the shares of their sides: the comparison (y) rows are each side's first
// sample, the base (x) rows its second, a comparison row placed before every base row. A categorical
// feature of fewer than two candidates, which is no split, has no sides.
struct FeatureShares {
    bool splittable = false;             // continuous: false when the sweep found no candidates
    std::vector<double> thresholds;      // continuous candidates, ascending
    std::vector<std::int64_t> present;   // categorical candidates: the categories the node's x rows hold
    category_shares::SideShares shares;  // every left side, then every right side
};

// Every feature of the node; the payloads of x and y are the score feature's category codes, of one
// code space (node.y_rows set, every feature with its y values or codes), `nan_code` the code of a
// NaN (-1: none), which equals no value. Continuous features first; up to `threads` threads.
// Throws std::invalid_argument for inputs the sweeps or the shares refuse.
std::vector<FeatureShares> sweep_shares(const candidate_sweep::Node &node,
                                        const std::vector<candidate_sweep::ContinuousInput> &continuous,
                                        const std::vector<candidate_sweep::CategoricalInput> &categorical,
                                        std::int64_t nan_code, std::size_t threads);

}  // namespace category_sweep
}  // namespace vorq
