// Cell counts of the sample and skew tests (see sample_cells.hpp).
#include "vorq/sample_cells.hpp"

#if defined(__SSE2__) && defined(__x86_64__)
#include <emmintrin.h>
#endif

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

#if defined(__SSE2__) && defined(__x86_64__)
// Sixteen rows at a time into byte counters, which are summed into the totals before they can
// overflow (at most 255 additions each).
std::size_t count_blocks(const std::uint8_t *flags, const std::uint8_t *mask, std::size_t n, Totals &totals) {
    constexpr std::size_t kWidth = 16;
    constexpr std::size_t kMaxAdds = 255;
    const __m128i zero = _mm_setzero_si128();
    const __m128i one = _mm_set1_epi8(1);
    std::size_t i = 0;
    while (i + kWidth <= n) {
        __m128i rows = zero;
        __m128i cells[kCells] = {zero, zero, zero, zero};
        for (std::size_t adds = 0; adds < kMaxAdds && i + kWidth <= n; ++adds, i += kWidth) {
            const __m128i m = _mm_loadu_si128(reinterpret_cast<const __m128i *>(mask + i));
            const __m128i f = _mm_loadu_si128(reinterpret_cast<const __m128i *>(flags + i));
            // 1 in the bytes of member rows, 0 elsewhere.
            const __m128i member = _mm_andnot_si128(_mm_cmpeq_epi8(m, zero), one);
            rows = _mm_add_epi8(rows, member);
            cells[0] = _mm_add_epi8(cells[0], _mm_and_si128(f, member));
            cells[1] = _mm_add_epi8(cells[1], _mm_and_si128(_mm_srli_epi16(f, 1), member));
            cells[2] = _mm_add_epi8(cells[2], _mm_and_si128(_mm_srli_epi16(f, 2), member));
            cells[3] = _mm_add_epi8(cells[3], _mm_and_si128(_mm_srli_epi16(f, 3), member));
        }
        const auto sum = [&zero](__m128i counters) {
            const __m128i halves = _mm_sad_epu8(counters, zero);
            return static_cast<std::int64_t>(_mm_cvtsi128_si32(halves)) +
                   static_cast<std::int64_t>(_mm_cvtsi128_si32(_mm_srli_si128(halves, 8)));
        };
        totals.rows += sum(rows);
        for (std::size_t c = 0; c < kCells; ++c) totals.cells[c] += sum(cells[c]);
    }
    return i;
}
#else
std::size_t count_blocks(const std::uint8_t *, const std::uint8_t *, std::size_t, Totals &) { return 0; }
#endif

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
