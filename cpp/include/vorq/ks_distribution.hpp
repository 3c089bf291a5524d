// The distribution of the two-sided one-sample Kolmogorov-Smirnov statistic D_n: its survival
// function P(D_n >= d), the way SciPy's `kstwo.sf` evaluates it region by region of (n, d).
// - n d <= 1 and n d >= n - 1: the closed forms of Ruben and Gambino at the two ends;
// - d >= 1/2, and wherever n d^2 is large (above 4 for n <= 140, 2.2 beyond; zero from 370 on):
//   twice the one-sided tail, summed exactly (Smirnov, Birnbaum and Tingey) up to a million values,
//   its asymptotic form beyond;
// - otherwise one minus the distribution function: for n <= 140 by the matrix method of Durbin as
//   Marsaglia, Tsang and Wang evaluate it (n d^2 <= 0.754693) or Pomeranz's recursion; beyond, by
//   the matrix method while n <= 100000 and n d^1.5 <= 1.4, else the expansion of Pelz and Good.
// Every branch keeps its relative error near the rounding of its inputs (extended precision and a
// tracked exponent where the terms reach far beyond the doubles' range), so results stay within
// 1e-12 of SciPy's, relative (or both below 1e-300).
#pragma once

#include <cstddef>
#include <cstdint>

namespace vorq {
namespace ks_distribution {

// P(D_n >= d) for n >= 1: 1 for d <= 0, 0 for d >= 1, NaN for a NaN d; the terms of a long
// one-sided tail summed on up to `threads` threads (0: one per hardware thread), which never change
// the result. n < 1 throws std::invalid_argument.
double survival(std::int64_t n, double d, std::size_t threads = 1);

// survival(n, d), or, where it would take a matrix power of more than `most_steps` multiply-adds
// and a bound costs far less, a lower bound of it from the chance of staying inside the band at
// `points` > 0 evenly spaced points alone (`points` 0: the value itself). The bound is at most the
// value survival computes; the rounded matrix power is the only one it replaces.
double survival_or_bound(std::int64_t n, double d, std::size_t threads, double most_steps, std::int64_t &points);

// survival_or_bound(n[i], d[i]) for each of `count` pairs on up to `threads` threads, the points of
// each bound in `points` (0 for a value). Threads never change a result.
void survival_bounds(const std::int64_t *n, const double *d, std::size_t count, double most_steps, std::size_t threads,
                     double *out, std::int64_t *points);

// survival(n[i], d[i]) for each of `count` pairs on up to `threads` threads (0: one per hardware
// thread). Threads never change a result.
void survivals(const std::int64_t *n, const double *d, std::size_t count, std::size_t threads, double *out);

// The branches, for their tests.
namespace detail {

// P(D_n^+ >= d), the one-sided tail, 0 < d < 1.
double smirnov_survival(std::int64_t n, double d, std::size_t threads = 1);
// P(D_n < d) by the matrix method, by Pomeranz's recursion (n <= 140) and by the expansion of
// Pelz and Good.
double durbin_cdf(std::int64_t n, double d);
double pomeranz_cdf(std::int64_t n, double d);
double pelz_good_cdf(std::int64_t n, double d);
// An upper bound of P(D_n < d): the chance that the counts of the values up to i / (points + 1) stay
// within n d of n i / (points + 1) at each i = 1 .. points, d < 1/2.
double band_points_cdf(std::int64_t n, double d, std::int64_t points);

}  // namespace detail
}  // namespace ks_distribution
}  // namespace vorq
