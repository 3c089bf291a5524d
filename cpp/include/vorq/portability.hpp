// Everything the core takes from a compiler or a processor beyond standard C++, in one place, so that
// the kernels build wherever users build: GCC and Clang on x86-64 and aarch64, other compilers on the
// plain C++ paths. Each fast path here has a plain one that takes the same IEEE operations on each lane
// in the same order, so a result never depends on which of them ran.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

#if defined(__x86_64__) || defined(_M_X64)
#define VORQ_X86_64 1
#include <emmintrin.h>
#elif defined(__aarch64__) || defined(_M_ARM64)
#define VORQ_AARCH64 1
#endif

// Lanes of the compiler's vector type where it has one (SSE2 or AVX2 on x86-64, NEON on aarch64), and
// plain arrays elsewhere; VORQ_PLAIN_VECTORS takes the arrays under any compiler, for their tests.
#if (defined(__GNUC__) || defined(__clang__)) && !defined(VORQ_PLAIN_VECTORS)
#define VORQ_COMPILER_VECTORS 1
#endif

#if defined(__GNUC__) || defined(__clang__)
#define VORQ_ALWAYS_INLINE __attribute__((always_inline)) inline
#define VORQ_RESTRICT __restrict
#elif defined(_MSC_VER)
#define VORQ_ALWAYS_INLINE __forceinline
#define VORQ_RESTRICT __restrict
#else
#define VORQ_ALWAYS_INLINE inline
#define VORQ_RESTRICT
#endif

// A loop the compiler is asked to unroll `n` times (a hint; the results are the same without it).
#if defined(__clang__)
#define VORQ_UNROLL_PRAGMA(text) _Pragma(#text)
#define VORQ_UNROLL(n) VORQ_UNROLL_PRAGMA(unroll n)
#elif defined(__GNUC__)
#define VORQ_UNROLL_PRAGMA(text) _Pragma(#text)
#define VORQ_UNROLL(n) VORQ_UNROLL_PRAGMA(GCC unroll n)
#else
#define VORQ_UNROLL(n)
#endif

// Functions compiled for AVX2 beside the baseline build, called only where processor_has_avx2().
#if defined(VORQ_X86_64) && (defined(__GNUC__) || defined(__clang__))
#define VORQ_HAVE_AVX2_PATH 1
#define VORQ_TARGET_AVX2 __attribute__((target("avx2")))
#endif

