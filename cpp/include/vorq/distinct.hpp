// Distinct-value counts that stop early: whether a column has more than a given number of distinct
// values is known as soon as one more has been seen, long before a continuous column's last row.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vorq {
namespace distinct {

// The number of distinct values among values[0 .. n), or bound + 1 as soon as more than `bound`
// have been seen. Doubles compare as NumPy's and pandas' distinct values do: every NaN is one
// value, and -0.0 is the value 0.0.
std::size_t bounded_count(const double *values, std::size_t n, std::size_t bound);
std::size_t bounded_count(const std::int64_t *values, std::size_t n, std::size_t bound);

// One column: either `floats` or `ints` points at its n values.
struct Column {
    const double *floats = nullptr;
    const std::int64_t *ints = nullptr;
    std::size_t n = 0;
};

// bounded_count of every column, the columns shared out over up to `threads` threads (0: one per
// hardware thread).
std::vector<std::size_t> bounded_counts(const std::vector<Column> &columns, std::size_t bound, std::size_t threads);

}  // namespace distinct
}  // namespace vorq
