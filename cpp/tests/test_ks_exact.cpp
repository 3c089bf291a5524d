#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <numeric>
#include <stdexcept>
#include <tuple>
#include <utility>
#include <vector>

#include "vorq/ks_exact.hpp"
#include "vorq/portability.hpp"

using namespace vorq::ks_exact;
namespace ks_detail = vorq::ks_exact::detail;

namespace {

// Every ordering of m values of one sample and n of the other, counted one by one: the share of
// them whose statistic max |i / m - j / n| reaches h / lcm(m, n).
double enumerated_pvalue(std::int64_t m, std::int64_t n, std::int64_t h) {
    const std::int64_t lcm = m / std::gcd(m, n) * n;
    std::int64_t reaching = 0;
    std::int64_t total = 0;
    for (std::uint32_t mask = 0; mask < (1u << (m + n)); ++mask) {
        std::int64_t ones = 0;
        for (std::uint32_t rest = mask; rest != 0; rest &= rest - 1) ++ones;
        if (ones != m) continue;
        ++total;
        std::int64_t i = 0;
        std::int64_t j = 0;
        std::int64_t widest = 0;  // the statistic in steps of 1 / lcm
        for (std::int64_t step = 0; step < m + n; ++step) {
            ((mask >> step) & 1u) ? ++i : ++j;
            widest = std::max(widest, std::abs(i * (lcm / m) - j * (lcm / n)));
        }
        reaching += widest >= h;
    }
    return static_cast<double>(reaching) / static_cast<double>(total);
}

// The share of the lattice paths from (0, 0) to (m, n) whose statistic reaches h / lcm(m, n), from exact
// integer counts of the paths that never do (for m + n <= 62, where every count fits 63 bits).
double counted_pvalue(std::int64_t m, std::int64_t n, std::int64_t h) {
    const std::int64_t lcm = m / std::gcd(m, n) * n;
    std::vector<std::uint64_t> all(static_cast<std::size_t>(n + 1), 1), inside(static_cast<std::size_t>(n + 1), 0);
    for (std::int64_t i = 0; i <= m; ++i) {
        for (std::int64_t j = 0; j <= n; ++j) {
            const auto at = static_cast<std::size_t>(j);
            if (i > 0 && j > 0) all[at] += all[at - 1];  // all[j] held column i - 1's count
            const bool in_band = std::abs(i * (lcm / m) - j * (lcm / n)) < h;
            const std::uint64_t from = (i == 0 && j == 0) ? 1 : (i > 0 ? inside[at] : 0) + (j > 0 ? inside[at - 1] : 0);
            inside[at] = in_band ? from : 0;
        }
    }
    const auto total = all[static_cast<std::size_t>(n)];
    return static_cast<double>(total - inside[static_cast<std::size_t>(n)]) / static_cast<double>(total);
}

double pvalue_of(std::int64_t n1, std::int64_t n2, double d) {
    double p = std::numeric_limits<double>::quiet_NaN();
    EXPECT_TRUE(exact_pvalue(n1, n2, d, p)) << n1 << " " << n2 << " " << d;
    return p;
}

}  // namespace

TEST(KsExact, EveryLatticeStepOfSmallSamplesMatchesTheEnumeratedShare) {
    // Equal sizes take one method and unequal ones the other; both coprime and common-factor sizes.
    for (auto [m, n] : std::vector<std::pair<std::int64_t, std::int64_t>>{
             {1, 1}, {1, 6}, {2, 2}, {3, 2}, {4, 6}, {5, 5}, {7, 4}, {8, 8}, {6, 9}}) {
        const std::int64_t lcm = m / std::gcd(m, n) * n;
        for (std::int64_t h = 1; h <= lcm; ++h) {
            const double d = static_cast<double>(h) / static_cast<double>(lcm);
            const double expected = enumerated_pvalue(m, n, h);
            double p = 0.0;
            double swapped = 0.0;
            const bool ok = exact_pvalue(m, n, d, p);
            EXPECT_EQ(exact_pvalue(n, m, d, swapped), ok);
            EXPECT_EQ(p, swapped) << "the sizes' order must not matter";
            EXPECT_NEAR(p, expected, 1e-12) << m << " " << n << " " << h;
            // The one failure: equal sizes one step apart, a certainty the alternating sum puts a
            // rounding above 1, which SciPy's routine also reports as no probability.
            EXPECT_EQ(ok, !(m == n && h == 1 && p > 1)) << m << " " << n << " " << h;
        }
    }
}