namespace vorq {

// Whether this processor runs the AVX2 paths (false wherever the build has none).
inline bool processor_has_avx2() {
#if defined(VORQ_HAVE_AVX2_PATH)
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}

// How the calling thread takes subnormal numbers: the bits of its floating-point control that say
// whether it flushes subnormal operands and results to zero (kFlushSubnormals) or keeps them (0).
// Setting them leaves the other modes and the flags of the exceptions raised as they are. Where the
// processor has no such mode (or the build does not reach it), subnormals are always kept.
using SubnormalMode = std::uint64_t;
#if defined(VORQ_X86_64)
constexpr SubnormalMode kFlushSubnormals = 0x8040;  // MXCSR: flush to zero, denormals are zero
inline SubnormalMode subnormal_mode() { return _mm_getcsr() & kFlushSubnormals; }
inline void set_subnormal_mode(SubnormalMode mode) {
    _mm_setcsr(static_cast<unsigned>((_mm_getcsr() & ~kFlushSubnormals) | (mode & kFlushSubnormals)));
}
#elif defined(VORQ_AARCH64) && (defined(__GNUC__) || defined(__clang__))
constexpr SubnormalMode kFlushSubnormals = SubnormalMode{1} << 24;  // FPCR.FZ: operands and results
inline SubnormalMode subnormal_mode() {
    std::uint64_t control;
    __asm__ __volatile__("mrs %0, fpcr" : "=r"(control));
    return control & kFlushSubnormals;
}
inline void set_subnormal_mode(SubnormalMode mode) {
    std::uint64_t control;
    __asm__ __volatile__("mrs %0, fpcr" : "=r"(control));
    control = (control & ~kFlushSubnormals) | (mode & kFlushSubnormals);
    __asm__ __volatile__("msr fpcr, %0" : : "r"(control));
}
#else
constexpr SubnormalMode kFlushSubnormals = 0;
inline SubnormalMode subnormal_mode() { return 0; }
inline void set_subnormal_mode(SubnormalMode) {}
#endif

// Lanes wider than the baseline's registers (AVX2's four doubles) pass only through functions that are
// always inlined into the functions compiled for them, so the calling convention the compilers warn of
// (in every file that includes this one) is never used.
#if defined(__clang__)
#if __has_warning("-Wpsabi")
#pragma clang diagnostic ignored "-Wpsabi"
#endif
#elif defined(__GNUC__)
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

namespace simd {

#if defined(VORQ_COMPILER_VECTORS)
template <typename T, int N>
struct CompilerVector {
    typedef T type __attribute__((vector_size(sizeof(T) * N)));
};

// N lanes of T, each taking the operations a lone T takes: + - * / on all, & | ^ ~ << >> on integers,
// comparisons giving a mask (all ones in the lanes where it holds, else zeros), lanes read and written
// by [], initialised as {a, b, ...}.
template <typename T, int N>
using Vector = typename CompilerVector<T, N>::type;

// The lanes of `yes` where the mask is set, of `no` elsewhere.
template <typename M, typename V>
VORQ_ALWAYS_INLINE V select(const M &mask, const V &yes, const V &no) {
    return mask ? yes : no;
}
#else
// The same on plain arrays, lane by lane.
//
// GCC 12.2 at -O2 miscompiles code passing these arrays by value: where a function hands a Vector read
// through a reference parameter straight on as an argument (plus() in the Pearson kernel, two_sum(y.hi,
// ...)), its mod/ref analysis records the parameter as never read, and dead-store elimination in the
// caller then drops the stores that filled the Vector before the call (the callee reads uninitialised
// stack). The compiler's vector types are loaded into registers apart from the call and are not hit;
// Clang is not either. The analysis only ever makes code faster, so this test-only lane build goes
// without it under GCC, and its results stay those of the other builds.
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ >= 11
#pragma GCC optimize("no-ipa-modref")
#endif

template <typename T>
struct Same {
    using type = T;
};

template <typename T, int N>
struct Vector {
    T lane[N];
    T &operator[](int i) { return lane[i]; }
    const T &operator[](int i) const { return lane[i]; }
};

template <typename T>
using MaskLane = std::conditional_t<
    sizeof(T) == 8, std::int64_t,
    std::conditional_t<sizeof(T) == 4, std::int32_t, std::conditional_t<sizeof(T) == 2, std::int16_t, std::int8_t>>>;

#define VORQ_PLAIN_LANEWISE(op, op_assign)                                              \
    template <typename T, int N>                                                        \
    Vector<T, N> operator op(const Vector<T, N> &a, const Vector<T, N> &b) {            \
        Vector<T, N> r{};                                                               \
        for (int i = 0; i < N; ++i) r.lane[i] = static_cast<T>(a.lane[i] op b.lane[i]); \
        return r;                                                                       \
    }                                                                                   \
    template <typename T, int N>                                                        \
    Vector<T, N> operator op(const Vector<T, N> &a, typename Same<T>::type b) {         \
        Vector<T, N> r{};                                                               \
        for (int i = 0; i < N; ++i) r.lane[i] = static_cast<T>(a.lane[i] op b);         \
        return r;                                                                       \
    }                                                                                   \
    template <typename T, int N>                                                        \
    Vector<T, N> operator op(typename Same<T>::type a, const Vector<T, N> &b) {         \
        Vector<T, N> r{};                                                               \
        for (int i = 0; i < N; ++i) r.lane[i] = static_cast<T>(a op b.lane[i]);         \
        return r;                                                                       \
    }                                                                                   \
    template <typename T, int N, typename U>                                            \
    Vector<T, N> &operator op_assign(Vector<T, N> &a, const U &b) {                     \
        return a = a op b;                                                              \
    }
VORQ_PLAIN_LANEWISE(+, +=)
VORQ_PLAIN_LANEWISE(-, -=)
VORQ_PLAIN_LANEWISE(*, *=)
VORQ_PLAIN_LANEWISE(/, /=)
VORQ_PLAIN_LANEWISE(&, &=)
VORQ_PLAIN_LANEWISE(|, |=)
VORQ_PLAIN_LANEWISE(^, ^=)
#undef VORQ_PLAIN_LANEWISE

#define VORQ_PLAIN_SHIFT(op)                                                    \
    template <typename T, int N>                                                \
    Vector<T, N> operator op(const Vector<T, N> &a, unsigned b) {               \
        Vector<T, N> r{};                                                       \
        for (int i = 0; i < N; ++i) r.lane[i] = static_cast<T>(a.lane[i] op b); \
        return r;                                                               \
    }
VORQ_PLAIN_SHIFT(<<)
VORQ_PLAIN_SHIFT(>>)
#undef VORQ_PLAIN_SHIFT

#define VORQ_PLAIN_COMPARE(op)                                                                             \
    template <typename T, int N>                                                                           \
    Vector<MaskLane<T>, N> operator op(const Vector<T, N> &a, const Vector<T, N> &b) {                     \
        Vector<MaskLane<T>, N> r{};                                                                        \
        for (int i = 0; i < N; ++i) r.lane[i] = a.lane[i] op b.lane[i] ? MaskLane<T>(-1) : MaskLane<T>(0); \
        return r;                                                                                          \
    }
VORQ_PLAIN_COMPARE(<)
VORQ_PLAIN_COMPARE(<=)
VORQ_PLAIN_COMPARE(>)
VORQ_PLAIN_COMPARE(>=)
VORQ_PLAIN_COMPARE(==)
VORQ_PLAIN_COMPARE(!=)
#undef VORQ_PLAIN_COMPARE

template <typename T, int N>
Vector<T, N> operator-(const Vector<T, N> &a) {
    Vector<T, N> r{};
    for (int i = 0; i < N; ++i) r.lane[i] = -a.lane[i];
    return r;
}

template <typename T, int N>
Vector<T, N> operator~(const Vector<T, N> &a) {
    Vector<T, N> r{};
    for (int i = 0; i < N; ++i) r.lane[i] = static_cast<T>(~a.lane[i]);
    return r;
}

template <typename M, typename V>
V select(const M &mask, const V &yes, const V &no) {
    V r;
    for (std::size_t i = 0; i < sizeof(V) / sizeof(yes[0]); ++i) r[static_cast<int>(i)] = mask[i] ? yes[i] : no[i];
    return r;
}
#endif

// The type of one lane of V, and their number.
template <typename V>
using LaneOf = std::remove_cv_t<std::remove_reference_t<decltype(std::declval<V &>()[0])>>;
template <typename V>
constexpr int kLanesOf = static_cast<int>(sizeof(V) / sizeof(LaneOf<V>));

// The mask comparing two V gives.
template <typename V>
using MaskOf = decltype(std::declval<V>() < std::declval<V>());

// Every lane x. Subtracting +0 leaves every number as it is, -0 included.
template <typename V>
VORQ_ALWAYS_INLINE V broadcast(LaneOf<V> x) {
    return x - V{};
}

template <typename V>
VORQ_ALWAYS_INLINE V load(const void *from) {
    V v;
    std::memcpy(&v, from, sizeof v);
    return v;
}

template <typename V>
VORQ_ALWAYS_INLINE void store(void *to, const V &v) {
    std::memcpy(to, &v, sizeof v);
}

// The lanes of one type read as another of the same size, bit for bit.
template <typename To, typename From>
VORQ_ALWAYS_INLINE To reinterpret(const From &from) {
    static_assert(sizeof(To) == sizeof(From), "the same bits");
    To to;
    std::memcpy(&to, &from, sizeof to);
    return to;
}

// Whether any lane of a mask is set.
template <typename M>
VORQ_ALWAYS_INLINE bool any(const M &mask) {
    bool set = false;
    for (int i = 0; i < kLanesOf<M>; ++i) set |= mask[i] != 0;
    return set;
}

// x in lane 0 and lanes 0 .. N - 2 of v a lane up: v moved one place, x fed in behind it.
template <typename V>
VORQ_ALWAYS_INLINE V shift_in(const V &v, LaneOf<V> x) {
    constexpr int n = kLanesOf<V>;
    static_assert(n == 2 || n == 4, "two or four lanes");
#if defined(VORQ_COMPILER_VECTORS) && defined(__clang__)
    const V fed = broadcast<V>(x);
    if constexpr (n == 4) {
        return __builtin_shufflevector(v, fed, 4, 0, 1, 2);
    } else {
        return __builtin_shufflevector(v, fed, 2, 0);
    }
#elif defined(VORQ_COMPILER_VECTORS)
    using Places = Vector<std::int64_t, n>;
    const V fed = broadcast<V>(x);
    if constexpr (n == 4) {
        return __builtin_shuffle(v, fed, Places{4, 0, 1, 2});
    } else {
        return __builtin_shuffle(v, fed, Places{2, 0});
    }
#else
    V r;
    r[0] = x;
    for (int i = 1; i < n; ++i) r[i] = v[i - 1];
    return r;
#endif
}

// The mask of the lanes where two 64-bit integers are equal. SSE2 compares 32-bit halves only (a
// comparison of whole lanes would be done one lane at a time): a lane is equal where both halves are.
VORQ_ALWAYS_INLINE Vector<std::int64_t, 2> equal_lanes(const Vector<std::int64_t, 2> &a,
                                                       const Vector<std::int64_t, 2> &b) {
#if defined(VORQ_X86_64) && defined(VORQ_COMPILER_VECTORS) && !defined(__SSE4_1__)
    const __m128i halves = _mm_cmpeq_epi32(reinterpret<__m128i>(a), reinterpret<__m128i>(b));
    return reinterpret<Vector<std::int64_t, 2>>(_mm_and_si128(halves, _mm_shuffle_epi32(halves, 0xB1)));
#else
    return reinterpret<Vector<std::int64_t, 2>>(a == b);
#endif
}

// The sum of sixteen bytes.
VORQ_ALWAYS_INLINE std::uint64_t sum_bytes(const Vector<std::uint8_t, 16> &bytes) {
#if defined(VORQ_X86_64) && defined(VORQ_COMPILER_VECTORS)
    const __m128i halves = _mm_sad_epu8(reinterpret<__m128i>(bytes), _mm_setzero_si128());
    return static_cast<std::uint64_t>(_mm_cvtsi128_si64(halves)) +
           static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(halves, halves)));
#else
    std::uint64_t sum = 0;
    for (int i = 0; i < 16; ++i) sum += bytes[i];
    return sum;
#endif
}

