// Radix sort of doubles through order-preserving integer keys, shared by the kernels that need a
// full sort of a large sample.
#pragma once

#include <cstdint>
#include <vector>

namespace vorq {
namespace radix_sort {

// A key whose unsigned order is the order of the values (without NaN); -0.0 sorts just before 0.0.
std::uint64_t order_key(double value);

// The value of a key.
double from_order_key(std::uint64_t key);

// Sorts `keys` ascending and moves the entries of `payload` (when not null; one per key) along.
void sort(std::vector<std::uint64_t> &keys, std::vector<std::uint32_t> *payload);

}  // namespace radix_sort
}  // namespace vorq
