#include "vorq/ranks.hpp"

#include "vorq/radix_sort.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace vorq {
namespace ranks {

namespace {

void check_inputs(const double *values, const std::int64_t *groups, std::size_t n, std::size_t n_groups) {
    if (n_groups > std::numeric_limits<std::uint32_t>::max()) throw std::invalid_argument("too many groups");
    for (std::size_t i = 0; i < n; ++i) {
        if (std::isnan(values[i])) throw std::invalid_argument("rank statistics need values without NaN");
        if (groups[i] < 0 || static_cast<std::size_t>(groups[i]) >= n_groups) {
            throw std::invalid_argument("group code out of range");
        }
    }
}

// Group codes in ascending order of their values, with the values as order-preserving keys:
// equal keys are equal values (-0.0 is keyed as 0.0), so runs of equal keys are the ties.
struct SortedGroups {
    std::vector<std::uint64_t> keys;
    std::vector<std::uint32_t> groups;
};

SortedGroups sort_by_value(const double *values, const std::int64_t *groups, std::size_t n) {
    SortedGroups sorted{std::vector<std::uint64_t>(n), std::vector<std::uint32_t>(n)};
    for (std::size_t i = 0; i < n; ++i) {
        // -0.0 and 0.0 are one value, and so share a key.
        sorted.keys[i] = radix_sort::order_key(values[i] == 0.0 ? 0.0 : values[i]);
        sorted.groups[i] = static_cast<std::uint32_t>(groups[i]);
    }
    radix_sort::sort(sorted.keys, &sorted.groups);
    return sorted;
}

// Calls visit(begin, end) for each run of equal keys.
template <typename Visit>
void for_each_tie_run(const std::vector<std::uint64_t> &keys, Visit visit) {
    std::size_t begin = 0;
    while (begin < keys.size()) {
        std::size_t end = begin + 1;
        while (end < keys.size() && keys[end] == keys[begin]) ++end;
        visit(begin, end);
        begin = end;
    }
}

}  // namespace

double pairwise_sum(const double *a, std::size_t n) {
    if (n < 8) {
        double res = 0.0;
        for (std::size_t i = 0; i < n; ++i) res += a[i];
        return res;
    }
    if (n <= 128) {
        double r[8];
        for (int j = 0; j < 8; ++j) r[j] = a[j];
        std::size_t i = 8;
        for (; i < n - (n % 8); i += 8) {
            for (int j = 0; j < 8; ++j) r[j] += a[i + j];
        }
        double res = ((r[0] + r[1]) + (r[2] + r[3])) + ((r[4] + r[5]) + (r[6] + r[7]));
        for (; i < n; ++i) res += a[i];
        return res;
    }
    std::size_t half = n / 2;
    half -= half % 8;
    return pairwise_sum(a, half) + pairwise_sum(a + half, n - half);
}

std::vector<double> pairwise_mann_whitney_u(const double *values, const std::int64_t *groups, std::size_t n,
                                            std::size_t n_groups) {
    check_inputs(values, groups, n, n_groups);
    const SortedGroups sorted = sort_by_value(values, groups, n);
    // Twice U, in integers: every pair adds 2 when a's value is greater, 1 on a tie.
    std::vector<std::int64_t> twice_u(n_groups * n_groups, 0);
    std::vector<std::int64_t> below(n_groups, 0), in_run(n_groups, 0), sizes(n_groups, 0);
    std::vector<std::size_t> present;
    for_each_tie_run(sorted.keys, [&](std::size_t begin, std::size_t end) {
        present.clear();
        for (std::size_t p = begin; p < end; ++p) {
            const std::size_t g = sorted.groups[p];
            if (in_run[g]++ == 0) present.push_back(g);
        }
        for (const std::size_t a : present) {
            const std::int64_t k = in_run[a];
            std::int64_t *row = &twice_u[a * n_groups];
            for (std::size_t b = 0; b < n_groups; ++b) {
                if (b != a) row[b] += 2 * k * below[b] + k * in_run[b];
            }
        }
        for (const std::size_t g : present) {
            below[g] += in_run[g];
            sizes[g] += in_run[g];
            in_run[g] = 0;
        }
    });
    std::vector<double> u(n_groups * n_groups);
    for (std::size_t a = 0; a < n_groups; ++a) {
        for (std::size_t b = 0; b < n_groups; ++b) {
            const std::size_t cell = a * n_groups + b;
            u[cell] =
                (sizes[a] == 0 || sizes[b] == 0) && a != b ? std::nan("") : static_cast<double>(twice_u[cell]) / 2.0;
        }
    }
    return u;
}

double kruskal_h(const double *values, const std::int64_t *groups, std::size_t n, std::size_t n_groups) {
    check_inputs(values, groups, n, n_groups);
    std::vector<std::int64_t> sizes(n_groups, 0);
    for (std::size_t i = 0; i < n; ++i) ++sizes[static_cast<std::size_t>(groups[i])];
    if (std::any_of(sizes.begin(), sizes.end(), [](std::int64_t s) { return s == 0; })) return std::nan("");

    const SortedGroups sorted = sort_by_value(values, groups, n);
    // Average ranks are half-integers: keep twice each group's rank sum exactly.
    std::vector<std::int64_t> twice_rank_sum(n_groups, 0);
    std::vector<double> tie_terms;
    for_each_tie_run(sorted.keys, [&](std::size_t begin, std::size_t end) {
        const auto count = static_cast<std::int64_t>(end - begin);
        const std::int64_t twice_rank = 2 * static_cast<std::int64_t>(begin) + count + 1;
        for (std::size_t p = begin; p < end; ++p) twice_rank_sum[sorted.groups[p]] += twice_rank;
        const double c = static_cast<double>(count);
        tie_terms.push_back(c * c * c - c);
    });
    const double size = static_cast<double>(n);
    const double ties =
        n < 2 ? 1.0 : 1.0 - pairwise_sum(tie_terms.data(), tie_terms.size()) / (std::pow(size, 3.0) - size);
    // Every value equal: no ranks to compare, and H is 0 / 0.
    if (ties == 0.0) return std::nan("");

    double ssbn = 0.0;
    for (std::size_t g = 0; g < n_groups; ++g) {
        const double s = static_cast<double>(twice_rank_sum[g]) / 2.0;
        ssbn += s * s / static_cast<double>(sizes[g]);
    }
    const double total = size;
    double h = 12.0 / (total * (total + 1.0)) * ssbn - 3.0 * (total + 1.0);
    h /= ties;
    return h;
}

}  // namespace ranks
}  // namespace vorq
