#include "vorq/distinct.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "vorq/parallel.hpp"

namespace vorq {
namespace distinct {

namespace {

// An open-addressing set of 64-bit keys sized for `capacity` members at most half full: it never
// grows, as the count stops at bound + 1 members.
class BoundedSet {
public:
    explicit BoundedSet(std::size_t capacity) {
        std::size_t slots = 16;
        while (slots < 2 * capacity) slots *= 2;
        keys_.assign(slots, 0);
        used_.assign(slots, 0);
        mask_ = slots - 1;
    }

    // Whether the key was new.
    bool insert(std::uint64_t key) {
        // Fibonacci hashing spreads small and regularly spaced keys (codes, whole numbers).
        std::size_t slot = static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> 32) & mask_;
        while (used_[slot]) {
            if (keys_[slot] == key) return false;
            slot = (slot + 1) & mask_;
        }
        used_[slot] = 1;
        keys_[slot] = key;
        return true;
    }

private:
    std::vector<std::uint64_t> keys_;
    std::vector<std::uint8_t> used_;
    std::size_t mask_ = 0;
};

// The bits a double is told apart by: one pattern for every NaN, and 0.0 for -0.0.
inline std::uint64_t key_of(double value) {
    if (std::isnan(value)) value = std::numeric_limits<double>::quiet_NaN();
    if (value == 0.0) value = 0.0;
    std::uint64_t key;
    std::memcpy(&key, &value, sizeof key);
    return key;
}

inline std::uint64_t key_of(std::int64_t value) { return static_cast<std::uint64_t>(value); }

template <typename T>
std::size_t count(const T *values, std::size_t n, std::size_t bound) {
    BoundedSet seen(std::min(n, bound + 1));
    std::size_t found = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (seen.insert(key_of(values[i])) && ++found > bound) break;
    }
    return found;
}

}  // namespace

std::size_t bounded_count(const double *values, std::size_t n, std::size_t bound) { return count(values, n, bound); }

std::size_t bounded_count(const std::int64_t *values, std::size_t n, std::size_t bound) {
    return count(values, n, bound);
}

std::vector<std::size_t> bounded_counts(const std::vector<Column> &columns, std::size_t bound, std::size_t threads) {
    std::vector<std::size_t> counts(columns.size(), 0);
    parallel_for(columns.size(), threads, [&](std::size_t c) {
        const Column &column = columns[c];
        counts[c] =
            column.floats ? bounded_count(column.floats, column.n, bound) : bounded_count(column.ints, column.n, bound);
    });
    return counts;
}

}  // namespace distinct
}  // namespace vorq
