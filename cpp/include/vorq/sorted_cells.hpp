// Where a number falls among others in a few operations, through a uniform grid of cells over their
// range. The quantile binning counts values into bins by it, the order-statistic selector sorts
// values into buckets by it and the split search puts rows into threshold buckets by it.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace vorq {

// `cells` cells of equal width from `low` to `high`. The cell of a number, (number - low) * scale
// rounded down and kept within the grid, never decreases as the number grows: every number of a
// lower cell lies below every number of a higher one.
class UniformGrid {
public:
    // A span that is not a positive finite number gives no spread grid: every number in cell 0.
    UniformGrid(double low, double high, std::size_t cells) : low_(low), last_(cells - 1) {
        scale_ = static_cast<double>(cells) / (high - low);
        if (!std::isfinite(low) || !std::isfinite(scale_) || !(scale_ > 0.0)) scale_ = 0.0;
    }

    // Whether the grid spreads numbers over its cells at all.
    bool spread() const { return scale_ > 0.0; }

    std::size_t cell(double v) const {
        const double x = (v - low_) * scale_;
        if (!(x >= 0.0)) return 0;
        return x >= static_cast<double>(last_) ? last_ : static_cast<std::size_t>(x);
    }

    // The same for a number known to lie within [low, high], without the test for one below.
    std::size_t cell_within(double v) const {
        const double x = (v - low_) * scale_;
        return x >= static_cast<double>(last_) ? last_ : static_cast<std::size_t>(x);
    }

private:
    double low_;
    double scale_;
    std::size_t last_;
};

// An ascending table of numbers in a grid over its range: the entries below a number, or at or
// below it, from the few entries of the number's cell.
class SortedCells {
public:
    // `table`: `size` ascending numbers without NaN (infinite ones allowed), held by the caller.
    SortedCells(const double *table, std::size_t size);

    SortedCells(const SortedCells &) = delete;
    SortedCells &operator=(const SortedCells &) = delete;

    // The entries below a number (a NaN: none).
    std::size_t count_below(double v) const {
        const std::size_t c = grid_.cell(v);
        const std::size_t first = first_[c], end = first_[c + 1];
        // Mostly a cell holds at most one entry: compared without a branch that would mispredict.
        if (end - first <= 1) return first + ((first < end) & (table_[std::min(first, last_entry_)] < v));
        return static_cast<std::size_t>(std::lower_bound(table_ + first, table_ + end, v) - table_);
    }

    // The entries at or below a number (a NaN: all of them, as NaN sorts last).
    std::size_t count_at_or_below(double v) const {
        if (std::isnan(v)) return size_;
        const std::size_t c = grid_.cell(v);
        const std::size_t first = first_[c], end = first_[c + 1];
        if (end - first <= 1) return first + ((first < end) & (table_[std::min(first, last_entry_)] <= v));
        return static_cast<std::size_t>(std::upper_bound(table_ + first, table_ + end, v) - table_);
    }

private:
    double none_ = 0.0;    // what an empty table reads (and never counts)
    const double *table_;  // the caller's table, or none_
    std::size_t size_;
    std::size_t last_entry_;  // read (and not counted) where a cell holds no entry
    UniformGrid grid_;
    std::vector<std::size_t> first_;  // first_[c]: the entries in cells below c
};

}  // namespace vorq
