#include "vorq/ks_distribution.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

#include "vorq/parallel.hpp"

namespace vorq {
namespace ks_distribution {
namespace {

using Long = long double;

constexpr Long kPi = 3.141592653589793238462643383279502884L;
constexpr Long kHalfLogTwoPi = 0.918938533204672741780329736405617640L;
constexpr Long kLn2 = 0.693147180559945309417232121458176568L;

// Beyond this many values the one-sided tail takes its asymptotic form, as SciPy's does.
constexpr std::int64_t kExactTailMaxSize = 1000000;
// The largest n of the small-sample regions.
constexpr std::int64_t kSmallSize = 140;
// The largest n the matrix method serves beyond the small-sample regions.
constexpr std::int64_t kMatrixMaxSize = 100000;
// A distribution function below this leaves its complement within 1e-13 of 1, relative.
constexpr double kNegligibleCdf = 1e-14;

double clipped(double p) { return std::min(1.0, std::max(0.0, p)); }

// log k! - (k + 1/2) log k + k - log sqrt(2 pi), k >= 1: small, so the logarithms of factorials of
// large k are read from it without losing their last digits.
Long stirling_error(std::int64_t k) {
    if (k <= 20) {
        Long log_factorial = 0;
        for (std::int64_t i = 2; i <= k; ++i) log_factorial += std::log(static_cast<Long>(i));
        const Long kl = static_cast<Long>(k);
        return log_factorial - (kl + 0.5L) * std::log(kl) + kl - kHalfLogTwoPi;
    }
    const Long r = 1.0L / static_cast<Long>(k);
    const Long r2 = r * r;
    return r *
           (1.0L / 12 -
            r2 * (1.0L / 360 - r2 * (1.0L / 1260 - r2 * (1.0L / 1680 - r2 * (1.0L / 1188 - r2 * (691.0L / 360360))))));
}

// log(n! / n^n).
Long log_factorial_over_power(std::int64_t n) {
    const Long nl = static_cast<Long>(n);
    return 0.5L * std::log(2 * kPi * nl) - nl + stirling_error(n);
}

// log k!, k >= 0.
Long log_factorial(std::int64_t k) {
    if (k < 2) return 0.0L;
    const Long kl = static_cast<Long>(k);
    return (kl + 0.5L) * std::log(kl) - kl + kHalfLogTwoPi + stirling_error(k);
}

// A square matrix of doubles times 2^exponent.
struct ScaledMatrix {
    std::vector<double> values;
    long exponent;
};

// product = a b, rescaled so its largest entry lies in [1, 2).
void multiply(const ScaledMatrix &a, const ScaledMatrix &b, std::size_t m, ScaledMatrix &product) {
    std::vector<double> &out = product.values;
    std::fill(out.begin(), out.end(), 0.0);
    for (std::size_t i = 0; i < m; ++i) {
        double *row = &out[i * m];
        for (std::size_t k = 0; k < m; ++k) {
            const double left = a.values[i * m + k];
            if (left == 0.0) continue;
            const double *right = &b.values[k * m];
            for (std::size_t j = 0; j < m; ++j) row[j] += left * right[j];
        }
    }
    product.exponent = a.exponent + b.exponent;
    const double largest = *std::max_element(out.begin(), out.end());
    if (largest > 0.0) {
        const int shift = std::ilogb(largest);
        for (double &value : out) value = std::ldexp(value, -shift);
        product.exponent += shift;
    }
}

// log(1 + y) - y for y > -1, with its relative precision: from the series of
// 2 atanh(y / (2 + y)) where |y| is small, whose first term -y^2 / (2 + y) already holds the
// cancellation; its odd powers s^3 / 3 + s^5 / 5 + ... are taken as far as they count, the fewer
// the smaller |s|.
double log1p_minus(double y) {
    if (y < -0.5 || y > 0.5) return std::log1p(y) - y;
    static constexpr double kOddReciprocals[] = {1.0 / 3,  1.0 / 5,  1.0 / 7,  1.0 / 9,  1.0 / 11, 1.0 / 13,
                                                 1.0 / 15, 1.0 / 17, 1.0 / 19, 1.0 / 21, 1.0 / 23, 1.0 / 25,
                                                 1.0 / 27, 1.0 / 29, 1.0 / 31, 1.0 / 33, 1.0 / 35};
    const double inverse = 1.0 / (2 + y);
    const double s = y * inverse;
    const double s2 = s * s;
    // |s| <= 1/3 here: 17 terms reach 1e-18 of the first at the widest, fewer for smaller s.
    const int terms = s2 < 1e-4 ? 4 : (s2 < 1e-2 ? 8 : 17);
    double series = 0.0;
    for (int k = terms - 1; k >= 0; --k) series = series * s2 + kOddReciprocals[k];
    return -y * y * inverse + 2 * s * s2 * series;
}

// Stirling's series in doubles, for the many terms of a tail (k > 20).
double stirling_error_of_large(std::int64_t k) {
    const double r = 1.0 / static_cast<double>(k);
    const double r2 = r * r;
    return r * (1.0 / 12 -
                r2 * (1.0 / 360 - r2 * (1.0 / 1260 - r2 * (1.0 / 1680 - r2 * (1.0 / 1188 - r2 * (691.0 / 360360))))));
}

double stirling_error_of(std::int64_t k) {
    return k <= 20 ? static_cast<double>(stirling_error(k)) : stirling_error_of_large(k);
}

// The one-sided tail's term j >= 1, C(n, j) (1 - d - j/n)^(n-j) (d + j/n)^(j-1), as the binomial
// weight at j/n (by Stirling's series, whose large parts cancel exactly) times the ratios of the
// powers to the weight's: (1 - u)^(n-j) (1 + v)^j with u = n d / (n - j), v = n d / j, whose
// logarithms' first-order parts, -n d and +n d, cancel exactly too, so no logarithm of size n d is
// ever rounded.
double tail_term(std::int64_t n, std::int64_t j, double nd, double stirling_n) {
    const double rest = static_cast<double>(n - j);
    if (rest <= nd) return 0.0;
    const double jd = static_cast<double>(j);
    const double size = static_cast<double>(n);
    const double log_term = stirling_n - stirling_error_of(j) - stirling_error_of(n - j) +
                            rest * log1p_minus(-nd / rest) + jd * log1p_minus(nd / jd) +
                            std::log(std::sqrt(size / (2 * static_cast<double>(kPi) * jd * rest)) * size / (jd + nd));
    return std::exp(log_term);
}

// The tail's terms are summed in blocks of this many, each on its own and the blocks' sums in their
// order, so the result does not depend on how many threads share the blocks.
constexpr std::int64_t kTermsPerBlock = 8192;

// Durbin's m x m matrix of the band of half-width h (in steps of 1 / n) past an integer: 1 / (i - j + 1)!
// on and below the first diagonal above the main one, its first column and last row short of the
// paths that start or end outside the band.
ScaledMatrix durbin_matrix(std::size_t m, Long h) {
    std::vector<Long> inverse_factorial(m + 1, 1.0L), h_power(m + 1, 1.0L);
    for (std::size_t i = 1; i <= m; ++i) {
        inverse_factorial[i] = inverse_factorial[i - 1] / static_cast<Long>(i);
        h_power[i] = h_power[i - 1] * h;
    }
    ScaledMatrix matrix{std::vector<double>(m * m, 0.0), 0};
    for (std::size_t i = 0; i < m; ++i) {
        for (std::size_t j = 0; j <= std::min(i + 1, m - 1); ++j) {
            Long entry = inverse_factorial[i - j + 1];
            if (j == 0) entry -= h_power[i + 1] * inverse_factorial[i + 1];
            if (i == m - 1) entry -= h_power[m - j] * inverse_factorial[m - j];
            if (i == m - 1 && j == 0 && 2 * h > 1)
                entry += std::pow(2 * h - 1, static_cast<Long>(m)) * inverse_factorial[m];
            matrix.values[i * m + j] = static_cast<double>(entry);
        }
    }
    return matrix;
}

// base^n (n >= 1) by squaring, each product rescaled.
ScaledMatrix power_of(ScaledMatrix base, std::size_t m, std::int64_t n) {
    ScaledMatrix power{std::vector<double>(m * m, 0.0), 0}, scratch{std::vector<double>(m * m, 0.0), 0};
    for (std::size_t i = 0; i < m; ++i) power.values[i * m + i] = 1.0;
    for (std::int64_t bits = n;;) {
        if (bits & 1) {
            multiply(power, base, m, scratch);
            std::swap(power, scratch);
        }
        bits >>= 1;
        if (bits == 0) break;
        multiply(base, base, m, scratch);
        std::swap(base, scratch);
    }
    return power;
}

// The sums of the expansion of Pelz and Good over j = k + 1/2 (s1, s2, s3: those of its terms of
// order n^-1/2, n^-1, n^-3/2) and over whole j (r2, r3), each term taken with exp(-pi^2 j^2 / (2 z^2));
// terms beyond an exponent of -745 are below the doubles' range.
struct PelzGoodSums {
    double s1 = 0, s2 = 0, s3 = 0, r2 = 0, r3 = 0;
};

PelzGoodSums pelz_good_sums(double z2, double pi2) {
    PelzGoodSums sums;
    for (std::int64_t k = 0;; ++k) {
        const double half = static_cast<double>(k) + 0.5;
        const double q = half * half * pi2;
        const double exponent = q / (2 * z2);
        if (exponent > 745) break;
        const double e = std::exp(-exponent);
        sums.s1 += (q - z2) * e;
        sums.s2 += (6 * z2 * z2 * z2 + 2 * z2 * z2 + q * (2 * z2 * z2 - 5 * z2) + q * q * (1 - 2 * z2)) * e;
        sums.s3 += (q * q * q * (5 - 30 * z2) + q * q * (212 * z2 * z2 - 60 * z2) +
                    q * (135 * z2 * z2 - 96 * z2 * z2 * z2) - (30 * z2 * z2 * z2 + 90 * z2 * z2 * z2 * z2)) *
                   e;
    }
    for (std::int64_t k = 1;; ++k) {
        const double q = static_cast<double>(k * k) * pi2;
        const double exponent = q / (2 * z2);
        if (exponent > 745) break;
        const double e = std::exp(-exponent);
        sums.r2 += q * e;
        sums.r3 += (3 * q * z2 - q * q) * e;
    }
    return sums;
}

}  // namespace

namespace detail {

double smirnov_survival(std::int64_t n, double d, std::size_t threads) {
    if (n > kExactTailMaxSize) {
        const Long a = 6.0L * static_cast<Long>(n) * d + 1;
        return static_cast<double>(std::exp(-a * a / (18.0L * static_cast<Long>(n))));
    }
    const double nd = static_cast<double>(n) * d;
    const std::int64_t last = std::min(n - 1, static_cast<std::int64_t>(std::floor(static_cast<double>(n) - nd)));
    const double stirling_n = static_cast<double>(stirling_error(n));
    const std::int64_t blocks = last / kTermsPerBlock + 1;
    std::vector<Long> sums(static_cast<std::size_t>(blocks), 0.0L);
    // All terms are positive: the sum keeps the relative precision of its terms.
    parallel_for(static_cast<std::size_t>(blocks), threads, [&](std::size_t block) {
        const std::int64_t from = std::max<std::int64_t>(1, static_cast<std::int64_t>(block) * kTermsPerBlock);
        const std::int64_t to = std::min(last, (static_cast<std::int64_t>(block) + 1) * kTermsPerBlock - 1);
        Long total = 0.0L;
        for (std::int64_t j = from; j <= to; ++j) total += tail_term(n, j, nd, stirling_n);
        sums[block] = total;
    });
    const Long dl = d;
    Long total = std::pow(1.0L - dl, static_cast<Long>(n)) / dl;
    for (const Long block_sum : sums) total += block_sum;
    return static_cast<double>(dl * total);
}

double durbin_cdf(std::int64_t n, double d) {
    const double nd = static_cast<double>(n) * d;
    const auto k = static_cast<std::int64_t>(nd) + 1;
    const auto m = static_cast<std::size_t>(2 * k - 1);
    const ScaledMatrix power = power_of(durbin_matrix(m, static_cast<Long>(k) - static_cast<Long>(nd)), m, n);
    const double corner = power.values[static_cast<std::size_t>(k - 1) * m + static_cast<std::size_t>(k - 1)];
    if (corner <= 0.0) return 0.0;
    const Long log_cdf =
        std::log(static_cast<Long>(corner)) + static_cast<Long>(power.exponent) * kLn2 + log_factorial_over_power(n);
    return static_cast<double>(std::exp(log_cdf));
}

double pomeranz_cdf(std::int64_t n, double d) {
    // The count N(s) of the n points below s in [0, n], as a Poisson process conditioned on N(n) = n,
    // must keep |N(s) - s| < t = n d: the allowed counts change only where s -+ t is an integer, and
    // between two such points the counts move up by a Poisson step.
    const Long t = static_cast<double>(n) * d;
    const Long f = t - std::floor(t);
    std::vector<Long> points{0.0L, static_cast<Long>(n)};
    for (std::int64_t i = 0; i < n; ++i) {
        for (const Long s : {static_cast<Long>(i) + f, static_cast<Long>(i) + 1 - f}) {
            if (s > 0 && s < static_cast<Long>(n)) points.push_back(s);
        }
    }
    std::sort(points.begin(), points.end());
    const auto width = static_cast<std::size_t>(n) + 1;
    std::vector<Long> counts(width, 0.0L), next(width, 0.0L), step(width, 0.0L);
    counts[0] = 1.0L;
    for (std::size_t p = 1; p < points.size(); ++p) {
        const Long length = points[p] - points[p - 1];
        if (length <= 0) continue;
        const Long middle = (points[p] + points[p - 1]) / 2;
        const auto lo = std::max<std::int64_t>(0, static_cast<std::int64_t>(std::floor(middle - t)) + 1);
        const auto hi = std::min<std::int64_t>(n, static_cast<std::int64_t>(std::ceil(middle + t)) - 1);
        step[0] = 1.0L;
        for (std::int64_t i = 1; i <= hi - lo; ++i) step[i] = step[i - 1] * length / static_cast<Long>(i);
        std::fill(next.begin(), next.end(), 0.0L);
        for (std::int64_t j = lo; j <= hi; ++j) {
            Long total = 0;
            for (std::int64_t i = lo; i <= j; ++i) total += counts[i] * step[j - i];
            next[j] = total;
        }
        std::swap(counts, next);
    }
    return static_cast<double>(counts[n] * std::exp(log_factorial_over_power(n)));
}

double pelz_good_cdf(std::int64_t n, double d) {
    const double z = d * std::sqrt(static_cast<double>(n));
    const double z2 = z * z;
    const double pi = static_cast<double>(kPi), pi2 = pi * pi;
    double k0 = 0.0;
    for (std::int64_t k = 1;; ++k) {
        const double odd = static_cast<double>(2 * k - 1);
        const double exponent = odd * odd * pi2 / (8 * z2);
        if (exponent > 745) break;
        k0 += std::exp(-exponent);
    }
    const PelzGoodSums sums = pelz_good_sums(z2, pi2);
    const double c = std::sqrt(pi / 2);
    const double z4 = z2 * z2, z6 = z4 * z2;
    const double term0 = std::sqrt(2 * pi) / z * k0;
    const double term1 = c / (3 * z4) * sums.s1;
    const double term2 = c / (36 * z6 * z) * sums.s2 - c / (18 * z2 * z) * sums.r2;
    const double term3 = c / (3240 * z6 * z4) * sums.s3 + c / (108 * z6) * sums.r3;
    const double nd = static_cast<double>(n);
    return term0 + term1 / std::sqrt(nd) + term2 / nd + term3 / (nd * std::sqrt(nd));
}

double band_points_cdf(std::int64_t n, double d, std::int64_t points) {
    // D_n < d keeps the count N(x) of the n values up to x within t = n d of n x everywhere, so at
    // x_i = i / (points + 1) in particular: the chance of that is at least P(D_n < d). From x_{i-1}
    // to x_i the count steps up by a binomial of the n - N(x_{i-1}) values left, each of which lies
    // below x_i with q = 1 / (points + 2 - i). Every count a rounding could place inside the band
    // is kept in it (`slack`), which only raises the bound.
    const double size = static_cast<double>(n);
    const double t = size * d;
    constexpr double slack = 1e-7;
    const double spacing = 1.0 / static_cast<double>(points + 1);
    std::vector<double> chances{1.0}, next, row, whole;
    std::int64_t from = 0;  // the count chances[0] stands for
    for (std::int64_t i = 1; i <= points; ++i) {
        const double centre = size * static_cast<double>(i) * spacing;
        const std::int64_t lo = std::max(from, static_cast<std::int64_t>(std::floor(centre - t - slack)) + 1);
        const std::int64_t hi = std::min(n, static_cast<std::int64_t>(std::ceil(centre + t + slack)) - 1);
        if (hi < lo) return 0.0;  // no count is inside: no path stays in the band
        const auto width = static_cast<std::size_t>(hi - lo + 1);
        const double q = 1.0 / static_cast<double>(points + 2 - i);
        const double odds = q / (1 - q);
        next.assign(width, 0.0);
        row.assign(width, 0.0);
        // The chances of the counts lo .. hi from the count `from`: the largest one from its
        // logarithm, the others by the ratios of neighbouring binomial terms (all positive, so each
        // keeps its relative precision).
        {
            const std::int64_t rest = n - from;
            const auto likeliest = static_cast<std::int64_t>(std::floor(static_cast<double>(rest + 1) * q));
            const std::int64_t mode = std::min(std::max(likeliest, lo - from), hi - from);
            const Long log_chance = log_factorial(rest) - log_factorial(mode) - log_factorial(rest - mode) +
                                    static_cast<Long>(mode) * std::log(static_cast<Long>(q)) +
                                    static_cast<Long>(rest - mode) * std::log1p(-static_cast<Long>(q));
            const auto at = static_cast<std::size_t>(mode + from - lo);
            row[at] = static_cast<double>(std::exp(log_chance));
            for (std::size_t b = at; b + 1 < width; ++b) {
                const double j = static_cast<double>(static_cast<std::int64_t>(b) + lo - from);
                row[b + 1] = row[b] * (static_cast<double>(rest) - j) / (j + 1) * odds;
            }
            for (std::size_t b = at; b > 0; --b) {
                const double j = static_cast<double>(static_cast<std::int64_t>(b) + lo - from);
                row[b - 1] = row[b] * j / ((static_cast<double>(rest) - j + 1) * odds);
            }
        }
        // (b - a + 1) for b - a = 0, 1, ...: the ratios below read it as doubles, so the loops run on
        // whole registers.
        const auto steps = static_cast<std::size_t>(hi - from + 1);
        whole.resize(steps);
        for (std::size_t j = 0; j < steps; ++j) whole[j] = static_cast<double>(j + 1);
        for (std::size_t s = 0; s < chances.size(); ++s) {
            const std::int64_t a = from + static_cast<std::int64_t>(s);
            if (a > hi) break;
            const std::int64_t first = std::max(a, lo);
            const std::size_t begin = static_cast<std::size_t>(first - lo), up = static_cast<std::size_t>(first - a);
            const double chance = chances[s];
            if (s == 0) {
                for (std::size_t place = begin; place < width; ++place) next[place] += chance * row[place];
                continue;
            }
            // From count a - 1 to count a: P(a -> b) = P(a - 1 -> b) (b - a + 1) / ((n - a + 1) q).
            const double scale = 1.0 / (static_cast<double>(n - a + 1) * q);
            const double *ratios = whole.data() + up;  // b - a + 1 from b = max(a, lo) on
            for (std::size_t place = begin; place < width; ++place) {
                row[place] = row[place] * (ratios[place - begin] * scale);
                next[place] += chance * row[place];
            }
        }
        std::swap(chances, next);
        from = lo;
    }
    Long total = 0;
    for (const double chance : chances) total += chance;
    return static_cast<double>(total);
}

}  // namespace detail

namespace {

double complement_of(double cdf) { return 1.0 - clipped(cdf); }
double both_tails(std::int64_t n, double d, std::size_t threads) {
    return clipped(2 * detail::smirnov_survival(n, d, threads));
}

// The end n d <= 1: P(D_n < d) = n! (2d - 1/n)^n (zero up to d = 1/(2n)), which below one in 1e58
// once n passes the small sizes.
double near_zero(std::int64_t n, double t) {
    if (t <= 0.5 || n > kSmallSize) return 1.0;
    const double scale = 1.0 / static_cast<double>(n);
    const double base = 2 * t - 1;
    double cdf = 1.0;
    for (std::int64_t i = 1; i <= n; ++i) cdf *= static_cast<double>(i) * scale * base;
    return complement_of(cdf);
}

}  // namespace

namespace {

// Multiply-adds of the matrix power of survival(n, d), and of band_points_cdf at `points` points.
double matrix_steps(double size, double d) { return std::pow(2 * size * d + 1, 3) * std::log2(size); }
double band_steps(double size, double d, std::int64_t points) {
    return 2 * static_cast<double>(points) * std::pow(2 * size * d + 1, 2);
}

// The points of the band whose bound replaces a matrix power: one a share n d^2 / 4 of [0, 1] apart,
// where the distribution function's bound falls near its limit, at most one per value.
std::int64_t band_points(std::int64_t n, double d) {
    const double size = static_cast<double>(n);
    return static_cast<std::int64_t>(std::min(size, std::ceil(4.0 / (size * d * d))));
}

// The bound's distribution function is raised by this share and this much, above the roundings of
// its sums and of the matrix method's value: a lower bound stays below the value survival computes.
constexpr double kBoundShare = 1 + 1e-6;
constexpr double kBoundFloor = 1e-290;

}  // namespace

double survival_or_bound(std::int64_t n, double d, std::size_t threads, double most_steps, std::int64_t &points) {
    points = 0;
    if (n < 1) throw std::invalid_argument("the Kolmogorov-Smirnov distribution of fewer than one value");
    if (std::isnan(d)) return std::numeric_limits<double>::quiet_NaN();
    if (d >= 1.0) return 0.0;
    if (d <= 0.0) return 1.0;
    const double size = static_cast<double>(n);
    const double t = size * d;
    if (t <= 1.0) return near_zero(n, t);
    if (t >= size - 1) return clipped(2 * std::pow(1.0 - d, size));
    if (d >= 0.5) return both_tails(n, d, threads);
    const double nx2 = t * d;
    if (n <= kSmallSize) {
        if (nx2 <= 0.754693) return complement_of(detail::durbin_cdf(n, d));
        if (nx2 <= 4.0) return complement_of(detail::pomeranz_cdf(n, d));
        return both_tails(n, d, threads);
    }
    if (nx2 >= 370.0) return 0.0;
    if (nx2 >= 2.2) return both_tails(n, d, threads);
    if (n <= kMatrixMaxSize && size * std::pow(d, 1.5) <= 1.4) {
        // Where the distribution function is below 1e-14 its complement is 1 to within that, and the
        // expansion says so without the matrix power: there, beyond the small sizes, it is within a
        // factor of three of the exact value, which rises with d.
        const double estimate = detail::pelz_good_cdf(n, d);
        if (estimate < kNegligibleCdf) return complement_of(estimate);
        const std::int64_t bound_points = band_points(n, d);
        if (matrix_steps(size, d) > most_steps && band_steps(size, d, bound_points) < matrix_steps(size, d)) {
            points = bound_points;
            return complement_of(detail::band_points_cdf(n, d, points) * kBoundShare + kBoundFloor);
        }
        return complement_of(detail::durbin_cdf(n, d));
    }
    return complement_of(detail::pelz_good_cdf(n, d));
}

double survival(std::int64_t n, double d, std::size_t threads) {
    std::int64_t points = 0;
    return survival_or_bound(n, d, threads, std::numeric_limits<double>::infinity(), points);
}

namespace {

// Roughly how many steps survival(n, d) takes: the terms of an exact tail, the multiply-adds of a
// matrix power, the cells of Pomeranz's recursion; the closed forms and expansions take a few.
std::size_t work_of(std::int64_t n, double d) {
    const double size = static_cast<double>(n), nx2 = size * d * d;
    if (!(d > 0.0 && d < 1.0) || size * d <= 1.0 || size * d >= size - 1) return 1;
    const double matrix = matrix_steps(size, d);
    double steps = 64;
    if (n <= kSmallSize) {
        steps = nx2 <= 0.754693 ? matrix : (nx2 <= 4.0 ? 2 * size * size * nx2 : size);
    } else if (nx2 >= 2.2 || d >= 0.5) {
        steps = n <= kExactTailMaxSize && nx2 < 370.0 ? size : 1;
    } else if (n <= kMatrixMaxSize && size * std::pow(d, 1.5) <= 1.4) {
        steps = matrix;
    }
    return static_cast<std::size_t>(std::min(steps, 1e15));
}

}  // namespace

void survival_bounds(const std::int64_t *n, const double *d, std::size_t count, double most_steps, std::size_t threads,
                     double *out, std::int64_t *points) {
    std::size_t work = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (n[i] < 1) throw std::invalid_argument("the Kolmogorov-Smirnov distribution of fewer than one value");
        work += std::min(work_of(n[i], d[i]), static_cast<std::size_t>(std::min(most_steps, 1e15)));
    }
    const std::size_t inner = count == 1 ? threads : 1;
    parallel_for(count, threads_for_work(threads, count, work),
                 [&](std::size_t i) { out[i] = survival_or_bound(n[i], d[i], inner, most_steps, points[i]); });
}

void survivals(const std::int64_t *n, const double *d, std::size_t count, std::size_t threads, double *out) {
    std::size_t work = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (n[i] < 1) throw std::invalid_argument("the Kolmogorov-Smirnov distribution of fewer than one value");
        work += work_of(n[i], d[i]);
    }
    // A lone pair shares its own terms out instead.
    const std::size_t inner = count == 1 ? threads : 1;
    parallel_for(count, threads_for_work(threads, count, work),
                 [&](std::size_t i) { out[i] = survival(n[i], d[i], inner); });
}

}  // namespace ks_distribution
}  // namespace vorq
