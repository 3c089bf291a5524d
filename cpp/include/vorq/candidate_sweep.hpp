// Candidate sweeps of the segment trees: for every candidate split of a node's feature, how many rows
// of each row code lie on its left side, all candidates of a feature in one pass.
//
// A tree codes each row by a small integer (the confusion flags of a metric tree, the bin of the score
// feature of a drift tree) and scores a side from the counts of the codes it holds. A continuous
// feature reads the node's rows in ascending order of its values (the root sorts once, children keep
// their parent's order), takes its candidate thresholds from the split search's quantile ladder, and
// counts the codes along the order, taking a snapshot at each candidate's boundary. A categorical
// feature counts the codes per category in one pass over the node's rows. Features run in parallel
// threads; each writes only its own result, so the results never depend on the number of threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vorq {
namespace candidate_sweep {

// The rows of one sample (x or y) of a node and the code of every row of its table.
struct Payload {
    const std::int64_t *codes = nullptr;  // codes[row] in [0, width), width at most kMaxCodes
    std::size_t width = 0;
};
constexpr std::size_t kMaxCodes = 65536;

// One continuous feature: the values of every row of x (int64 or double: one pointer is set) and the
// node's x rows in ascending order of them (NaN last); optionally the values of every row of y. The
// values are compared with the thresholds as the split search compares them (`at_most`). The node's y
// rows need no order: each falls in the bucket between two thresholds by binary search, and the
// buckets add up to the counts of every threshold.
struct ContinuousInput {
    const double *x_double = nullptr;
    const std::int64_t *x_int = nullptr;
    const std::int64_t *x_order = nullptr;
    // Optional: the codes of the order's rows, in the order, so that the counting pass reads them one
    // after the other instead of looking each up in the table.
    const std::uint16_t *x_codes = nullptr;
    const double *y_double = nullptr;
    const std::int64_t *y_int = nullptr;
};

// One categorical feature: the category code of every row of x in [0, categories), and of every row
// of y in [-1, categories) (-1: a value no x row holds).
struct CategoricalInput {
    const std::int64_t *x_codes = nullptr;
    std::size_t categories = 0;
    const std::int64_t *y_codes = nullptr;
};

// Candidates of a feature and the code counts on the left of each: x_left[j * x width + code].
// A continuous feature that cannot be split has `splittable` false and no candidates.
struct Result {
    bool splittable = false;
    std::vector<double> thresholds;      // continuous candidates, ascending
    std::vector<std::int64_t> present;   // categorical candidates: the categories the node holds
    std::vector<std::int64_t> x_left;
    std::vector<std::int64_t> y_left;
};

// The node shared by every feature of one sweep.
struct Node {
    const std::int64_t *x_rows = nullptr;  // the node's x rows, ascending
    std::size_t x_n = 0;
    std::size_t x_table = 0;  // rows of x
    Payload x;
    const std::int64_t *y_rows = nullptr;  // null outside disjoint-mask mode
    std::size_t y_n = 0;
    std::size_t y_table = 0;
    Payload y;
    const double *levels = nullptr;  // the quantile ladder of the node
    std::size_t k = 0;
};

// Continuous candidates exactly as the split search makes them from the node's values present: the
// distinct quantiles at the levels, else the median, else (when the median is the maximum) the mean
// of the values in row order; the one present value where it stands beside NaN. Not splittable with
// fewer than two distinct values, NaN counting as one.
// Throws std::invalid_argument when the order holds a position outside the table.
Result sweep_continuous(const Node &node, const ContinuousInput &feature);

// The candidates of a continuous feature without the counts: its thresholds and, for each, how many
// of the node's x rows along the order lie at or below it (`ends`, ascending).
struct ContinuousPlan {
    bool splittable = false;
    std::vector<double> thresholds;
    std::vector<std::size_t> ends;
};
ContinuousPlan plan_continuous(const Node &node, const ContinuousInput &feature);

// Whether a value lies at or below a threshold. The split search writes a threshold of an integer
// feature as the integer floor of it, so an integer is compared exactly, not as the double nearest to
// it (2**60 + 1 lies above the threshold 2**60, though its double is 2**60); a double as a double.
bool at_most(double value, double threshold);
bool at_most(std::int64_t value, double threshold);

// The threshold bucket (bin_search::threshold_buckets) of each of the node's y rows, in their order,
// among the ascending thresholds: the row lies left of threshold j exactly when its bucket is at most
// j; bin_search::missing_bucket for NaN. The y values of an integer feature that are integers compare
// exactly (`at_most`); any other y value as a double, as NumPy compares an integer with a float
// threshold of a float feature. `out` holds node.y_n buckets.
void y_buckets(const Node &node, const ContinuousInput &feature, const std::vector<double> &thresholds,
               std::int64_t *out);
Result sweep_categorical(const Node &node, const CategoricalInput &feature);

// Every feature of a node, on up to `threads` threads (0: every core); results in input order.
void sweep_all(const Node &node, const std::vector<ContinuousInput> &continuous,
               const std::vector<CategoricalInput> &categorical, std::size_t threads,
               std::vector<Result> &continuous_out, std::vector<Result> &categorical_out);

// numpy.mean of the values of `rows` (ascending row positions): the pairwise sums of NumPy's buffers of
// 8192 values (integers cast to float64) added up in turn, divided by the count.
double numpy_mean(const double *values, const std::int64_t *rows, std::size_t n);
double numpy_mean(const std::int64_t *values, const std::int64_t *rows, std::size_t n);

// Splits each order (of `sizes[f]` row positions) stably by the side byte of each row (bit 0: left,
// bit 1: right, neither: dropped) into left_out[f] and right_out[f], which hold `left_size` + 1 and
// `right_size` + 1 places (the last one is scratch); when codes[f] is set, the codes travelling with
// the order go the same way into left_codes[f] and right_codes[f]. Throws std::length_error unless
// every order holds exactly left_size and right_size rows of the two sides, and std::invalid_argument
// for a position outside the `rows` of the table.
struct Partition {
    std::vector<const std::int64_t *> orders;
    std::vector<std::size_t> sizes;
    std::vector<const std::uint16_t *> codes;  // one per order, or empty
    std::vector<std::int64_t *> left_out;
    std::vector<std::int64_t *> right_out;
    std::vector<std::uint16_t *> left_codes;
    std::vector<std::uint16_t *> right_codes;
};
void partition_orders(const Partition &partition, std::size_t rows, const std::uint8_t *sides, std::size_t left_size,
                      std::size_t right_size, std::size_t threads);

}  // namespace candidate_sweep
}  // namespace vorq
