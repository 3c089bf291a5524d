// Pearson's correlation on the sides of candidate splits (see pearson_sides.hpp).
#include "vorq/pearson_sides.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "vorq/portability.hpp"

namespace vorq {
namespace pearson_sides {

namespace {

// Double-double numbers (hi + lo, |lo| <= ulp(hi) / 2) with the error-free transformations of Knuth
// and Dekker; written out so that no operation may be fused or reordered (-ffp-contract=off). `T`
// is a double, or two doubles side by side (SSE2 on x86-64, NEON on aarch64), each lane of which
// takes exactly the operations a double takes, so that its result is the same bit for bit.
using Pair = simd::Vector<double, 2>;

template <typename T>
struct DDOf {
    T hi{};
    T lo{};
};

using DD = DDOf<double>;
using DD2 = DDOf<Pair>;

template <typename T>
DDOf<T> two_sum(T a, T b) {
    const T s = a + b;
    const T bb = s - a;
    return {s, (a - (s - bb)) + (b - bb)};
}

template <typename T>
DDOf<T> quick_two_sum(T a, T b) {
    const T s = a + b;
    return {s, b - (s - a)};
}

template <typename T>
void split(T a, T &hi, T &lo) {
    const T t = 134217729.0 * a;  // 2^27 + 1
    hi = t - (t - a);
    lo = a - hi;
}

template <typename T>
DDOf<T> two_product(T a, T b) {
    const T p = a * b;
    T ah, al, bh, bl;
    split(a, ah, al);
    split(b, bh, bl);
    return {p, ((ah * bh - p) + ah * bl + al * bh) + al * bl};
}

template <typename T>
DDOf<T> plus(const DDOf<T> &x, const DDOf<T> &y) {
    DDOf<T> s = two_sum(x.hi, y.hi);
    const DDOf<T> t = two_sum(x.lo, y.lo);
    s.lo += t.hi;
    s = quick_two_sum(s.hi, s.lo);
    s.lo += t.lo;
    return quick_two_sum(s.hi, s.lo);
}

// x + y for a plain number y: the sum plus() gives of x and (y, 0), bar the sign of a zero (adding
// 0 to the low part, which plus() does, only ever turns a -0.0 into 0.0), in half the operations.
template <typename T>
DDOf<T> plus_plain(const DDOf<T> &x, T y) {
    DDOf<T> s = two_sum(x.hi, y);
    s.lo += x.lo;
    return quick_two_sum(s.hi, s.lo);
}

DD negated(const DD &x) { return {-x.hi, -x.lo}; }

DD times(const DD &x, const DD &y) {
    DD p = two_product(x.hi, y.hi);
    p.lo += x.hi * y.lo + x.lo * y.hi;
    return quick_two_sum(p.hi, p.lo);
}

DD lane(const DD2 &x, int l) { return {x.hi[l], x.lo[l]}; }

constexpr double kInf = std::numeric_limits<double>::infinity();

// The sums of one set of rows, two by two: (sum a, sum b), (sum a * a, sum b * b), (sum a * b, -).
struct Stats {
    std::int64_t rows = 0;
    std::int64_t missing = 0;  // rows with a value that is not finite
    DD2 sums, squares, products;
    double amin = kInf, amax = -kInf, bmin = kInf, bmax = -kInf;

    void add(double a, double b) {
        ++rows;
        if (!std::isfinite(a) || !std::isfinite(b)) {
            ++missing;
            return;
        }
        const Pair ab = {a, b};
        sums = plus(sums, DD2{ab, Pair{0.0, 0.0}});
        squares = plus(squares, two_product(ab, ab));
        products = plus(products, two_product(Pair{a, 0.0}, Pair{b, 0.0}));
        amin = std::min(amin, a);
        amax = std::max(amax, a);
        bmin = std::min(bmin, b);
        bmax = std::max(bmax, b);
    }

    Stats merged(const Stats &o) const {
        Stats s;
        s.rows = rows + o.rows;
        s.missing = missing + o.missing;
        s.sums = plus(sums, o.sums);
        s.squares = plus(squares, o.squares);
        s.products = plus(products, o.products);
        s.amin = std::min(amin, o.amin);
        s.amax = std::max(amax, o.amax);
        s.bmin = std::min(bmin, o.bmin);
        s.bmax = std::max(bmax, o.bmax);
        return s;
    }

