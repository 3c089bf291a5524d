// The codes of a tree node's rows, picked out of codes kept for every row of a column.
//
// A segment tree keeps each column's codes over all rows once and hands a node over as its row
// numbers. Two things a node needs of them are read here in one pass each: the node's codes and
// the count of every code among them (a node's class counts), and which codes the node's rows hold
// at all, in ascending order (the categories a node can be split on).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vorq {
namespace node_codes {

// Writes the code of each of the table's `rows` in each of `columns` (each with an entry per row of
// the table) to the same column of `out` (each with an entry per row given), counts how many of the
// rows hold each cell (0 .. n_cells - 1) of `cells` into `cell_counts`, and returns how many hold a
// missing (negative) cell. Throws std::invalid_argument for a row number outside the table or a cell
// at or above `n_cells`, before writing anything.
std::int64_t gather_codes(const std::vector<const std::int64_t *> &columns, const std::int64_t *cells,
                          std::size_t n_table_rows, const std::int64_t *rows, std::size_t n_rows, std::size_t n_cells,
                          const std::vector<std::int64_t *> &out, std::int64_t *cell_counts);

struct PresentCodes {
    // The codes (0 .. n_codes - 1) that some row holds, ascending.
    std::vector<std::int64_t> codes;
    // Per code, its position among `codes`, or -1 when no row holds it.
    std::vector<std::int64_t> position_of_code;
    // Whether some row holds a missing (negative) code.
    bool missing = false;
};

// The codes that the table's `rows` hold in `column`. Throws std::invalid_argument for a row number
// outside the table or a code at or above `n_codes`.
PresentCodes present_codes(const std::int64_t *column, std::size_t n_table_rows, const std::int64_t *rows,
                           std::size_t n_rows, std::size_t n_codes);

}  // namespace node_codes
}  // namespace vorq
