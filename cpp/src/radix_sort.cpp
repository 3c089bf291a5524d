#include "vorq/radix_sort.hpp"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace vorq {
namespace radix_sort {

namespace {

constexpr std::uint64_t kSignBit = std::uint64_t{1} << 63;
constexpr int kDigitBits = 11;
constexpr int kDigits = 6;  // 6 x 11 bits cover the 64 bits of a key
constexpr std::size_t kBuckets = std::size_t{1} << kDigitBits;

}  // namespace

std::uint64_t order_key(double value) {
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    // Negative values reverse their order when read as integers; positive ones sort above them.
    return (bits & kSignBit) != 0 ? ~bits : bits | kSignBit;
}

double from_order_key(std::uint64_t key) {
    const std::uint64_t bits = (key & kSignBit) != 0 ? key & ~kSignBit : ~key;
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

void sort(std::vector<std::uint64_t> &keys, std::vector<std::uint32_t> *payload) {
    // Least significant digit first; one counting pass gives every digit's histogram, and a digit
    // that all keys share needs no pass.
    const std::size_t n = keys.size();
    std::vector<std::size_t> counts(kDigits * kBuckets, 0);
    for (const std::uint64_t key : keys) {
        for (int digit = 0; digit < kDigits; ++digit) {
            ++counts[digit * kBuckets + ((key >> (digit * kDigitBits)) & (kBuckets - 1))];
        }
    }
    std::vector<std::uint64_t> next_keys(n);
    std::vector<std::uint32_t> next_payload(payload != nullptr ? n : 0);
    for (int digit = 0; digit < kDigits; ++digit) {
        const std::size_t *count = &counts[digit * kBuckets];
        if (std::any_of(count, count + kBuckets, [n](std::size_t c) { return c == n; })) continue;
        // A local table, which the stores into the output arrays cannot alias.
        std::size_t start[kBuckets];
        std::size_t offset = 0;
        for (std::size_t bucket = 0; bucket < kBuckets; ++bucket) {
            start[bucket] = offset;
            offset += count[bucket];
        }
        const int shift = digit * kDigitBits;
        const std::uint64_t *from = keys.data();
        std::uint64_t *to = next_keys.data();
        if (payload != nullptr) {
            const std::uint32_t *from_payload = payload->data();
            std::uint32_t *to_payload = next_payload.data();
            for (std::size_t i = 0; i < n; ++i) {
                const std::size_t target = start[(from[i] >> shift) & (kBuckets - 1)]++;
                to[target] = from[i];
                to_payload[target] = from_payload[i];
            }
            payload->swap(next_payload);
        } else {
            for (std::size_t i = 0; i < n; ++i) to[start[(from[i] >> shift) & (kBuckets - 1)]++] = from[i];
        }
        keys.swap(next_keys);
    }
}

}  // namespace radix_sort
}  // namespace vorq
