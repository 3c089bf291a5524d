#include "vorq/confusion.hpp"

#include <algorithm>

namespace vorq {
namespace confusion {

namespace {

// The seven counts of a row packed into one word, one 9-bit field each, so that a group's counts
// grow by one addition per row. A field holds at most 511, so the words are emptied into the
// counts every 511 rows.
constexpr int kFieldBits = 9;
constexpr std::size_t kRowsPerFlush = (std::size_t{1} << kFieldBits) - 1;
enum Field { kRows, kEqual, kLabelPos, kCorrectPos, kLabelNeg, kCorrectNeg, kPredPos, kFields };

inline std::uint64_t field(std::uint64_t flag, Field f) { return flag << (kFieldBits * f); }

void flush(std::uint64_t &packed, Counts &counts) {
    const auto take = [packed](Field f) {
        return static_cast<std::int64_t>((packed >> (kFieldBits * f)) & ((std::uint64_t{1} << kFieldBits) - 1));
    };
    counts.rows += take(kRows);
    counts.equal += take(kEqual);
    counts.label_pos += take(kLabelPos);
    counts.correct_pos += take(kCorrectPos);
    counts.label_neg += take(kLabelNeg);
    counts.correct_neg += take(kCorrectNeg);
    counts.pred_pos += take(kPredPos);
    packed = 0;
}

// Counts of `Groups` groups (masks[g] null: every row) in one pass over the rows.
template <typename T, std::size_t Groups>
void count_groups(const T *pred, const T *label, std::size_t n, Outcome<T> positive, Outcome<T> negative,
                  const std::uint8_t *const *masks, Counts *counts) {
    const T pos = positive.code;
    const T neg = negative.code;
    const std::uint64_t has_pos = positive.present ? 1 : 0;
    const std::uint64_t has_neg = negative.present ? 1 : 0;
    std::uint64_t packed[Groups] = {};
    for (std::size_t begin = 0; begin < n; begin += kRowsPerFlush) {
        const std::size_t end = std::min(n, begin + kRowsPerFlush);
        for (std::size_t i = begin; i < end; ++i) {
            const T p = pred[i];
            const T l = label[i];
            const std::uint64_t eq = static_cast<std::uint64_t>(p == l);
            const std::uint64_t lp = has_pos & static_cast<std::uint64_t>(l == pos);
            const std::uint64_t ln = has_neg & static_cast<std::uint64_t>(l == neg);
            const std::uint64_t row = field(1, kRows) | field(eq, kEqual) | field(lp, kLabelPos) |
                                      field(lp & eq, kCorrectPos) | field(ln, kLabelNeg) | field(ln & eq, kCorrectNeg) |
                                      field(has_pos & static_cast<std::uint64_t>(p == pos), kPredPos);
            for (std::size_t g = 0; g < Groups; ++g) {
                const std::uint64_t member = masks[g] == nullptr ? 1 : static_cast<std::uint64_t>(masks[g][i] != 0);
                packed[g] += row & (0 - member);
            }
        }
        for (std::size_t g = 0; g < Groups; ++g) flush(packed[g], counts[g]);
    }
}

}  // namespace

template <typename T>
std::vector<Counts> confusion_counts(const T *pred, const T *label, std::size_t n, Outcome<T> positive,
                                     Outcome<T> negative, const std::vector<const std::uint8_t *> &masks) {
    static_assert(kFields * kFieldBits <= 64, "the packed counts must fit one word");
    const std::size_t groups = masks.size();
    std::vector<Counts> counts(groups);
    // Groups go two at a time: the metrics' privileged and unprivileged groups in one pass.
    std::size_t g = 0;
    for (; g + 2 <= groups; g += 2) count_groups<T, 2>(pred, label, n, positive, negative, &masks[g], &counts[g]);
    if (g < groups) count_groups<T, 1>(pred, label, n, positive, negative, &masks[g], &counts[g]);
    return counts;
}

template std::vector<Counts> confusion_counts<std::int64_t>(const std::int64_t *, const std::int64_t *, std::size_t,
                                                            Outcome<std::int64_t>, Outcome<std::int64_t>,
                                                            const std::vector<const std::uint8_t *> &);
template std::vector<Counts> confusion_counts<double>(const double *, const double *, std::size_t, Outcome<double>,
                                                      Outcome<double>, const std::vector<const std::uint8_t *> &);

}  // namespace confusion
}  // namespace vorq
