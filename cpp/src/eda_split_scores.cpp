#include "vorq/eda_split_scores.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <unordered_map>

#include "vorq/hellinger.hpp"
#include "vorq/side_rules.hpp"

namespace vorq {
namespace eda_split_scores {

namespace {

// Past this many codes beyond the node's rows, a column's categories are looked up in a hash map
// rather than in a table as long as the codes: a node of a few rows costs no pass over every code.
constexpr std::size_t kDenseSlack = 1024;

class Scorer {
public:
    Scorer(const std::int64_t *reference_counts, std::size_t k, std::int64_t min_side_rows)
        : k_(k), min_side_rows_(min_side_rows), roots_(k), terms_(k) {
        std::int64_t m = 0;
        for (std::size_t v = 0; v < k; ++v) m += reference_counts[v];
        const double size = static_cast<double>(m);
        for (std::size_t v = 0; v < k; ++v) {
            roots_[v] = m == 0 ? 0.0 : std::sqrt(static_cast<double>(reference_counts[v]) / size);
        }
    }

    // The larger of the two sides' distances, as the tree's running score takes it (a NaN distance
    // on the right wins); 0 when a side is too small to compare.
    double candidate(const std::int64_t *left, std::int64_t n_left, const std::int64_t *right, std::int64_t n_right) {
        if (!side_rules::holds_rows_a_side(n_left, n_right, min_side_rows_)) return 0.0;
        double score = 0.0;
        const double left_distance = hellinger::hellinger_to_roots(roots_.data(), left, n_left, k_, terms_.data());
        if (!(score > left_distance)) score = left_distance;
        const double right_distance = hellinger::hellinger_to_roots(roots_.data(), right, n_right, k_, terms_.data());
        if (!(score > right_distance)) score = right_distance;
        return score;
    }

    std::size_t classes() const { return k_; }

private:
    std::size_t k_;
    std::int64_t min_side_rows_;
    std::vector<double> roots_, terms_;
};

void take(ColumnBest &best, double score, std::int64_t candidate) {
    if (score > best.score) {
        best.score = score;
        best.best = candidate;
    }
}

ColumnBest categorical(Scorer &scorer, const std::int64_t *target, const std::int64_t *rows, std::size_t n_rows,
                       const SplitColumn &column) {
    const std::size_t k = scorer.classes();
    const bool dense = column.n_codes <= n_rows + kDenseSlack;
    std::vector<std::int64_t> dense_index(dense ? column.n_codes : 0, -1);
    std::unordered_map<std::int64_t, std::int64_t> sparse_index;
    std::vector<std::int64_t> order, table, node(k, 0);
    bool missing = false;
    for (std::size_t i = 0; i < n_rows; ++i) {
        const std::int64_t row = rows[i];
        const std::int64_t cls = target[row];
        ++node[static_cast<std::size_t>(cls)];
        const std::int64_t code = column.codes[row];
        if (code < 0) {
            missing = true;
            continue;
        }
        if (static_cast<std::size_t>(code) >= column.n_codes) throw std::invalid_argument("code out of range");
        std::int64_t local;
        if (dense) {
            std::int64_t &slot = dense_index[static_cast<std::size_t>(code)];
            if (slot < 0) slot = static_cast<std::int64_t>(order.size());
            local = slot;
        } else {
            local = sparse_index.emplace(code, static_cast<std::int64_t>(order.size())).first->second;
        }
        if (static_cast<std::size_t>(local) == order.size()) {
            order.push_back(code);
            table.resize(table.size() + k, 0);
        }
        ++table[static_cast<std::size_t>(local) * k + static_cast<std::size_t>(cls)];
    }
    ColumnBest best;
    best.score = -std::numeric_limits<double>::infinity();
    best.splittable = order.size() + (missing ? 1 : 0) >= 2;
    if (!best.splittable) return best;
    std::vector<std::int64_t> right(k);
    const auto total = static_cast<std::int64_t>(n_rows);
    for (std::size_t c = 0; c < order.size(); ++c) {
        const std::int64_t *left = table.data() + c * k;
        std::int64_t n_left = 0;
        for (std::size_t v = 0; v < k; ++v) {
            n_left += left[v];
            right[v] = node[v] - left[v];
        }
        if (n_left == total) continue;
        take(best, scorer.candidate(left, n_left, right.data(), total - n_left), order[c]);
    }
    return best;
}

ColumnBest continuous(Scorer &scorer, const std::int64_t *target, const std::int64_t *rows, std::size_t n_rows,
                      const SplitColumn &column) {
    const std::size_t k = scorer.classes();
    const std::size_t n_thresholds = column.n_thresholds;
    const double *thresholds = column.thresholds;
    // Per row the first threshold at or above its value: the row lies at or below that one and every
    // later threshold.
    std::vector<std::int64_t> buckets((n_thresholds + 1) * k, 0), present(k, 0);
    std::int64_t n_present = 0;
    for (std::size_t i = 0; i < n_rows; ++i) {
        const std::int64_t row = rows[i];
        const double value = column.values[row];
        if (std::isnan(value)) continue;
        const auto bucket =
            static_cast<std::size_t>(std::lower_bound(thresholds, thresholds + n_thresholds, value) - thresholds);
        const auto cls = static_cast<std::size_t>(target[row]);
        ++buckets[bucket * k + cls];
        ++present[cls];
        ++n_present;
    }
    ColumnBest best;
    best.splittable = true;
    best.score = -std::numeric_limits<double>::infinity();
    std::vector<std::int64_t> left(k, 0), right(k);
    std::int64_t n_left = 0;
    for (std::size_t t = 0; t < n_thresholds; ++t) {
        for (std::size_t v = 0; v < k; ++v) {
            left[v] += buckets[t * k + v];
            n_left += buckets[t * k + v];
            right[v] = present[v] - left[v];
        }
        if (!side_rules::divides(n_left, n_present - n_left)) continue;
        take(best, scorer.candidate(left.data(), n_left, right.data(), n_present - n_left),
             static_cast<std::int64_t>(t));
    }
    return best;
}

}  // namespace

std::vector<ColumnBest> node_split_scores(const std::int64_t *target, std::size_t n_all, std::size_t n_classes,
                                          const std::int64_t *reference_counts, const std::int64_t *rows,
                                          std::size_t n_rows, const std::vector<SplitColumn> &columns,
                                          std::int64_t min_side_rows) {
    for (std::size_t i = 0; i < n_rows; ++i) {
        if (rows[i] < 0 || static_cast<std::size_t>(rows[i]) >= n_all) throw std::invalid_argument("row out of range");
        if (target[rows[i]] < 0 || static_cast<std::size_t>(target[rows[i]]) >= n_classes) {
            throw std::invalid_argument("class out of range");
        }
    }
    Scorer scorer(reference_counts, n_classes, min_side_rows);
    std::vector<ColumnBest> result;
    result.reserve(columns.size());
    for (const SplitColumn &column : columns) {
        result.push_back(column.codes != nullptr ? categorical(scorer, target, rows, n_rows, column)
                                                 : continuous(scorer, target, rows, n_rows, column));
    }
    return result;
}

}  // namespace eda_split_scores
}  // namespace vorq
