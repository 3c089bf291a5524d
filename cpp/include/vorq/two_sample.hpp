// Two-sample statistics of sorted samples, computed the way SciPy computes them so that a drift scan
// that sorts each column once gets the values SciPy would give for the raw samples.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>

namespace vorq {
namespace two_sample {

// While n1 * n2 stays below this, two gaps c1 / n1 - c2 / n2 that differ at all differ by at least
// 1 / (n1 n2), far more than the few units in the last place by which their float64 forms can be off;
// so the float64 gaps are ordered as the exact ones, which integers compare without a division.
constexpr std::int64_t kExactOrderLimit = std::int64_t{1} << 40;

// The two-sided statistic of a pair of samples of n1 and n2 values from their cumulative counts, fed
// code by code: the largest of max(0, F1 - F2) and min(1, -min(0, F1 - F2)) over the codes, the float64
// gap c1 / n1 - c2 / n2 formed only at a code whose exact gap reaches the extreme so far (several codes
// may share the exact extreme, not always its float64 form). NaN for an empty sample.
class GapExtremes {
public:
    GapExtremes(std::int64_t n1, std::int64_t n2)
        : n1_(n1),
          n2_(n2),
          size1_(static_cast<double>(n1)),
          size2_(static_cast<double>(n2)),
          empty_(n1 == 0 || n2 == 0),
          exact_(n1 < (std::int64_t{1} << 31) && n2 < (std::int64_t{1} << 31) && n1 * n2 < kExactOrderLimit) {}

    void add(std::int64_t c1, std::int64_t c2) {
        if (empty_) return;
        if (!exact_) {
            const double value = gap(c1, c2);
            highest_ = std::max(highest_, value);
            lowest_ = std::min(lowest_, value);
            return;
        }
        const std::int64_t exact = n2_ * c1 - n1_ * c2;  // in units of 1 / (n1 n2)
        if (exact >= high_ && exact > 0) {
            const double value = gap(c1, c2);
            highest_ = exact > high_ ? value : std::max(highest_, value);
            high_ = exact;
        } else if (exact <= low_ && exact < 0) {
            const double value = gap(c1, c2);
            lowest_ = exact < low_ ? value : std::min(lowest_, value);
            low_ = exact;
        }
    }

    double statistic() const {
        if (empty_) return std::numeric_limits<double>::quiet_NaN();
        const double below = std::min(-lowest_, 1.0);
        return below > highest_ ? below : highest_;
    }

private:
    double gap(std::int64_t c1, std::int64_t c2) const {
        return static_cast<double>(c1) / size1_ - static_cast<double>(c2) / size2_;
    }

    std::int64_t n1_, n2_;
    double size1_, size2_;
    bool empty_, exact_;
    double highest_ = 0.0, lowest_ = 0.0;
    std::int64_t high_ = 0, low_ = 0;  // the exact extremes so far
};

// The two-sided Kolmogorov-Smirnov statistic of two ascending samples without NaN, as SciPy's ks_2samp
// gives it: the largest of max(F1 - F2) and -min(F1 - F2) over every value of either sample, where F is
// the share of a sample at or below the value (count / size, one division each) and the maximum wins a
// tie. One merge of the two samples. Throws std::invalid_argument for an empty sample or one ending in NaN.
double ks_statistic(const double *first, std::size_t n1, const double *second, std::size_t n2);

// The statistic as ks_2samp reports it: while neither sample has more than 10000 values SciPy computes
// the exact p-value and gives the statistic as the multiple of 1 / lcm(n1, n2) nearest to it (ties to
// even), which every gap is up to rounding; beyond that the statistic above.
double ks_2samp_statistic(const double *first, std::size_t n1, const double *second, std::size_t n2);

// A statistic (a gap between the two samples' distribution functions) of samples of n1 and n2 values
// as ks_2samp reports it: the multiple of 1 / lcm(n1, n2) nearest to it while neither sample has more
// than 10000 values, else the gap itself.
double reported_statistic(double gap, std::size_t n1, std::size_t n2);

// The statistic of each pair of samples given as counts of value codes (codes ascending with the
// value, the last code standing for a missing value): `first` and `second` are `rows` x `width`
// row-major counts. The test is of the values present: a sample's size is its count of every code but
// the last, which is left unread. statistics[r] is the largest of max(0, F1 - F2) and
// min(1, -min(0, F1 - F2)) over those codes, F the cumulative count over the sample's size (one division
// each), as a vectorised cumsum / size computes it, bit for bit; NaN for a row with a sample without
// values. Those sizes are written to n1, n2. On up to `threads` threads (0: one per hardware thread);
// threads never change a result.
void count_statistics(const std::int64_t *first, const std::int64_t *second, std::size_t rows, std::size_t width,
                      std::size_t threads, double *statistics, std::int64_t *n1, std::int64_t *n2);

// count_statistics of both sides of each of `rows` splits at once, on the calling thread: the left
// side's counts are the rows of `first_left` and `second_left`, the right side's the counts of the
// whole (`first_total`, `second_total`, `width` each) less the left side's. Writes the left sides'
// row counts (every code counted) to n1_left, n2_left, and their counts of values present (the last
// code left out), the sizes their statistics are of, to present1_left, present2_left.
void split_statistics(const std::int64_t *first_left, const std::int64_t *second_left, const std::int64_t *first_total,
                      const std::int64_t *second_total, std::size_t rows, std::size_t width, double *left,
                      double *right, std::int64_t *n1_left, std::int64_t *n2_left, std::int64_t *present1_left,
                      std::int64_t *present2_left);

}  // namespace two_sample
}  // namespace vorq
