#include "vorq/confusion.hpp"

namespace vorq {
namespace confusion {

namespace {

// Each row is classified by four flags (prediction equal to label, label positive, label
// negative, prediction positive) into one of 16 classes, and each group tallies its rows' classes
// (one increment per row and group, rows read once for every two groups); the counts follow from
// the tallies.
constexpr unsigned kEqual = 1, kLabelPos = 2, kLabelNeg = 4, kPredPos = 8, kClasses = 16;

Counts counts_from_tally(const std::int64_t *tally) {
    Counts counts;
    for (unsigned row_class = 0; row_class < kClasses; ++row_class) {
        const std::int64_t rows = tally[row_class];
        const bool equal = (row_class & kEqual) != 0;
        counts.rows += rows;
        counts.equal += equal ? rows : 0;
        counts.label_pos += (row_class & kLabelPos) != 0 ? rows : 0;
        counts.correct_pos += (row_class & kLabelPos) != 0 && equal ? rows : 0;
        counts.label_neg += (row_class & kLabelNeg) != 0 ? rows : 0;
        counts.correct_neg += (row_class & kLabelNeg) != 0 && equal ? rows : 0;
        counts.pred_pos += (row_class & kPredPos) != 0 ? rows : 0;
    }
    return counts;
}

// The class of a row and its tally per group. `Groups` groups (masks[g] null: every row); rows
// outside a group land in its "member 0" half, so every increment goes unconditionally.
// A group's tallies: by_member[1] for its rows, by_member[0] for the others.
struct GroupTally {
    std::int64_t by_member[2][kClasses] = {};
};

template <typename T, std::size_t Groups>
void tally_rows(const T *pred, const T *label, std::size_t n, Outcome<T> positive, Outcome<T> negative,
                const std::uint8_t *const *masks, GroupTally *tally) {
    const T pos = positive.code;
    const T neg = negative.code;
    const unsigned has_pos = positive.present ? 1u : 0u;
    const unsigned has_neg = negative.present ? 1u : 0u;
    // Local tables the compiler can keep apart from the inputs.
    std::int64_t local[Groups][2][kClasses] = {};
    for (std::size_t i = 0; i < n; ++i) {
        const T p = pred[i];
        const T l = label[i];
        const unsigned row_class = static_cast<unsigned>(p == l) * kEqual |
                                   (has_pos & static_cast<unsigned>(l == pos)) * kLabelPos |
                                   (has_neg & static_cast<unsigned>(l == neg)) * kLabelNeg |
                                   (has_pos & static_cast<unsigned>(p == pos)) * kPredPos;
        for (std::size_t g = 0; g < Groups; ++g) {
            const unsigned member = masks[g] == nullptr ? 1u : static_cast<unsigned>(masks[g][i] != 0);
            ++local[g][member][row_class];
        }
    }
    for (std::size_t g = 0; g < Groups; ++g) {
        for (unsigned member = 0; member < 2; ++member) {
            for (unsigned c = 0; c < kClasses; ++c) tally[g].by_member[member][c] += local[g][member][c];
        }
    }
}

}  // namespace

template <typename T>
std::vector<Counts> confusion_counts(const T *pred, const T *label, std::size_t n, Outcome<T> positive,
                                     Outcome<T> negative, const std::vector<const std::uint8_t *> &masks) {
    const std::size_t groups = masks.size();
    std::vector<GroupTally> tally(groups);
    // Groups go two at a time, the metrics' privileged and unprivileged groups in one pass.
    std::size_t g = 0;
    for (; g + 2 <= groups; g += 2) tally_rows<T, 2>(pred, label, n, positive, negative, &masks[g], &tally[g]);
    if (g < groups) tally_rows<T, 1>(pred, label, n, positive, negative, &masks[g], &tally[g]);
    std::vector<Counts> counts;
    counts.reserve(groups);
    for (const GroupTally &table : tally) counts.push_back(counts_from_tally(table.by_member[1]));
    return counts;
}

template std::vector<Counts> confusion_counts<std::int64_t>(const std::int64_t *, const std::int64_t *, std::size_t,
                                                            Outcome<std::int64_t>, Outcome<std::int64_t>,
                                                            const std::vector<const std::uint8_t *> &);
template std::vector<Counts> confusion_counts<double>(const double *, const double *, std::size_t, Outcome<double>,
                                                      Outcome<double>, const std::vector<const std::uint8_t *> &);

}  // namespace confusion
}  // namespace vorq
