// Each point's nearest points among a set of points, as the ball tree of scikit-learn's
// NearestNeighbors(algorithm="ball_tree") finds them when the fitted points are queried: the same
// tree (nodes split at the median of the widest coordinate, ties in a coordinate ordered by point),
// the same depth-first visits, the same bounded heap and the same final sort, so that points at equal
// distances come out in the same order as there and not merely at the same distances.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vorq {
namespace neighbours {

// The instructions the distances are summed with: AVX2 where the processor has it, or the baseline's lanes
// alone (SSE2, NEON or plain doubles). Either rounds every sum alike; only the tests ask for one.
enum class Instructions { automatic, baseline };

// points: n rows of f finite coordinates, row-major. Returns n rows of k point indices, nearest first.
// `leaf_size` is the tree's leaf size; `threads` bounds the threads the queries share (0: one per
// hardware thread). Throws std::invalid_argument when k is 0 or above n, or leaf_size is 0.
std::vector<std::int64_t> ball_tree_neighbours(const double *points, std::size_t n, std::size_t f, std::size_t k,
                                               std::size_t leaf_size, std::size_t threads,
                                               Instructions instructions = Instructions::automatic);

// The rows `rows` (m positions) of a row-major table of f columns, gathered, with the columns `text` (codes:
// whole numbers from 0, or NaN for missing) renumbered 0, 1, ... in order of first appearance among the
// gathered rows, as factorizing those rows alone numbers them. Throws std::invalid_argument for a row or
// column out of range or a code that is not a whole number from 0 below n_codes.
std::vector<double> gather_first_seen(const double *values, std::size_t n, std::size_t f, const std::int64_t *rows,
                                      std::size_t m, const std::int64_t *text, std::size_t n_text, std::size_t n_codes);

// Columns standardised as scikit-learn's StandardScaler().fit_transform does it, to the last bit: the column
// sums as NumPy takes them (pairwise for a single column, row by row otherwise), the two-pass variance with
// its correction, near-constant columns scaled by 1. `values` (m rows of f finite values, row-major) is
// replaced by the standardised values. A column whose largest magnitude passes 2**huge_column_exponent is
// first scaled by a power of two (scale_down_huge_columns), which standardising cannot tell from the
// original but keeps its sums and squares finite.
void standardise(double *values, std::size_t m, std::size_t f);

// Columns past this binary exponent could overflow the sum of squares of up to 2**40 rows.
constexpr int huge_column_exponent = 480;

// Each column of m rows of f finite values whose largest magnitude passes 2**huge_column_exponent multiplied
// by the power of two that brings that magnitude into [1, 2).
void scale_down_huge_columns(double *values, std::size_t m, std::size_t f);

// The neighbour consistency of every group of rows of a coded table (n rows of f columns, row-major; the
// columns `text` hold codes below n_codes) on each of several sides, each a list of table rows: each table
// row's group is in `groups` ([0, n_groups), or negative for none) and its prediction in `pred`. Side s
// takes the table positions rows[offsets[s]] .. rows[offsets[s + 1] - 1] (offsets: n_sides + 1 entries, from
// 0, not decreasing). Each group's rows of a side, in order, are gathered as gather_first_seen gathers them;
// rows with a non-finite value are dropped; a group of fewer than `neighbours` rows gets NaN; else its values
// are standardised and searched, and its value is 1 minus the mean over its rows of |prediction - mean
// prediction of the first `first` entries of the row's neighbour list|, rounded half to even to 2 decimal
// places, with NumPy's sums throughout. Returns n_sides rows of n_groups values; each side's values are
// those it gets alone. The sides' groups are searched on up to `threads` threads (0: one per hardware thread).
std::vector<double> group_consistencies(const double *values, const std::int64_t *groups, const double *pred,
                                        std::size_t n, std::size_t f, const std::int64_t *rows,
                                        const std::int64_t *offsets, std::size_t n_sides, std::size_t n_groups,
                                        const std::int64_t *text, std::size_t n_text, std::size_t n_codes,
                                        std::size_t neighbours, std::size_t first, std::size_t leaf_size,
                                        std::size_t threads);

}  // namespace neighbours
}  // namespace vorq
