#include "vorq/confusion.hpp"

namespace vorq {
namespace confusion {

template <typename T>
std::vector<Counts> confusion_counts(const T *pred, const T *label, std::size_t n, Outcome<T> positive,
                                     Outcome<T> negative, const std::vector<const std::uint8_t *> &masks) {
    std::vector<Counts> counts(masks.size());
    for (std::size_t i = 0; i < n; ++i) {
        const bool equal = pred[i] == label[i];
        const bool label_pos = positive.present && label[i] == positive.code;
        const bool label_neg = negative.present && label[i] == negative.code;
        const bool pred_pos = positive.present && pred[i] == positive.code;
        for (std::size_t g = 0; g < masks.size(); ++g) {
            if (masks[g] != nullptr && masks[g][i] == 0) continue;
            Counts &c = counts[g];
            ++c.rows;
            c.equal += equal;
            c.label_pos += label_pos;
            c.correct_pos += label_pos && equal;
            c.label_neg += label_neg;
            c.correct_neg += label_neg && equal;
            c.pred_pos += pred_pos;
        }
    }
    return counts;
}

template std::vector<Counts> confusion_counts<std::int64_t>(const std::int64_t *, const std::int64_t *, std::size_t,
                                                            Outcome<std::int64_t>, Outcome<std::int64_t>,
                                                            const std::vector<const std::uint8_t *> &);
template std::vector<Counts> confusion_counts<double>(const double *, const double *, std::size_t, Outcome<double>,
                                                      Outcome<double>, const std::vector<const std::uint8_t *> &);

}  // namespace confusion
}  // namespace vorq
