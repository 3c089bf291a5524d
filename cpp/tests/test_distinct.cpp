#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "vorq/distinct.hpp"

using namespace vorq::distinct;

namespace {
const double kNan = std::numeric_limits<double>::quiet_NaN();
}

TEST(Distinct, NanIsOneValueAndNegativeZeroIsZero) {
    const std::vector<double> values{0.0, -0.0, kNan, -kNan, std::nan("7"), 1.5, 1.5};
    EXPECT_EQ(bounded_count(values.data(), values.size(), 100), 3u);
}

TEST(Distinct, CountsUpToTheBoundExactlyAndStopsOnePast) {
    std::vector<std::int64_t> values;
    for (std::int64_t i = 0; i < 1000; ++i) values.push_back(i % 10);
    EXPECT_EQ(bounded_count(values.data(), values.size(), 10), 10u);  // at the bound: exact
    EXPECT_EQ(bounded_count(values.data(), values.size(), 9), 10u);   // one past: bound + 1
    EXPECT_EQ(bounded_count(values.data(), values.size(), 3), 4u);
    EXPECT_EQ(bounded_count(values.data(), 0, 3), 0u);
    EXPECT_EQ(bounded_count(values.data(), values.size(), 0), 1u);
}

TEST(Distinct, KeysThatCollideInTheTableStayApart) {
    // Multiples of a large power of two share their low bits.
    std::vector<std::int64_t> values;
    for (std::int64_t i = 0; i < 64; ++i) values.push_back(i << 40);
    values.push_back(std::numeric_limits<std::int64_t>::min());
    values.push_back(std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(bounded_count(values.data(), values.size(), 1000), 66u);
}

TEST(Distinct, ColumnsOnThreadsGiveTheirOwnCounts) {
    const std::vector<double> floats{1.0, 2.0, 2.0, kNan};
    const std::vector<std::int64_t> ints{5, 5, 5, 5, 6};
    std::vector<Column> columns;
    for (int i = 0; i < 9; ++i) {
        Column column;
        if (i % 2) {
            column.floats = floats.data();
            column.n = floats.size();
        } else {
            column.ints = ints.data();
            column.n = ints.size();
        }
        columns.push_back(column);
    }
    for (std::size_t threads : {1u, 3u, 0u}) {
        const auto counts = bounded_counts(columns, 2, threads);
        for (std::size_t i = 0; i < counts.size(); ++i) EXPECT_EQ(counts[i], i % 2 ? 3u : 2u) << i;
    }
}
