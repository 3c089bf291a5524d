#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <vector>

#include "vorq/ks_distribution.hpp"

using namespace vorq::ks_distribution;

namespace {

double relative(double a, double b) { return std::fabs(a - b) / std::fabs(b); }

}  // namespace

TEST(KsDistribution, OneValueFollowsItsClosedForm) {
    // D_1 = max(U, 1 - U): P(D_1 >= d) = 1 for d <= 1/2, else 2 (1 - d).
    EXPECT_EQ(survival(1, 0.25), 1.0);
    for (const double d : {0.5, 0.6, 0.9, 0.999999}) EXPECT_NEAR(survival(1, d), std::min(1.0, 2 * (1 - d)), 1e-15);
}

TEST(KsDistribution, OutsideTheSupportAndNan) {
    EXPECT_EQ(survival(10, 0.0), 1.0);
    EXPECT_EQ(survival(10, -1.0), 1.0);
    EXPECT_EQ(survival(10, 1.0), 0.0);
    EXPECT_EQ(survival(10, 0.05), 1.0);  // below 1 / (2n)
    EXPECT_TRUE(std::isnan(survival(10, std::numeric_limits<double>::quiet_NaN())));
    EXPECT_THROW(survival(0, 0.5), std::invalid_argument);
}

TEST(KsDistribution, TheExactMethodsAgreeWhereTheirRegionsMeet) {
    // The matrix method and Pomeranz's recursion are both exact: they agree near their cut-off.
    for (const std::int64_t n : {5, 40, 140}) {
        const double d = std::sqrt(0.754693 / static_cast<double>(n));
        EXPECT_LT(relative(detail::pomeranz_cdf(n, d), detail::durbin_cdf(n, d)), 1e-13) << n;
    }
    // Pomeranz against the doubled one-sided tail less the paths crossing both sides, small there.
    const double d = std::sqrt(4.5 / 100.0);
    EXPECT_LT(relative(1 - detail::pomeranz_cdf(100, d), 2 * detail::smirnov_survival(100, d)), 1e-6);
}

TEST(KsDistribution, TheExpansionApproachesTheMatrixMethod) {
    const std::int64_t n = 20000;
    const double d = std::sqrt(0.8 / static_cast<double>(n));
    EXPECT_LT(relative(detail::pelz_good_cdf(n, d), detail::durbin_cdf(n, d)), 1e-8);
}

TEST(KsDistribution, WhereTheMatrixMethodIsNegligibleItsComplementIsStillOne) {
    // From the large-sample cut-off n d^1.5 = 1.4 down: survival keeps within 1e-13 of the matrix method.
    for (const std::int64_t n : {141, 1000, 30000, 100000}) {
        for (double share = 0.999; share > 0.2; share *= 0.8) {
            const double d = std::pow(1.4 / static_cast<double>(n), 2.0 / 3) * share;
            if (static_cast<double>(n) * d <= 1.0) break;
            EXPECT_NEAR(survival(n, d), 1.0 - detail::durbin_cdf(n, d), 1e-13) << n << " " << d;
        }
    }
}

TEST(KsDistribution, TheTailSumMeetsItsAsymptoticForm) {
    const double d = std::sqrt(9.0 / 1e6);
    EXPECT_LT(relative(detail::smirnov_survival(1000000, d), detail::smirnov_survival(1000001, d)), 1e-4);
}

TEST(KsDistribution, ThreadsNeverChangeAResult) {
    const std::vector<std::int64_t> n{333333, 100000, 50, 10000000, 2000};
    const std::vector<double> d{0.005, 0.0005, 0.2, 0.0004, 0.03};
    std::vector<double> one(n.size()), many(n.size());
    survivals(n.data(), d.data(), n.size(), 1, one.data());
    survivals(n.data(), d.data(), n.size(), 8, many.data());
    EXPECT_EQ(one, many);
    EXPECT_EQ(survival(333333, 0.005, 1), survival(333333, 0.005, 8));
}

TEST(KsDistribution, SurvivalFallsWithTheStatistic) {
    for (const std::int64_t n : {3, 140, 141, 5000, 2000000}) {
        double previous = 1.0;
        for (double d = 0.0; d <= 1.0; d += 1.0 / 512) {
            const double p = survival(n, d);
            EXPECT_LE(p, previous + 1e-12) << n << " " << d;
            previous = p;
        }
    }
}

TEST(KsDistribution, BoundsOfTheMatrixMethodStayBelowItsValues) {
    // Across the large-sample matrix method's region, from its cut-off n d^1.5 = 1.4 down to where its
    // distribution function vanishes: every bound is at most the value, and the others are the values.
    int bounded = 0;
    for (const std::int64_t n : {141, 1000, 10000, 100000}) {
        for (double share = 0.999; share > 0.3; share *= 0.85) {
            const double d = std::pow(1.4 / static_cast<double>(n), 2.0 / 3) * share;
            if (static_cast<double>(n) * d <= 1.0) break;
            std::int64_t points = -1;
            const double value = survival_or_bound(n, d, 1, 0.0, points);
            if (points == 0) {
                EXPECT_EQ(value, survival(n, d)) << n << " " << d;
                continue;
            }
            ++bounded;
            EXPECT_LE(value, survival(n, d)) << n << " " << d;
            EXPECT_GT(value, 0.5) << n << " " << d;  // no bound that says nothing
        }
    }
    EXPECT_GT(bounded, 8);
}

TEST(KsDistribution, TheBandPointsBoundTheDistributionFunction) {
    // More points only tighten the bound, and it never falls below the exact distribution function.
    const std::int64_t n = 2000;
    const double d = std::sqrt(0.12 / static_cast<double>(n));
    const double exact = detail::durbin_cdf(n, d);
    double previous = 1.0;
    for (const std::int64_t points : {1, 2, 3, 7, 15, 31, 63, 127}) {
        const double bound = detail::band_points_cdf(n, d, points);
        EXPECT_GE(bound, exact) << points;
        EXPECT_LE(bound, previous * (1 + 1e-12)) << points;
        previous = bound;
    }
    // One point: the binomial count of n values below 1/2 within n d of n / 2.
    double central = 0.0;
    for (std::int64_t k = 0; k <= n; ++k) {
        if (std::fabs(static_cast<double>(k) - 1000.0) < static_cast<double>(n) * d) {
            central +=
                std::exp(std::lgamma(2001.0) - std::lgamma(k + 1.0) - std::lgamma(2001.0 - k) - 2000 * std::log(2.0));
        }
    }
    EXPECT_LT(relative(detail::band_points_cdf(n, d, 1), central), 1e-11);
}

TEST(KsDistribution, ThreadsNeverChangeABound) {
    const std::vector<std::int64_t> n{10000, 3300, 100000, 141, 50000};
    const std::vector<double> d{0.0022, 0.0055, 0.0005, 0.04, 0.0009};
    std::vector<double> one(n.size()), many(n.size());
    std::vector<std::int64_t> one_points(n.size()), many_points(n.size());
    survival_bounds(n.data(), d.data(), n.size(), 0.0, 1, one.data(), one_points.data());
    survival_bounds(n.data(), d.data(), n.size(), 0.0, 8, many.data(), many_points.data());
    EXPECT_EQ(one, many);
    EXPECT_EQ(one_points, many_points);
}