TEST(KsExact, EveryLatticeStepOfSeveralWavesOfColumnsKeepsTheCountedShareToRelativePrecision) {
    // Sizes spanning several waves of columns and a last partial one, with bands from a single row
    // to the whole lattice, p-values down to 1e-17; the larger size odd and even (the lattice's two
    // middle columns one or two apart), from one to three rows.
    for (auto [m, n] : std::vector<std::pair<std::int64_t, std::int64_t>>{{40, 24},
                                                                          {61, 1},
                                                                          {31, 29},
                                                                          {33, 30},
                                                                          {17, 45},
                                                                          {50, 12},
                                                                          {32, 16},
                                                                          {48, 13},
                                                                          {2, 1},
                                                                          {3, 1},
                                                                          {3, 2},
                                                                          {4, 3},
                                                                          {60, 2},
                                                                          {59, 3},
                                                                          {26, 25},
                                                                          {49, 7}}) {
        const std::int64_t lcm = m / std::gcd(m, n) * n;
        for (std::int64_t h = 1; h <= lcm; ++h) {
            const double expected = counted_pvalue(m, n, h);
            const double p = pvalue_of(m, n, static_cast<double>(h) / static_cast<double>(lcm));
            EXPECT_LE(std::abs(p - expected), 1e-13 * expected) << m << " " << n << " " << h << " " << p;
        }
    }
}

TEST(KsExact, EachColumnsBandIsItsRowsWithinTheStatisticAndTheHalfTurnMapsItOntoItself) {
    // Coprime and common-factor sizes, bands of a single row to the whole lattice, sizes near the
    // largest exact ones.
    for (auto [m, n, h] : std::vector<std::tuple<std::int64_t, std::int64_t, std::int64_t>>{{2, 1, 1},
                                                                                            {7, 4, 4},
                                                                                            {7, 4, 28},
                                                                                            {40, 24, 8},
                                                                                            {61, 1, 30},
                                                                                            {600, 400, 7},
                                                                                            {600, 400, 1100},
                                                                                            {1201, 800, 96080},
                                                                                            {10000, 9999, 99990},
                                                                                            {10000, 9999, 3000000},
                                                                                            {10000, 3, 4000}}) {
        const std::int64_t g = std::gcd(m, n);
        std::vector<std::int64_t> lo(static_cast<std::size_t>(m + 1)), hi(static_cast<std::size_t>(m + 1));
        bool every_column_has_a_row = true;
        for (std::int64_t i = 0; i <= m; ++i) {
            // The rows j of 0 .. n with |i n / g - j m / g| < h, from the integer quotients.
            const std::int64_t centre = i * (n / g);
            std::int64_t low = (centre - h) / (m / g) + 1;
            if (centre - h < 0 && (centre - h) % (m / g) != 0) --low;  // floor for negative quotients
            const std::int64_t high = (centre + h + m / g - 1) / (m / g);
            lo[static_cast<std::size_t>(i)] = std::min(std::max<std::int64_t>(low, 0), n);
            hi[static_cast<std::size_t>(i)] = std::min(high, n + 1);
            every_column_has_a_row =
                every_column_has_a_row && hi[static_cast<std::size_t>(i)] > lo[static_cast<std::size_t>(i)];
        }
        std::vector<std::int64_t> got_lo(lo.size()), got_hi(hi.size());
        ASSERT_EQ(ks_detail::column_bands(m, n, h, m, got_lo.data(), got_hi.data()), every_column_has_a_row)
            << m << " " << n << " " << h;
        if (!every_column_has_a_row) continue;
        EXPECT_EQ(got_lo, lo) << m << " " << n << " " << h;
        EXPECT_EQ(got_hi, hi) << m << " " << n << " " << h;
        // Row j inside column i just where row n - j is inside column m - i.
        for (std::size_t i = 0; i <= static_cast<std::size_t>(m); ++i) {
            const std::size_t turned = static_cast<std::size_t>(m) - i;
            EXPECT_EQ(got_lo[i], n + 1 - got_hi[turned]) << m << " " << n << " " << h << " " << i;
            EXPECT_EQ(got_hi[i], n + 1 - got_lo[turned]) << m << " " << n << " " << h << " " << i;
        }
    }
    std::vector<std::int64_t> lo(8), hi(8);
    EXPECT_FALSE(ks_detail::column_bands(7, 4, 1, 7, lo.data(), hi.data())) << "column 1 holds no row";
}

