// The lane operations of the portability header, against what each lane means: every build runs them
// on its own path (the compiler's vectors with SSE2, AVX2 or NEON, or plain arrays).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "vorq/portability.hpp"

namespace simd = vorq::simd;

namespace {

using Two = simd::Vector<double, 2>;
using Four = simd::Vector<double, 4>;
using Bytes = simd::Vector<std::uint8_t, 16>;
using Masks = simd::Vector<std::int64_t, 2>;

const double kNan = std::numeric_limits<double>::quiet_NaN();

template <typename V>
void expect_lanes(const V &v, std::initializer_list<double> lanes) {
    int i = 0;
    for (double lane : lanes) {
        EXPECT_EQ(std::signbit(v[i]), std::signbit(lane)) << "lane " << i;
        EXPECT_TRUE(v[i] == lane || (std::isnan(v[i]) && std::isnan(lane))) << "lane " << i << ": " << v[i];
        ++i;
    }
}

}  // namespace

TEST(Portability, BroadcastKeepsEveryNumberAsItIs) {
    for (double x : {-0.0, 0.0, 5e-324, -1.5, std::numeric_limits<double>::infinity(), kNan}) {
        expect_lanes(simd::broadcast<Four>(x), {x, x, x, x});
        expect_lanes(simd::broadcast<Two>(x), {x, x});
    }
}

TEST(Portability, ShiftInMovesEveryLaneUpOnePlace) {
    expect_lanes(simd::shift_in(Four{1.0, 2.0, 3.0, 4.0}, -0.0), {-0.0, 1.0, 2.0, 3.0});
    expect_lanes(simd::shift_in(Two{1.0, kNan}, 7.0), {7.0, 1.0});
}

TEST(Portability, SelectAndComparisonsTakeEachLaneAsADouble) {
    const Four a{1.0, kNan, -0.0, 3.0}, b{2.0, 1.0, 0.0, kNan};
    // NaN is unordered: no comparison but != holds.
    expect_lanes(simd::select(a < b, a, b), {1.0, 1.0, 0.0, kNan});
    expect_lanes(simd::select(a >= b, a, b), {2.0, 1.0, -0.0, kNan});
    expect_lanes(simd::select(a != a, b, a), {1.0, 1.0, -0.0, 3.0});
    expect_lanes(simd::select((a <= b) & (b > a), a, Four{}), {1.0, 0.0, 0.0, 0.0});
    EXPECT_TRUE(simd::any(a == b));
    EXPECT_FALSE(simd::any(a > Four{9.0, 9.0, 9.0, 9.0}));
    expect_lanes(a * b - Four{1.0, 1.0, 1.0, 1.0}, {1.0, kNan, -1.0, kNan});
}

TEST(Portability, MasksNarrowToBytesInOrder) {
    Masks masks[8];
    for (int i = 0; i < 8; ++i) masks[i] = Masks{i % 3 == 0 ? -1 : 0, i % 2 == 0 ? -1 : 0};
    const Bytes bytes = simd::narrow_masks(masks);
    for (int i = 0; i < 16; ++i) {
        const bool set = i % 2 == 0 ? (i / 2) % 3 == 0 : (i / 2) % 2 == 0;
        EXPECT_EQ(bytes[i], set ? 0xff : 0) << "byte " << i;
    }
}

TEST(Portability, BytesSumWithoutOverflow) {
    EXPECT_EQ(simd::sum_bytes(simd::broadcast<Bytes>(255)), 16u * 255u);
    Bytes bytes{};
    for (int i = 0; i < 16; ++i) bytes[i] = static_cast<std::uint8_t>(i * 17);
    EXPECT_EQ(simd::sum_bytes(bytes), 17u * 120u);
    EXPECT_EQ(simd::sum_bytes(Bytes{}), 0u);
}

TEST(Portability, IntegerLanesShiftAndMaskLaneByLane) {
    using Words = simd::Vector<std::uint32_t, 4>;
    const Words w{0x80000001u, 2u, 0xffffffffu, 0u};
    const Words r = (w << 3u) | (w >> 29u);  // a rotation by 3
    EXPECT_EQ(r[0], 0x0000000cu);
    EXPECT_EQ(r[1], 16u);
    EXPECT_EQ(r[2], 0xffffffffu);
    EXPECT_EQ(r[3], 0u);
    const std::int64_t high = std::int64_t{1} << 32;
    const Masks same = simd::equal_lanes(Masks{high + 5, -1}, Masks{5, -1});  // equal in one half, in both
    EXPECT_EQ(same[0], 0);
    EXPECT_EQ(same[1], -1);
    const Words s = ~w + 1u;
    EXPECT_EQ(s[1], 0xfffffffeu);
    EXPECT_EQ(s[3], 0u);
}

TEST(Portability, TheSubnormalModeIsSetAndGivenBack) {
    const vorq::SubnormalMode before = vorq::subnormal_mode();
    vorq::set_subnormal_mode(vorq::kFlushSubnormals);
    EXPECT_EQ(vorq::subnormal_mode(), vorq::kFlushSubnormals);
    volatile double smallest = std::numeric_limits<double>::min();
    const double half = smallest / 2;  // a subnormal, unless flushed
    EXPECT_EQ(half == 0.0, vorq::kFlushSubnormals != 0);
    vorq::set_subnormal_mode(0);
    EXPECT_EQ(vorq::subnormal_mode(), vorq::SubnormalMode{0});
    EXPECT_GT(smallest / 2, 0.0);
    vorq::set_subnormal_mode(before);
}
