// Cell counts of the sample and skew tests of the protected statistics: for every segment (a row
// mask), its rows and, among them, the rows of each of the four cells privileged positive,
// privileged negative, unprivileged positive and unprivileged negative.
//
// A row carries one flag bit per cell (bit c for cell c). A row may sit in several cells (a value
// listed in both groups, or equal outcome labels) or in none; it is counted in every cell whose
// bit it carries. Segments may overlap: each mask is counted on its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vorq {
namespace sample_cells {

constexpr std::size_t kCells = 4;
// Per segment: its rows, then the rows of each cell.
constexpr std::size_t kCountsPerSegment = 1 + kCells;

// counts[s * kCountsPerSegment + 0] = rows of mask s (nonzero = member);
// counts[s * kCountsPerSegment + 1 + c] = its rows whose flags carry bit c. Flag bits above the
// cells are ignored.
std::vector<std::int64_t> cell_counts(const std::uint8_t *flags, std::size_t n,
                                      const std::vector<const std::uint8_t *> &masks);

}  // namespace sample_cells
}  // namespace vorq
