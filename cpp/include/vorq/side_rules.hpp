// The side rules of a split, as the tree kit's tree_rules states them: a split divides its node
// only with rows on each side (a side left empty is no split), and is scored only with the caller's
// minimum of rows on each side; a side takes part in a measured tree's score by its rows; of the
// candidates, the first strictly better one wins; and where the rows without a value of a threshold
// split's column go is the caller's rule. The minimum and the rule are the caller's, handed to the
// kernels.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vorq {
namespace side_rules {

// Where the rows without a value of a threshold split's column go: on the right, which is then the
// rest of the node, or on neither side, the right being the rows above the threshold. (The right
// side of an equality split is every other row: a row without a value equals no category.)
enum class MissingSide : std::int8_t { Right = 0, Neither = 1 };

// The rows (or their counts) the right side of a threshold split is taken from, beside its left
// side: every row of the node, or only those with a value.
template <typename Rows>
Rows right_of(MissingSide rule, const Rows &all_rows, const Rows &rows_with_value) {
    return rule == MissingSide::Right ? all_rows : rows_with_value;
}

// The bucket a row without a value is counted in, among threshold buckets 0 .. k (bucket j: the rows
// above candidate j - 1 and up to candidate j; bucket k: those above every candidate): on the right it
// joins bucket k, which is right of every candidate; on neither side it has a bucket of its own after
// those, k + 1 (bin_search::missing_bucket), which no side counts.
inline std::size_t bucket_of_missing(MissingSide rule, std::size_t k) { return rule == MissingSide::Right ? k : k + 1; }

// The rule of the root-cause trees' sweeps (the candidate, category, Kolmogorov-Smirnov, class-count and
// class-drift kernels): their rows without a value go on the right, so a candidate's right side is the
// rest of the node. Their callers' trees read the sides so; a kernel that took the other rule would take
// it from its caller.
constexpr MissingSide kSweepRule = MissingSide::Right;

// A right side under the sweeps' rule: the node's count (of rows, or of one cell of a table) less the
// left side's, the rows without a value included.
template <typename Count>
Count rest_of_node(Count node, Count left) {
    static_assert(kSweepRule == MissingSide::Right, "the rest of the node holds the rows without a value");
    return node - left;
}

inline bool divides(std::int64_t left, std::int64_t right) { return left > 0 && right > 0; }

inline bool holds_rows_a_side(std::int64_t left, std::int64_t right, std::int64_t min_side_rows) {
    return left >= min_side_rows && right >= min_side_rows;
}

// Whether a side (or a categorical part) of `count` rows takes part in a measured tree's split
// score: with more than `min_samples` rows (`strict`), else with at least as many. The minimum is
// compared as the caller gives it, whole or not.
inline bool counts_side(std::int64_t count, double min_samples, bool strict) {
    const auto rows = static_cast<double>(count);  // exact: fewer than 2^53 rows
    return strict ? rows > min_samples : rows >= min_samples;
}

// Whether a candidate's score replaces the best so far, the candidates offered in their order: only
// when strictly greater, so the first of equal scores wins, a NaN never wins and a NaN best stays.
inline bool first_strictly_better(double score, double best) { return score > best; }

}  // namespace side_rules
}  // namespace vorq
