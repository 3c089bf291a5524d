// The two-sample Kolmogorov-Smirnov statistics of every candidate side of a node's features, straight
// from the candidate sweeps: each feature's counts of value codes on the left of its candidates are
// reduced to a few numbers per side on the thread that counted them and then dropped, so a node of a
// table with many distinct values never holds candidates x values counts of every feature at once.
//
// The codes are the ranks of the score feature's values (ascending, the last code standing for NaN);
// a side's statistic is two_sample::count_statistics of its comparison (y) counts against its base (x)
// counts, the right side being the node's counts less the left side's: a test of the values present.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "vorq/candidate_sweep.hpp"

namespace vorq {
namespace ks_sweep {

// Per candidate of one feature (in the sweep's candidate order).
struct SideStatistics {
    bool splittable = false;             // continuous: false when the sweep found no candidates
    std::vector<double> thresholds;      // continuous candidates
    std::vector<std::int64_t> present;   // categorical candidates
    std::vector<std::int64_t> x_left;    // base rows on the left
    std::vector<std::int64_t> y_left;    // comparison rows on the left
    std::vector<double> left;            // statistic of the left side (NaN: a sample without values)
    std::vector<double> right;           // statistic of the right side
    // The values present (rows less those of the NaN code), the sizes the statistics are of.
    std::vector<std::int64_t> x_left_present, y_left_present, x_right_present, y_right_present;
};

// Every feature of the node (both samples must be given: y_rows set, every feature with y values or
// codes), on up to `threads` threads; results in input order, continuous features first.
std::vector<SideStatistics> sweep_statistics(const candidate_sweep::Node &node,
                                             const std::vector<candidate_sweep::ContinuousInput> &continuous,
                                             const std::vector<candidate_sweep::CategoricalInput> &categorical,
                                             std::size_t threads);

}  // namespace ks_sweep
}  // namespace vorq
