#include "vorq/bin_search.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "vorq/binning.hpp"
#include "vorq/sorted_cells.hpp"

#if defined(__SSE2__) && defined(__x86_64__)
#include <emmintrin.h>
#endif

namespace vorq {
namespace bin_search {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Up to this many thresholds every value is compared with each of them, in loops the compiler can
// vectorise; beyond it a binary search per value is quicker.
constexpr std::size_t kCountingUpTo = 32;

// 1 for thresholds that never decrease (all equal included), -1 for thresholds that never
// increase, 0 otherwise, as numpy.digitize decides it: repeated leading values are skipped and the
// first change sets the direction.
int direction(const double *t, std::size_t k) {
    std::size_t i = 1;
    while (i < k && t[i] == t[0]) ++i;
    if (i >= k) return 1;
    const bool increasing = t[i - 1] < t[i];
    for (++i; i < k; ++i) {
        if (increasing ? t[i - 1] > t[i] : t[i - 1] < t[i]) return 0;
    }
    return increasing ? 1 : -1;
}

// The count of one value, NaN for a NaN value.
double count_one(double v, const double *t, std::size_t k, bool increasing) {
    if (std::isnan(v)) return kNaN;
    std::size_t count = 0;
    for (std::size_t j = 0; j < k; ++j) count += increasing ? (t[j] < v) : (t[j] >= v);
    return static_cast<double>(count);
}

#if defined(__SSE2__) && defined(__x86_64__)
// Adds one to a lane's count for every threshold the lane's value passes: each hit is an all-ones
// lane, -1 as an integer.
template <bool Increasing>
inline __m128i add_hits(__m128i count, __m128d edge, __m128d v) {
    const __m128d hit = Increasing ? _mm_cmplt_pd(edge, v) : _mm_cmpge_pd(edge, v);
    return _mm_sub_epi64(count, _mm_castpd_si128(hit));
}

// Counts as doubles (they fit the low 32 bits of their lanes), NaN where the value is NaN.
inline __m128d as_bins(__m128i count, __m128d v) {
    const __m128d counted = _mm_cvtepi32_pd(_mm_shuffle_epi32(count, _MM_SHUFFLE(2, 0, 2, 0)));
    const __m128d missing = _mm_cmpunord_pd(v, v);
    return _mm_or_pd(_mm_andnot_pd(missing, counted), _mm_and_pd(missing, _mm_set1_pd(kNaN)));
}
#endif

// out[i] = number of thresholds t with t < v (increasing) or t >= v (decreasing), NaN for a NaN value;
// eight values at a time where SSE2 is at hand, their counts held in registers.
template <bool Increasing>
void count_thresholds(const double *values, std::size_t n, const double *t, std::size_t k, double *out) {
    std::size_t i = 0;
#if defined(__SSE2__) && defined(__x86_64__)
    __m128d edges[kCountingUpTo];
    for (std::size_t j = 0; j < k; ++j) edges[j] = _mm_set1_pd(t[j]);
    for (; i + 8 <= n; i += 8) {
        __m128d v[4];
        __m128i count[4];
        for (int r = 0; r < 4; ++r) {
            v[r] = _mm_loadu_pd(values + i + 2 * r);
            count[r] = _mm_setzero_si128();
        }
        for (std::size_t j = 0; j < k; ++j) {
            for (int r = 0; r < 4; ++r) count[r] = add_hits<Increasing>(count[r], edges[j], v[r]);
        }
        for (int r = 0; r < 4; ++r) _mm_storeu_pd(out + i + 2 * r, as_bins(count[r], v[r]));
    }
#endif
    for (; i < n; ++i) out[i] = count_one(values[i], t, k, Increasing);
}

void search_thresholds(const double *values, std::size_t n, const double *t, std::size_t k, bool increasing,
                       double *out) {
    for (std::size_t i = 0; i < n; ++i) {
        const double v = values[i];
        std::size_t count;
        if (increasing) {
            count = static_cast<std::size_t>(std::lower_bound(t, t + k, v) - t);
        } else {
            // Descending thresholds: those at or above v come first.
            count =
                static_cast<std::size_t>(std::partition_point(t, t + k, [v](double edge) { return edge >= v; }) - t);
        }
        out[i] = std::isnan(v) ? kNaN : static_cast<double>(count);
    }
}

template <typename V>
void threshold_buckets_impl(const V *values, std::size_t n, const double *thresholds, std::size_t k,
                            std::int64_t *out) {
    if (k == 0) {
        for (std::size_t i = 0; i < n; ++i) out[i] = std::isnan(static_cast<double>(values[i])) ? 1 : 0;
        return;
    }
    const SortedCells cells(thresholds, k);
    for (std::size_t i = 0; i < n; ++i) {
        const double v = static_cast<double>(values[i]);
        out[i] = static_cast<std::int64_t>(std::isnan(v) ? k + 1 : cells.count_below(v));
    }
}

}  // namespace

std::vector<double> quantile_thresholds(const double *sample, std::size_t n, const double *levels, std::size_t k) {
    if (n == 0) throw std::out_of_range("the quantiles of no values are undefined");
    std::vector<double> present;
    present.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        if (!std::isnan(sample[i])) present.push_back(sample[i]);
    }
    if (present.empty()) {
        binning::require_quantile_levels(levels, k);
        return std::vector<double>(k, kNaN);
    }
    return binning::quantiles_linear(present.data(), present.size(), levels, k);
}

void digitize_right(const double *values, std::size_t n, const double *thresholds, std::size_t k, double *out) {
    if (std::any_of(thresholds, thresholds + k, [](double t) { return std::isnan(t); })) {
        std::fill(out, out + n, kNaN);
        return;
    }
    const int sense = direction(thresholds, k);
    if (sense == 0) throw std::invalid_argument("bins must be monotonically increasing or decreasing");
    if (k <= kCountingUpTo) {
        if (sense > 0) {
            count_thresholds<true>(values, n, thresholds, k, out);
        } else {
            count_thresholds<false>(values, n, thresholds, k, out);
        }
    } else {
        search_thresholds(values, n, thresholds, k, sense > 0, out);
    }
}

void threshold_buckets(const double *values, std::size_t n, const double *thresholds, std::size_t k,
                       std::int64_t *out) {
    threshold_buckets_impl(values, n, thresholds, k, out);
}

void threshold_buckets(const std::int64_t *values, std::size_t n, const double *thresholds, std::size_t k,
                       std::int64_t *out) {
    threshold_buckets_impl(values, n, thresholds, k, out);
}

}  // namespace bin_search
}  // namespace vorq
