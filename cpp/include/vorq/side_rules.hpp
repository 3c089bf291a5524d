// The side rules of a split, as the tree kit's tree_rules states them: a split divides its node
// only with rows on each side (a side left empty is no split), and is scored only with the caller's
// minimum of rows on each side. The minimum is the caller's, handed to the kernels.
#pragma once

#include <cstdint>

namespace vorq {
namespace side_rules {

inline bool divides(std::int64_t left, std::int64_t right) { return left > 0 && right > 0; }

inline bool holds_rows_a_side(std::int64_t left, std::int64_t right, std::int64_t min_side_rows) {
    return left >= min_side_rows && right >= min_side_rows;
}

}  // namespace side_rules
}  // namespace vorq
