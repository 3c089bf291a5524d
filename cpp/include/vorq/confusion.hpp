// Confusion counts behind the accuracy and bias metrics, for several row groups at once (two
// groups per pass over the rows).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vorq {
namespace confusion {

// The counts of one group of rows. Equality is the element type's ==, so a NaN matches nothing.
struct Counts {
    std::int64_t rows = 0;         // rows in the group
    std::int64_t equal = 0;        // prediction equal to label
    std::int64_t label_pos = 0;    // label equal to the positive outcome
    std::int64_t correct_pos = 0;  // ... and prediction equal to label
    std::int64_t label_neg = 0;    // label equal to the negative outcome
    std::int64_t correct_neg = 0;  // ... and prediction equal to label
    std::int64_t pred_pos = 0;     // prediction equal to the positive outcome
};

// An outcome label in the codes of the rows; `present` false when it equals no possible code.
template <typename T>
struct Outcome {
    T code{};
    bool present = false;
};

// Counts for each group: masks[g] marks the rows of group g (nonzero = member), or is null for
// every row. Groups may overlap.
template <typename T>
std::vector<Counts> confusion_counts(const T *pred, const T *label, std::size_t n, Outcome<T> positive,
                                     Outcome<T> negative, const std::vector<const std::uint8_t *> &masks);

extern template std::vector<Counts> confusion_counts<std::int64_t>(const std::int64_t *, const std::int64_t *,
                                                                   std::size_t, Outcome<std::int64_t>,
                                                                   Outcome<std::int64_t>,
                                                                   const std::vector<const std::uint8_t *> &);
extern template std::vector<Counts> confusion_counts<double>(const double *, const double *, std::size_t,
                                                             Outcome<double>, Outcome<double>,
                                                             const std::vector<const std::uint8_t *> &);

}  // namespace confusion
}  // namespace vorq
