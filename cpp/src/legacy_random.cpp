/*
 * Steps a Mersenne Twister a whole block at a time: next32 hands out tempered words of the key in
 * order, and once the position reaches kStateWords, regenerate twists the old block into a new one
 * and restarts at 0.
 */
#include "vorq/legacy_random.hpp"

#include <algorithm>

namespace vorq {
namespace legacy_random {

// Out of place and in loops of fixed lengths, the compiler makes vector code of it.
void twist_into(const std::uint32_t *VORQ_RESTRICT old, std::uint32_t *VORQ_RESTRICT next) {
    constexpr std::size_t kShift = 397, kFirst = kStateWords - kShift;  // 227 words from the old block alone
    constexpr std::size_t kVectorFirst = kFirst / 4 * 4;
    const auto twisted = [](std::uint32_t current, std::uint32_t following, std::uint32_t shifted) {
        const std::uint32_t y = (current & 0x80000000U) | (following & 0x7fffffffU);
        return shifted ^ (y >> 1) ^ ((0U - (y & 1U)) & 0x9908b0dfU);
    };
    for (std::size_t i = 0; i < kVectorFirst; ++i) next[i] = twisted(old[i], old[i + 1], old[i + kShift]);
    for (std::size_t i = kVectorFirst; i < kFirst; ++i) next[i] = twisted(old[i], old[i + 1], old[i + kShift]);
    // From word 227 on, the shifted word comes from the new block: next[227] reads next[0], so
    // this must follow the loops above.
    for (std::size_t i = kFirst; i < kStateWords - 1; ++i) next[i] = twisted(old[i], old[i + 1], next[i - kFirst]);
    // The last word has no follower in the old block and wraps round to next[0].
    next[kStateWords - 1] = twisted(old[kStateWords - 1], next[0], next[kShift - 1]);
}

void regenerate(LegacyState &state) {
    std::uint32_t next[kStateWords];
    twist_into(state.key, next);
    std::copy(next, next + kStateWords, state.key);
    state.pos = 0;
}

std::uint32_t LegacyState::next32() {
    if (pos >= kStateWords) regenerate(*this);
    return tempered(key[pos++]);
}

}  // namespace legacy_random
}  // namespace vorq