// Eight masks of two 64-bit lanes narrowed to sixteen bytes, all ones where their lane is, in order.
VORQ_ALWAYS_INLINE Vector<std::uint8_t, 16> narrow_masks(const Vector<std::int64_t, 2> (&masks)[8]) {
#if defined(VORQ_X86_64) && defined(VORQ_COMPILER_VECTORS)
    __m128i quads[4];
    for (int q = 0; q < 4; ++q) {
        // One 32-bit half of every 64-bit lane, four lanes to a register, then halved twice more.
        const __m128i a = reinterpret<__m128i>(masks[2 * q]), b = reinterpret<__m128i>(masks[2 * q + 1]);
        quads[q] = _mm_unpacklo_epi64(_mm_shuffle_epi32(a, 0x08), _mm_shuffle_epi32(b, 0x08));
    }
    return reinterpret<Vector<std::uint8_t, 16>>(
        _mm_packs_epi16(_mm_packs_epi32(quads[0], quads[1]), _mm_packs_epi32(quads[2], quads[3])));
#else
    Vector<std::uint8_t, 16> bytes;
    for (int i = 0; i < 16; ++i) bytes[i] = static_cast<std::uint8_t>(masks[i / 2][i % 2]);
    return bytes;
#endif
}

}  // namespace simd
}  // namespace vorq
