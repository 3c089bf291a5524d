// Cell counts of the sample and skew tests (see sample_cells.hpp).
#include "vorq/sample_cells.hpp"

#include "vorq/portability.hpp"

namespace vorq {
namespace sample_cells {

namespace {

struct Totals {
    std::int64_t rows = 0;
    std::int64_t cells[kCells] = {0, 0, 0, 0};
};

// Rows [from, to) one at a time: a member contributes 1 to the rows and its flag bits to the cells.
void count_tail(const std::uint8_t *flags, const std::uint8_t *mask, std::size_t from, std::size_t to, Totals &totals) {
    for (std::size_t i = from; i < to; ++i) {
        const std::int64_t member = mask[i] != 0;
        const std::int64_t f = flags[i];
        totals.rows += member;
        for (std::size_t c = 0; c < kCells; ++c) totals.cells[c] += member & (f >> c);
    }
}

// Sixteen rows at a time into byte counters, which are summed into the totals before they can
// overflow (at most 255 additions each).
std::size_t count_blocks(const std::uint8_t *flags, const std::uint8_t *mask, std::size_t n, Totals &totals) {
    using Bytes = simd::Vector<std::uint8_t, 16>;
    constexpr std::size_t kWidth = 16;
    constexpr std::size_t kMaxAdds = 255;
    const Bytes one = simd::broadcast<Bytes>(1);
    std::size_t i = 0;
    while (i + kWidth <= n) {
        Bytes rows{};
        Bytes cells[kCells] = {};
        for (std::size_t adds = 0; adds < kMaxAdds && i + kWidth <= n; ++adds, i += kWidth) {
            const Bytes f = simd::load<Bytes>(flags + i);
            // 1 in the bytes of member rows, 0 elsewhere.
            const Bytes member = simd::reinterpret<Bytes>(simd::load<Bytes>(mask + i) != Bytes{}) & one;
            rows += member;
            VORQ_UNROLL(4)
            for (std::size_t c = 0; c < kCells; ++c) cells[c] += (f >> static_cast<unsigned>(c)) & member;
        }
        totals.rows += static_cast<std::int64_t>(simd::sum_bytes(rows));
        for (std::size_t c = 0; c < kCells; ++c)
            totals.cells[c] += static_cast<std::int64_t>(simd::sum_bytes(cells[c]));
    }
    return i;
}

}  // namespace

std::vector<std::int64_t> cell_counts(const std::uint8_t *flags, std::size_t n,
                                      const std::vector<const std::uint8_t *> &masks) {
    std::vector<std::int64_t> counts(masks.size() * kCountsPerSegment, 0);
    for (std::size_t s = 0; s < masks.size(); ++s) {
        Totals totals;
        const std::size_t done = count_blocks(flags, masks[s], n, totals);
        count_tail(flags, masks[s], done, n, totals);
        std::int64_t *out = counts.data() + s * kCountsPerSegment;
        out[0] = totals.rows;
        for (std::size_t c = 0; c < kCells; ++c) out[1 + c] = totals.cells[c];
    }
    return counts;
}

}  // namespace sample_cells
}  // namespace vorq
