// NumPy's legacy generator, the Mersenne Twister MT19937 behind numpy.random.seed, shuffle and the
// legacy distributions: its state of 624 32-bit words and a position, the twist that regenerates
// the words, the tempering that makes an output of a word, and the legacy uniform double of two
// outputs. Kernels that reproduce NumPy's draws start from the state numpy.random.get_state()
// gives and consume exactly the outputs NumPy would.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vorq/portability.hpp"

namespace vorq {
namespace legacy_random {

constexpr std::size_t kStateWords = 624;

struct LegacyState {
    std::uint32_t key[kStateWords];
    std::size_t pos;  // 0..624; 624 means the words are used up and are regenerated first

    std::uint32_t next32();
};

// MT19937's tempering of a state word into its output.
inline std::uint32_t tempered(std::uint32_t y) {
    y ^= (y >> 11);
    y ^= (y << 7) & 0x9d2c5680U;
    y ^= (y << 15) & 0xefc60000U;
    y ^= (y >> 18);
    return y;
}

// The legacy uniform double in [0, 1) of two consecutive outputs: (first >> 5, second >> 6) as 53
// bits. NumPy divides by 2^53; the 53-bit integer scaled by the exact 2^-53 is the same double.
inline double uniform_of(std::uint32_t first, std::uint32_t second) {
    const auto a = static_cast<std::int32_t>(first >> 5);
    const auto b = static_cast<std::int32_t>(second >> 6);
    return (a * 67108864.0 + b) * (1.0 / 9007199254740992.0);
}

// MT19937's regeneration of the 624 words `old` into `next` (another block): each word of the next
// block from two of the old one and one 397 on, which from the 228th word on is a new one.
void twist_into(const std::uint32_t *VORQ_RESTRICT old, std::uint32_t *VORQ_RESTRICT next);

// The state's words regenerated in place, its position back at the first.
void regenerate(LegacyState &state);

}  // namespace legacy_random
}  // namespace vorq