// The shares of the paths stepping from column r to r + 1 at each row, from `step_weights`.
std::vector<double> step_shares(std::int64_t r, std::int64_t c, std::int64_t n) {
    std::vector<double> weights(static_cast<std::size_t>(n + 1), 0.0);
    const ks_detail::StepWeights kept = ks_detail::step_weights(r, c, n, weights.data());
    EXPECT_LE(0, kept.from);
    EXPECT_LT(kept.from, kept.to);
    EXPECT_LE(kept.to, n + 1);
    for (double &weight : weights) weight /= kept.total;
    return weights;
}

TEST(KsExact, TheSharesOfThePathsSteppingAtEachRowAreTheCountedOnes) {
    // From exact path counts, C(r + j, r) C(c + n - j, n - j) of C(r + c + 1 + n, n).
    for (auto [r, c, n] : std::vector<std::tuple<std::int64_t, std::int64_t, std::int64_t>>{
             {0, 1, 1}, {1, 1, 1}, {0, 1, 40}, {1, 2, 3}, {12, 12, 30}, {20, 21, 19}, {29, 29, 2}}) {
        const auto binomial = [](std::int64_t a, std::int64_t b) {
            std::uint64_t value = 1;
            for (std::int64_t k = 1; k <= b; ++k)
                value = value * static_cast<std::uint64_t>(a - b + k) / static_cast<std::uint64_t>(k);
            return value;
        };
        const std::vector<double> shares = step_shares(r, c, n);
        const auto total = static_cast<double>(binomial(r + c + 1 + n, n));
        for (std::int64_t j = 0; j <= n; ++j) {
            const double expected = static_cast<double>(binomial(r + j, r) * binomial(c + n - j, n - j)) / total;
            EXPECT_LE(std::abs(shares[static_cast<std::size_t>(j)] - expected), 1e-15 * expected)
                << r << " " << c << " " << n << " " << j;
        }
    }
}

TEST(KsExact, TheSharesOfLargeLatticesKeepTheirRelativePrecisionDownToTheNegligible) {
    // Against the same ratios multiplied out in extended precision (64 bits of mantissa or more, and
    // the range of quadruple precision, on x86-64 and aarch64): the doubles' roundings add up
    // along the rows from the largest share (to 1e-14 of a share at most, seen on these sizes), so
    // a p-value summed from them keeps as much; the rows left out hold under 1e-300 of the largest
    // share each.
    for (auto [r, c, n] : std::vector<std::tuple<std::int64_t, std::int64_t, std::int64_t>>{{4999, 5000, 9999},
                                                                                            {4999, 4999, 9998},
                                                                                            {4999, 5000, 3},
                                                                                            {600, 600, 1},
                                                                                            {700, 700, 9000},
                                                                                            {99, 100, 2000}}) {
        std::vector<long double> exact(static_cast<std::size_t>(n + 1));
        exact[0] = 1;
        for (std::int64_t j = 0; j < n; ++j) {
            exact[static_cast<std::size_t>(j + 1)] = exact[static_cast<std::size_t>(j)] * (r + j + 1) * (n - j) /
                                                     (static_cast<long double>(j + 1) * (c + n - j));
        }
        long double total = 0;
        long double largest = 0;
        for (const long double value : exact) {
            total += value;
            largest = std::max(largest, value);
        }
        const std::vector<double> shares = step_shares(r, c, n);
        for (std::size_t j = 0; j < exact.size(); ++j) {
            const auto expected = static_cast<double>(exact[j] / total);
            if (exact[j] >= largest * static_cast<long double>(1e-300)) {
                EXPECT_LE(std::abs(shares[j] - expected), 2e-14 * expected) << r << " " << c << " " << n << " " << j;
            } else {
                EXPECT_EQ(shares[j], 0.0) << r << " " << c << " " << n << " " << j;
            }
        }
    }
}

TEST(KsExact, TheAvx2SweepGivesTheBaselinesResultsToTheBit) {
    if (!vorq::processor_has_avx2()) GTEST_SKIP() << "no AVX2 on this processor";
    for (auto [m, n, d] : std::vector<std::tuple<std::int64_t, std::int64_t, double>>{{7, 4, 0.5},
                                                                                      {40, 24, 0.3},
                                                                                      {97, 89, 0.1},
                                                                                      {600, 400, 0.05},
                                                                                      {3000, 2000, 0.6},
                                                                                      {10000, 9999, 0.02},
                                                                                      {10000, 3, 0.5},
                                                                                      {9998, 10000, 0.15}}) {
        double baseline = 0.0;
        double avx2 = 0.0;
        EXPECT_TRUE(exact_pvalue(m, n, d, baseline, Instructions::baseline));
        EXPECT_TRUE(exact_pvalue(m, n, d, avx2, Instructions::avx2));
        EXPECT_EQ(baseline, avx2) << m << " " << n << " " << d;
        EXPECT_EQ(pvalue_of(m, n, d), avx2);
    }
}

