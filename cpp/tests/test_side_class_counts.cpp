#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <vector>

#include "vorq/bin_search.hpp"
#include "vorq/interleaved_counts.hpp"
#include "vorq/side_class_counts.hpp"

using vorq::side_class_counts::category_side_counts;
using vorq::side_class_counts::class_cells;
using vorq::side_class_counts::coded_cell_counts;
using vorq::side_class_counts::table_cell_counts;
using vorq::side_class_counts::threshold_cell_counts;
using vorq::side_class_counts::threshold_side_counts;

TEST(ThresholdSideCounts, AccumulatesEveryThresholdsLeftSide) {
    // Values 1, 2, 2, 5, NaN; thresholds 1.5 and 2: left of 1.5 is {1}, left of 2 is {1, 2, 2}.
    const std::vector<double> values = {1.0, 2.0, 2.0, 5.0, NAN};
    const std::vector<std::int64_t> target = {0, 1, 1, 0, 1};
    const std::vector<std::int64_t> feature = {0, 0, 1, 1, 0};
    const std::vector<double> thresholds = {1.5, 2.0};
    const auto counts =
        threshold_side_counts(values.data(), target.data(), feature.data(), 5, thresholds.data(), 2, 2, 2);
    EXPECT_EQ(counts.rows, (std::vector<std::int64_t>{1, 3}));
    // threshold 0: (t0,f0)=1; threshold 1: (t0,f0)=1, (t1,f0)=1, (t1,f1)=1
    EXPECT_EQ(counts.class_counts, (std::vector<std::int64_t>{1, 0, 0, 0, 1, 0, 1, 1}));
}

TEST(ThresholdCellCounts, CountTheRowsOfTheirBucketsLeftOfEveryThresholdAbove) {
    // The rows of the threshold example by bucket (bin_search's), the NaN's on no side.
    const std::vector<std::int64_t> target = {0, 1, 1, 0, 1};
    const std::vector<std::int64_t> feature = {0, 0, 1, 1, 0};
    const std::vector<double> values = {1.0, 2.0, 2.0, 5.0, NAN};
    const std::vector<double> thresholds = {1.5, 2.0};
    std::vector<std::int64_t> buckets(5);
    vorq::bin_search::threshold_buckets(values.data(), 5, thresholds.data(), 2, buckets.data());
    EXPECT_EQ(buckets, (std::vector<std::int64_t>{0, 1, 1, 2, 3}));
    const auto cells = class_cells(target.data(), feature.data(), 5, 2, 2);
    EXPECT_EQ(cells, (std::vector<std::int64_t>{0, 2, 3, 1, 2}));
    const auto counts = threshold_cell_counts(buckets.data(), cells.data(), 5, 2, 4);
    EXPECT_EQ(counts.rows, (std::vector<std::int64_t>{1, 3}));
    EXPECT_EQ(counts.class_counts, (std::vector<std::int64_t>{1, 0, 0, 0, 1, 0, 1, 1}));
    const std::vector<std::int64_t> past = {4};
    EXPECT_THROW(threshold_cell_counts(past.data(), cells.data(), 1, 2, 4), std::invalid_argument);
    const std::vector<std::int64_t> outside = {2};
    EXPECT_THROW(class_cells(outside.data(), feature.data(), 1, 2, 2), std::invalid_argument);
}

TEST(CodedCellCounts, ReadEachRowsBucketThroughItsCode) {
    // The threshold example again, its values coded 0..3 (NaN -1) over a table read at rows 4..0.
    const std::vector<std::int64_t> codes = {-1, 3, 1, 1, 0};
    const std::vector<std::int64_t> rows = {4, 3, 2, 1, 0};
    const std::vector<std::int64_t> bucket_of_code = {0, 1, 2, 2};
    const std::vector<std::int64_t> cells = {0, 2, 3, 1, 2};
    const auto left =
        coded_cell_counts(codes.data(), rows.data(), 5, bucket_of_code.data(), 4, cells.data(), 2, 4, true);
    EXPECT_EQ(left.rows, (std::vector<std::int64_t>{1, 3}));
    EXPECT_EQ(left.class_counts, (std::vector<std::int64_t>{1, 0, 0, 0, 1, 0, 1, 1}));
    // Per bucket, without rows: code i is row i.
    const std::vector<std::int64_t> in_order = {0, 1, 1, 3, -1};
    const auto per_bucket =
        coded_cell_counts(in_order.data(), nullptr, 5, bucket_of_code.data(), 4, cells.data(), 3, 4, false);
    EXPECT_EQ(per_bucket.rows, (std::vector<std::int64_t>{1, 2, 1}));
    const std::vector<std::int64_t> past = {4};
    EXPECT_THROW(coded_cell_counts(past.data(), nullptr, 1, bucket_of_code.data(), 4, cells.data(), 3, 4, false),
                 std::invalid_argument);
    EXPECT_THROW(coded_cell_counts(codes.data() + 1, nullptr, 1, bucket_of_code.data(), 4, cells.data(), 2, 4, false),
                 std::invalid_argument);
}

