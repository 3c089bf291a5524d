/*
 * Gathers the integer codes of chosen table rows, a negative code meaning missing. gather_codes
 * counts the rows of each cell and copies columns, while present_codes lists the distinct codes of
 * one column and maps each to its place in that list. Both pass row numbers through checked_row
 * before indexing the table.
 */
#include "vorq/node_codes.hpp"

#include <algorithm>
#include <stdexcept>

namespace vorq {
namespace node_codes {

namespace {

std::size_t checked_row(std::int64_t row, std::size_t n_table_rows) {
    if (row < 0 || static_cast<std::size_t>(row) >= n_table_rows) {
        throw std::invalid_argument("a row number lies outside the table");
    }
    return static_cast<std::size_t>(row);
}

}  // namespace

std::int64_t gather_codes(const std::vector<const std::int64_t *> &columns, const std::int64_t *cells,
                          std::size_t n_table_rows, const std::int64_t *rows, std::size_t n_rows, std::size_t n_cells,
                          const std::vector<std::int64_t *> &out, std::int64_t *cell_counts) {
    std::fill(cell_counts, cell_counts + n_cells, std::int64_t{0});
    std::int64_t missing = 0;
    // The rows and cells are checked in the counting pass, so the gathers below run without a test.
    for (std::size_t i = 0; i < n_rows; ++i) {
        const std::int64_t cell = cells[checked_row(rows[i], n_table_rows)];
        if (cell < 0) {
            ++missing;
        } else if (static_cast<std::size_t>(cell) >= n_cells) {
            // A throw here leaves cell_counts partly filled, but nothing in out has been written
            // yet.
            throw std::invalid_argument("a cell lies at or above the number of cells");
        } else {
            ++cell_counts[cell];
        }
    }
    for (std::size_t c = 0; c < columns.size(); ++c) {
        const std::int64_t *column = columns[c];
        std::int64_t *written = out[c];
        // Rows with a missing cell are copied too, so written[i] stays in step with rows[i].
        for (std::size_t i = 0; i < n_rows; ++i) written[i] = column[rows[i]];
    }
    return missing;
}

PresentCodes present_codes(const std::int64_t *column, std::size_t n_table_rows, const std::int64_t *rows,
                           std::size_t n_rows, std::size_t n_codes) {
    PresentCodes out;
    out.position_of_code.assign(n_codes, -1);
    for (std::size_t i = 0; i < n_rows; ++i) {
        const std::int64_t code = column[checked_row(rows[i], n_table_rows)];
        if (code < 0) {
            out.missing = true;
        } else if (static_cast<std::size_t>(code) >= n_codes) {
            throw std::invalid_argument("a code lies at or above the number of codes");
        } else {
            // The 0 only marks the code as seen; its real position is set below.
            out.position_of_code[static_cast<std::size_t>(code)] = 0;
        }
    }
    // Walking upwards leaves the codes ascending: codes 3, 1, 3 with n_codes 5 give codes {1, 3}
    // and positions {-1, 0, -1, 1, -1}.
    for (std::size_t code = 0; code < n_codes; ++code) {
        if (out.position_of_code[code] < 0) continue;
        out.position_of_code[code] = static_cast<std::int64_t>(out.codes.size());
        out.codes.push_back(static_cast<std::int64_t>(code));
    }
    return out;
}

}  // namespace node_codes
}  // namespace vorq
