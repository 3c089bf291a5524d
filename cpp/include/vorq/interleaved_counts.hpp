// Counting rows into a small table of counters. Most rows of a node share a few counters (a common
// class, a common bucket), and one increment of a counter waits for the one before it; rows taken in
// turn into tables of their own, summed at the end, keep several increments under way at once. The
// counts are integers, so they are the same however the rows are shared out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vorq {

// Rows are shared out over this many tables when there are at least kRowsPerInterleavedCounter rows
// per counter of all the tables: below that, clearing and summing the tables costs more than the
// waits it saves.
constexpr std::size_t kInterleavedTables = 4;
constexpr std::size_t kRowsPerInterleavedCounter = 2;

// Adds one to counts[slot_of(i)] for every i below n_rows whose slot_of(i) is not negative; `counts`
// holds n_counters counters and every slot is below n_counters (slot_of checks what it must and may
// throw). slot_of is called once per row, in row order.
template <typename SlotOf>
void count_rows(std::size_t n_rows, std::int64_t *counts, std::size_t n_counters, SlotOf slot_of) {
    std::size_t i = 0;
    if (n_rows >= kRowsPerInterleavedCounter * kInterleavedTables * n_counters) {
        std::vector<std::int64_t> more((kInterleavedTables - 1) * n_counters, 0);
        std::int64_t *second = more.data(), *third = second + n_counters, *fourth = third + n_counters;
        const auto add = [](std::int64_t *table, std::ptrdiff_t slot) {
            if (slot >= 0) ++table[slot];
        };
        for (; i + kInterleavedTables <= n_rows; i += kInterleavedTables) {
            add(counts, slot_of(i));
            add(second, slot_of(i + 1));
            add(third, slot_of(i + 2));
            add(fourth, slot_of(i + 3));
        }
        for (std::size_t k = 0; k < n_counters; ++k) counts[k] += second[k] + third[k] + fourth[k];
    }
    for (; i < n_rows; ++i) {
        const std::ptrdiff_t slot = slot_of(i);
        if (slot >= 0) ++counts[slot];
    }
}

}  // namespace vorq