TEST(CodedCellCounts, ManyRowsCountAsEachRowCountedByItsBucket) {
    // Rows read out of order through their codes, with missing codes, buckets and cells: the counts must
    // be those of the rows' buckets read one by one and counted directly, per bucket and cumulative.
    const std::size_t n_codes = 7, n_cells = 3, n_rows = 1003;
    const std::vector<std::int64_t> bucket_of_code = {0, 2, -1, 1, 2, 3, 0};
    std::vector<std::int64_t> codes(n_rows), rows(n_rows), cells(n_rows), buckets(n_rows);
    for (std::size_t i = 0; i < n_rows; ++i) {
        codes[i] = static_cast<std::int64_t>((i * 5 + i / 7) % (n_codes + 1)) - 1;  // -1 .. 6
        rows[i] = static_cast<std::int64_t>((i * 389) % n_rows);
        cells[i] = static_cast<std::int64_t>((i * 3 + i / 11) % (n_cells + 1)) - 1;  // -1 .. 2
    }
    for (std::size_t i = 0; i < n_rows; ++i) {
        const std::int64_t code = codes[static_cast<std::size_t>(rows[i])];
        buckets[i] = code < 0 ? -1 : bucket_of_code[static_cast<std::size_t>(code)];
    }
    for (const bool cumulative : {false, true}) {
        const std::size_t n_buckets = cumulative ? 3 : 4;
        const auto counted = coded_cell_counts(codes.data(), rows.data(), n_rows, bucket_of_code.data(), n_codes,
                                               cells.data(), n_buckets, n_cells, cumulative);
        const auto direct = cumulative ? threshold_cell_counts(buckets.data(), cells.data(), n_rows, 3, n_cells)
                                       : vorq::side_class_counts::category_cell_counts(buckets.data(), cells.data(),
                                                                                       n_rows, 4, n_cells);
        EXPECT_EQ(counted.rows, direct.rows);
        EXPECT_EQ(counted.class_counts, direct.class_counts);
    }
}

TEST(TableCellCounts, ReadOffACodeTableCountAsTheRowsItCounts) {
    // The rows of the example above packed into a code table (per code: rows, then rows per cell),
    // then read off it per bucket and cumulative, past buckets refused.
    const std::size_t n_codes = 7, n_cells = 3, n_rows = 1003, width = n_cells + 1;
    const std::vector<std::int64_t> bucket_of_code = {0, 2, -1, 1, 2, 3, 0};
    std::vector<std::int64_t> codes(n_rows), rows(n_rows), cells(n_rows);
    for (std::size_t i = 0; i < n_rows; ++i) {
        codes[i] = static_cast<std::int64_t>((i * 5 + i / 7) % (n_codes + 1)) - 1;
        rows[i] = static_cast<std::int64_t>((i * 389) % n_rows);
        cells[i] = static_cast<std::int64_t>((i * 3 + i / 11) % (n_cells + 1)) - 1;
    }
    const auto by_code =
        coded_cell_counts(codes.data(), rows.data(), n_rows, nullptr, n_codes, cells.data(), n_codes, n_cells, false);
    std::vector<std::int64_t> table(n_codes * width);
    for (std::size_t code = 0; code < n_codes; ++code) {
        table[code * width] = by_code.rows[code];
        for (std::size_t cell = 0; cell < n_cells; ++cell)
            table[code * width + 1 + cell] = by_code.class_counts[code * n_cells + cell];
    }
    for (const bool cumulative : {false, true}) {
        const std::size_t n_buckets = cumulative ? 3 : 4;
        const auto counted = coded_cell_counts(codes.data(), rows.data(), n_rows, bucket_of_code.data(), n_codes,
                                               cells.data(), n_buckets, n_cells, cumulative);
        const auto read =
            table_cell_counts(table.data(), n_codes, bucket_of_code.data(), n_buckets, n_cells, cumulative);
        EXPECT_EQ(read.rows, counted.rows);
        EXPECT_EQ(read.class_counts, counted.class_counts);
    }
    EXPECT_THROW(table_cell_counts(table.data(), n_codes, bucket_of_code.data(), 3, n_cells, false),
                 std::invalid_argument);
}