    double correlation() const {
        if (rows < 2 || missing > 0 || amin == amax || bmin == bmax) return std::nan("");
        const DD sa = lane(sums, 0), sb = lane(sums, 1);
        const DD m{static_cast<double>(rows), 0.0};
        const DD cov = plus(times(m, lane(products, 0)), negated(times(sa, sb)));
        const DD va = plus(times(m, lane(squares, 0)), negated(times(sa, sa)));
        const DD vb = plus(times(m, lane(squares, 1)), negated(times(sb, sb)));
        // Two points lie on a line, as the slope's sign says: exactly -1 or 1.
        if (rows == 2) return std::copysign(1.0, cov.hi);
        const double r = cov.hi / (std::sqrt(va.hi) * std::sqrt(vb.hi));
        return std::max(-1.0, std::min(1.0, r));
    }
};

const Stats &as_stats(const Stats &s) { return s; }

// The sums of one set of rows where every value of `a` is 0 or 1: the sums of `a` are counts and
// the products with it the sums of `b` over the rows where it is 1, which is what `Stats` holds
// after the same rows in the same order (adding 0 or 1 to a whole number, and 0 to any sum, is
// exact), bit for bit but for the sign of a zero, which no coefficient's size depends on. So the
// rows cost one two-lane sum of plain numbers, (sum b, sum a * b), and one of b * b.
struct BinaryStats {
    std::int64_t rows = 0;
    std::int64_t missing = 0;
    std::int64_t counted = 0;  // rows with finite values
    std::int64_t ones = 0;     // of which a is 1
    DD2 sums;                  // (sum b, sum a * b)
    DD squares;                // sum b * b
    double bmin = kInf, bmax = -kInf;

    void add(double a, double b) {
        ++rows;
        if (!std::isfinite(b)) {
            ++missing;
            return;
        }
        ++counted;
        const bool one = a != 0.0;
        ones += one;
        sums = plus_plain(sums, Pair{b, one ? b : 0.0});
        squares = plus(squares, two_product(b, b));
        bmin = std::min(bmin, b);
        bmax = std::max(bmax, b);
    }

    Stats stats() const {
        Stats s;
        s.rows = rows;
        s.missing = missing;
        const double count = static_cast<double>(ones);
        s.sums = DD2{Pair{count, sums.hi[0]}, Pair{0.0, sums.lo[0]}};
        s.squares = DD2{Pair{count, squares.hi}, Pair{0.0, squares.lo}};
        s.products = DD2{Pair{sums.hi[1], 0.0}, Pair{sums.lo[1], 0.0}};
        if (counted > 0) {
            s.amin = ones < counted ? 0.0 : 1.0;
            s.amax = ones > 0 ? 1.0 : 0.0;
            s.bmin = bmin;
            s.bmax = bmax;
        }
        return s;
    }
};

Stats as_stats(const BinaryStats &s) { return s.stats(); }

// Whether every value of `a` is 0 or 1 (of at most 2^53 rows, so that counts stay exact).
bool zero_or_one(const double *a, std::size_t n) {
    bool binary = n < (std::size_t{1} << 53);
    for (std::size_t i = 0; i < n; ++i) binary &= (a[i] == 0.0) | (a[i] == 1.0);
    return binary;
}

// The sums of every group and bucket, from one pass over the rows.
template <typename Sums>
std::vector<Stats> bucket_stats(const double *a, const double *b, const std::int64_t *buckets,
                                const std::int64_t *groups, std::size_t n, std::size_t n_groups,
                                std::size_t n_buckets) {
    std::vector<Sums> sums(n_groups * n_buckets);
    for (std::size_t i = 0; i < n; ++i) {
        const std::int64_t g = groups[i];
        if (g < 0) continue;
        const std::int64_t bucket = buckets[i];
        if (static_cast<std::size_t>(g) >= n_groups || bucket < 0 || static_cast<std::size_t>(bucket) >= n_buckets) {
            throw std::invalid_argument("bucket or group out of range");
        }
        sums[static_cast<std::size_t>(g) * n_buckets + static_cast<std::size_t>(bucket)].add(a[i], b[i]);
    }
    std::vector<Stats> stats(sums.size());
    std::transform(sums.begin(), sums.end(), stats.begin(), [](const Sums &s) { return as_stats(s); });
    return stats;
}

}  // namespace

SideCorrelations side_correlations(const double *a, const double *b, const std::int64_t *buckets,
                                   const std::int64_t *groups, std::size_t n, std::size_t k, std::size_t n_groups,
                                   bool cumulative, side_rules::MissingSide missing) {
    const std::size_t n_buckets = k + (cumulative ? 2 : 1);
    const std::vector<Stats> stats = zero_or_one(a, n)
                                         ? bucket_stats<BinaryStats>(a, b, buckets, groups, n, n_groups, n_buckets)
                                         : bucket_stats<Stats>(a, b, buckets, groups, n, n_groups, n_buckets);
    SideCorrelations out{std::vector<double>(n_groups * k), std::vector<double>(n_groups * k)};
    for (std::size_t g = 0; g < n_groups; ++g) {
        const Stats *group = &stats[g * n_buckets];
        // suffix[j]: buckets j .. the last one that counts on the right.
        const std::size_t last = cumulative ? side_rules::right_of(missing, n_buckets, k + 1) : n_buckets;
        std::vector<Stats> suffix(n_buckets + 1);
        for (std::size_t j = last; j-- > 0;) suffix[j] = suffix[j + 1].merged(group[j]);
        Stats prefix;
        for (std::size_t j = 0; j < k; ++j) {
            const Stats before = prefix;
            prefix = prefix.merged(group[j]);
            const Stats left = cumulative ? prefix : group[j];
            const Stats rest = cumulative ? suffix[j + 1] : before.merged(suffix[j + 1]);
            out.left[g * k + j] = left.correlation();
            out.right[g * k + j] = rest.correlation();
        }
    }
    return out;
}

}  // namespace pearson_sides
}  // namespace vorq