TEST(KsExact, ANoStepStatisticHasPValueOneAndOthersRoundToTheNearestStep) {
    EXPECT_EQ(pvalue_of(7, 4, 0.0), 1.0);
    EXPECT_EQ(pvalue_of(7, 4, 0.4 / 28), 1.0);
    // 3 / 28 read from a statistic a little off the step.
    EXPECT_EQ(pvalue_of(7, 4, 3.0 / 28 + 1e-9), pvalue_of(7, 4, 3.0 / 28));
    EXPECT_NEAR(pvalue_of(2, 2, 1.0), 1.0 / 3, 1e-15);
    EXPECT_NEAR(pvalue_of(3, 2, 1.0), 0.2, 1e-15);
}

TEST(KsExact, LargeSamplesGiveProbabilitiesDownToTheTiniest) {
    for (auto [m, n] :
         std::vector<std::pair<std::int64_t, std::int64_t>>{{10000, 10000}, {10000, 9999}, {3000, 2000}}) {
        double previous = 1.0;
        for (double d : {0.02, 0.05, 0.2, 0.6, 1.0}) {
            const double p = pvalue_of(m, n, d);
            EXPECT_LE(p, previous) << "p-values fall as the statistic grows";
            EXPECT_GE(p, 0.0);
            previous = p;
        }
        EXPECT_LT(previous, 1e-300);
    }
}

TEST(KsExact, TheCallersSubnormalModeNeitherChangesAResultNorIsChanged) {
    // The sweep flushes subnormals while it runs; a p-value too small for that is swept with them kept.
    const double subnormal = pvalue_of(3000, 2000, 0.6);
    const double tiny = pvalue_of(9000, 8000, 0.1);
    EXPECT_GT(subnormal, 0.0);
    EXPECT_LT(subnormal, 1e-320);
    const vorq::SubnormalMode before = vorq::subnormal_mode();
    for (const vorq::SubnormalMode mode : {vorq::SubnormalMode{0}, vorq::kFlushSubnormals}) {
        vorq::set_subnormal_mode(mode);
        EXPECT_EQ(pvalue_of(3000, 2000, 0.6), subnormal);
        EXPECT_EQ(pvalue_of(9000, 8000, 0.1), tiny);
        EXPECT_EQ(vorq::subnormal_mode(), mode);
    }
    vorq::set_subnormal_mode(before);
}

TEST(KsExact, ThreadsNeverChangeAResult) {
    std::vector<std::int64_t> n1, n2;
    std::vector<double> d;
    for (std::int64_t i = 1; i <= 400; ++i) {
        n1.push_back(i * 7 % 500 + 1);
        n2.push_back(i % 3 == 0 ? n1.back() : i * 13 % 300 + 1);
        d.push_back(static_cast<double>(i % 50) / 50);
    }
    std::vector<double> one(n1.size()), many(n1.size());
    std::vector<std::uint8_t> ok_one(n1.size()), ok_many(n1.size());
    exact_pvalues(n1.data(), n2.data(), d.data(), n1.size(), 1, one.data(), ok_one.data());
    exact_pvalues(n1.data(), n2.data(), d.data(), n1.size(), 8, many.data(), ok_many.data());
    for (std::size_t i = 0; i < n1.size(); ++i) {
        EXPECT_EQ(ok_one[i], ok_many[i]);
        if (ok_one[i]) {
            EXPECT_EQ(one[i], many[i]);
        }
        double single = 0.0;
        EXPECT_EQ(exact_pvalue(n1[i], n2[i], d[i], single), ok_one[i] == 1);
        if (ok_one[i]) {
            EXPECT_EQ(single, one[i]);
        }
    }
}

TEST(KsExact, RefusesSizesBelowOneAndStatisticsOutsideTheUnitInterval) {
    double p = 0.0;
    EXPECT_THROW(exact_pvalue(0, 3, 0.5, p), std::invalid_argument);
    EXPECT_THROW(exact_pvalue(3, -1, 0.5, p), std::invalid_argument);
    EXPECT_THROW(exact_pvalue(3, 4, std::numeric_limits<double>::quiet_NaN(), p), std::invalid_argument);
    EXPECT_THROW(exact_pvalue(3, 4, 1.5, p), std::invalid_argument);
    EXPECT_THROW(exact_pvalue(3, 4, -0.1, p), std::invalid_argument);
}