TEST(ThresholdSideCounts, MissingClassesCountOnlyAsRows) {
    const std::vector<double> values = {0.0, 0.0};
    const std::vector<std::int64_t> target = {-1, 0};
    const std::vector<std::int64_t> feature = {0, -1};
    const std::vector<double> thresholds = {0.0};
    const auto counts =
        threshold_side_counts(values.data(), target.data(), feature.data(), 2, thresholds.data(), 1, 1, 1);
    EXPECT_EQ(counts.rows[0], 2);
    EXPECT_EQ(counts.class_counts[0], 0);
}

TEST(CategorySideCounts, CountsPerCandidateAndRefusesBadCodes) {
    const std::vector<std::int64_t> candidate = {0, 1, -1, 1};
    const std::vector<std::int64_t> target = {0, 0, 0, 1};
    const std::vector<std::int64_t> feature = {0, 0, 0, 0};
    const auto counts = category_side_counts(candidate.data(), target.data(), feature.data(), 4, 2, 2, 1);
    EXPECT_EQ(counts.rows, (std::vector<std::int64_t>{1, 2}));
    EXPECT_EQ(counts.class_counts, (std::vector<std::int64_t>{1, 0, 1, 1}));
    const std::vector<std::int64_t> bad = {2, 0, 0, 0};
    EXPECT_THROW(category_side_counts(bad.data(), target.data(), feature.data(), 4, 2, 2, 1), std::invalid_argument);
}

TEST(ThresholdSideCounts, RowsOnEachLeftSideMatchAPlainSearch) {
    // An odd number of rows (the paired compare's tail), ties with thresholds, NaN, values beyond both ends.
    std::vector<double> values;
    for (int i = 0; i < 101; ++i) values.push_back(std::fmod(i * 7.31, 13.0) - 3.0);
    values[5] = NAN;
    values[6] = 2.0;
    // Few thresholds are counted pass by pass, many placed through a grid: both ways give the same.
    for (const int n_thresholds : {1, 3, 16, 17, 40}) {
        std::vector<double> thresholds;
        for (int k = 0; k < n_thresholds; ++k) thresholds.push_back(-2.5 + 10.0 * k / n_thresholds);
        const std::vector<std::int64_t> codes(values.size(), 0);
        const auto counts = threshold_side_counts(values.data(), codes.data(), codes.data(), values.size(),
                                                  thresholds.data(), thresholds.size(), 1, 1);
        ASSERT_EQ(counts.rows.size(), thresholds.size());
        ASSERT_EQ(counts.class_counts.size(), thresholds.size());
        for (std::size_t k = 0; k < thresholds.size(); ++k) {
            std::int64_t expected = 0;
            for (double value : values) expected += value <= thresholds[k] ? 1 : 0;
            EXPECT_EQ(counts.rows[k], expected) << "threshold " << thresholds[k];
            EXPECT_EQ(counts.class_counts[k], expected);
        }
    }
}

TEST(CountRows, TablesTakenInTurnCountAsOneTable) {
    // Enough rows for the interleaved tables, a tail of rows past the last whole turn, skipped rows, and
    // a slot that throws: the counts are those of one table counted row by row.
    const std::size_t n_counters = 5;
    for (const std::size_t n_rows : {std::size_t{7}, std::size_t{40}, std::size_t{41}, std::size_t{1003}}) {
        const auto slot_of = [](std::size_t i) { return static_cast<std::ptrdiff_t>((i * 7 + i / 3) % 6) - 1; };
        std::vector<std::int64_t> counted(n_counters, 0), direct(n_counters, 0);
        vorq::count_rows(n_rows, counted.data(), n_counters, slot_of);
        for (std::size_t i = 0; i < n_rows; ++i) {
            if (slot_of(i) >= 0) ++direct[static_cast<std::size_t>(slot_of(i))];
        }
        EXPECT_EQ(counted, direct) << n_rows << " rows";
    }
    std::vector<std::int64_t> counts(n_counters, 0);
    EXPECT_THROW(vorq::count_rows(100, counts.data(), n_counters,
                                  [](std::size_t i) -> std::ptrdiff_t {
                                      if (i == 97) throw std::invalid_argument("past");
                                      return 0;
                                  }),
                 std::invalid_argument);
}
