#include "vorq/ks_exact.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <numeric>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

#include "vorq/parallel.hpp"
#include "vorq/portability.hpp"

namespace vorq {
namespace ks_exact {
namespace {

// Equal sizes: P(D >= h / n) = 2 (A0 - A0 A1 + A0 A1 A2 - ...), each A_k a ratio of binomial
// coefficients taken term by term, summed Horner-like from the last k so no terms cancel.
double prob_outside_square(std::int64_t n, std::int64_t h) {
    double total = 0.0;
    for (std::int64_t k = n / h; k >= 0; --k) {
        double ratio = 1.0;
        for (std::int64_t j = 0; j < h; ++j) {
            ratio = static_cast<double>(n - k * h - j) * ratio / static_cast<double>(n + k * h + j + 1);
        }
        total = ratio * (1.0 - total);
    }
    return 2 * total;
}

// Lanes of doubles in one register: four in AVX2's, two in SSE2's or NEON's (the baseline build).
using FourLanes = simd::Vector<double, 4>;
using TwoLanes = simd::Vector<double, 2>;

// The lattice of unequal sizes m > n, column by column, only the rows inside the band of each:
// column i holds rows lo[i] .. hi[i] - 1, both ends padded past the last column swept with its own.
// Rows are kept at their own index plus `kRowPad`, in `rows`, holding column 0 before the sweep;
// a sweep of half the lattice keeps its last two columns whole in `before_last` and `last`, the
// same way.
struct Band {
    std::int64_t m, n, h;  // h: the band's half-width in steps of 1 / lcm(m, n)
    std::vector<std::int64_t> lo, hi;
    std::vector<double> rows;
    const double *reciprocals;  // 1 / s for every column + row s the waves meet
    double *before_last, *last;
};

// Every entry is the share of the paths to it that left the band: one minus the share that stays,
// (left of it * column + below it * row) / (column + row), so the values stay in [0, 1], need no
// rescaling and keep their relative precision however small (each is a weighted mean of two
// others, so each step adds a few roundings to the relative error and none is amplified). A row
// above a column's band reads as 1 (every path there has left), and so does one below it.
//
// Each entry needs the one below it in its column and the one beside it in the column before, so
// a column is one chain of dependent steps; a wave of L V columns (L lanes a register, V
// registers) is swept together, each a row behind the one before, so at step t column first + k
// meets row t - k and every lane shares column + row = first + t: one reciprocal per step serves
// the whole wave, and the steps of the lanes overlap. Lane k = v + s V sits in register v at
// place s, so the lane before it is the same place of register v - 1, and only register 0 takes
// its places shifted from register V - 1 (place 0 from the column before the wave, in `rows`);
// the wave's last column goes back to `rows`. Steps where a lane is outside its band (the wave's
// first and last ones) mask it to 1; in the middle of the wave every lane is inside and nothing
// is masked.
enum class Outside {
    none,      // every lane inside its band
    below,     // lanes yet to reach their band
    above,     // lanes past their band
    either,    // both, in a band narrower than the wave
};

template <typename Lanes, int V>
struct Wave {
    static constexpr std::int64_t kLanes = sizeof(Lanes) / sizeof(double);
    static constexpr std::int64_t kWidth = kLanes * V;
    Lanes value[V];                // each lane's entry at the last step: the one below the next
    Lanes column[V], offset[V];    // each lane's column, and k: its row is t - k
    Lanes low[V], high[V];         // lane k is inside its band for lo + k <= t < hi + k

    Lanes now;                     // t, the step

    // The lanes whose every row the last wave of a half sweep keeps: register, place, and where
    // the lane's entry at step t goes, `rows[t]` (register -1: no lane).
    struct Kept {
        int register_ = -1;
        std::int64_t place = 0;
        double *rows = nullptr;
    } kept[2];

    // Step t: `reciprocal` points at 1 / (first + t), `rows_at_t` at row t of the column before the
    // wave, `rows_behind` at row t - (L V - 1), where the wave's last column goes; with `kKeep`,
    // the kept lanes' entries are stored too.
    template <Outside kOutside, bool kKeep>
    VORQ_ALWAYS_INLINE void step(const double *reciprocal, const double *rows_at_t, double *rows_behind,
                                 std::int64_t t) {
        const Lanes r = simd::broadcast<Lanes>(*reciprocal);  // every lane 1 / (first + t)
        const Lanes one = simd::broadcast<Lanes>(1.0);
        // Register V - 1 a place up, row t of the column before the wave at place 0.
        const Lanes fed = simd::shift_in(value[V - 1], *rows_at_t);
        VORQ_UNROLL(16)
        for (int v = V - 1; v >= 0; --v) {
            const Lanes &left = v == 0 ? fed : value[v - 1];
            const Lanes next = (left * column[v] + value[v] * (now - offset[v])) * r;
            if constexpr (kOutside == Outside::none) {
                value[v] = next;
            } else if constexpr (kOutside == Outside::below) {
                value[v] = simd::select(now >= low[v], next, one);
            } else if constexpr (kOutside == Outside::above) {
                value[v] = simd::select(now < high[v], next, one);
            } else {
                value[v] = simd::select((now >= low[v]) & (now < high[v]), next, one);
            }
            if constexpr (kKeep) {
                for (const Kept &lane : kept) {
                    if (v == lane.register_) lane.rows[t] = value[v][lane.place];
                }
            }
        }
        *rows_behind = value[V - 1][kLanes - 1];
        now += one;
    }
};

constexpr std::int64_t kRowPad = 64;  // the widest wave's reach below row 0 and above row n

// Sweeps columns 1 .. `to` of `band` and returns the entry of column `to` at its band's last row;
// the last wave also keeps the `keep` (0, 1 or 2) columns up to `to` whole (a single store a step in
// that wave only, where a scalar pass over the wave's columns would cost as much as the wave).
template <typename Lanes, int V>
VORQ_ALWAYS_INLINE double sweep(Band &band, std::int64_t to, int keep) {
    using W = Wave<Lanes, V>;
    static_assert(W::kWidth <= kRowPad, "rows are padded for the widest wave");
    double *rows = band.rows.data() + kRowPad;
    for (std::int64_t first = 1;; first += W::kWidth) {
        W wave;
        for (int v = 0; v < V; ++v) {
            for (std::int64_t s = 0; s < W::kLanes; ++s) {
                const std::int64_t k = v + s * V;
                const auto i = static_cast<std::size_t>(first + k);
                wave.value[v][s] = 1.0;
                wave.column[v][s] = static_cast<double>(first + k);
                wave.offset[v][s] = static_cast<double>(k);
                wave.low[v][s] = static_cast<double>(band.lo[i] + k);
                wave.high[v][s] = static_cast<double>(band.hi[i] + k);
            }
        }
        // The wave's last real column ends it: past column `to` only padding lanes are left.
        const std::int64_t last = std::min(first + W::kWidth - 1, to) - first;
        const bool final = first + W::kWidth > to;
        const std::int64_t begin = band.lo[static_cast<std::size_t>(first)];
        const std::int64_t end = band.hi[static_cast<std::size_t>(first + last)] + last;
        const std::int64_t inside_from = std::clamp<std::int64_t>(
            band.lo[static_cast<std::size_t>(first + W::kWidth - 1)] + W::kWidth - 1, begin, end);
        const std::int64_t inside_to =
            std::clamp<std::int64_t>(band.hi[static_cast<std::size_t>(first)], inside_from, end);
        const double from = static_cast<double>(begin);
        wave.now = simd::broadcast<Lanes>(from);
        const double *reciprocal = band.reciprocals + first;
        std::int64_t t = begin;
        auto run = [&](auto kept) {
            auto steps_to = [&](std::int64_t until, auto outside) {
                for (; t < until; ++t) {
                    wave.template step<outside.value, kept.value>(reciprocal + t, rows + t, rows + t - W::kWidth + 1,
                                                                  t);
                }
            };
            // Before the middle no lane has passed its band unless the band is narrower than the
            // wave; after it every lane has reached its band.
            if (band.hi[static_cast<std::size_t>(first)] >= inside_from) {
                steps_to(inside_from, std::integral_constant<Outside, Outside::below>{});
            } else {
                steps_to(inside_from, std::integral_constant<Outside, Outside::either>{});
            }
            steps_to(inside_to, std::integral_constant<Outside, Outside::none>{});
            steps_to(end, std::integral_constant<Outside, Outside::above>{});
        };
        if (!final || keep == 0) {
            run(std::false_type{});
            if (final) return wave.value[last % V][last / V];
            continue;
        }
        // Lane k meets row t - k at step t. Column `to` - 1 opening the wave is the column before it,
        // in `rows` until the wave overwrites them.
        double *const kept_rows[2] = {band.last + kRowPad, band.before_last + kRowPad};
        for (int lane = 0; lane < keep; ++lane) {
            const std::int64_t k = last - lane;
            if (k >= 0) {
                wave.kept[lane] = {static_cast<int>(k % V), k / V, kept_rows[lane] - k};
            } else {
                std::copy(rows - kRowPad, rows + band.n + 1 + kRowPad, kept_rows[lane] - kRowPad);
            }
        }
        run(std::true_type{});
        return wave.value[last % V][last / V];
    }
}

// Six registers a wave, 24 columns with AVX2 and 12 with two lanes: enough steps in flight to keep the
// processor busy, while the bands of the trees' sides (mostly one to three hundred rows high) keep
// a wider wave's masked first and last steps from costing more than its overlap gains.
constexpr int kWaveRegisters = 6;

double sweep_baseline(Band &band, std::int64_t to, int keep) { return sweep<TwoLanes, kWaveRegisters>(band, to, keep); }

#if defined(VORQ_HAVE_AVX2_PATH)
VORQ_TARGET_AVX2 double sweep_avx2(Band &band, std::int64_t to, int keep) {
    return sweep<FourLanes, kWaveRegisters>(band, to, keep);
}
#endif

// Entries below the smallest normal double (they pass through that range on their way up from
// the exact zeros of cells no path can leave from) cost the processor a slow assist on every
// operation, and wide bands hold many. The sweep sets whether the calling thread flushes them to
// zero itself, so no caller's mode changes a result, and gives the caller its modes back (the
// flags of the exceptions raised stay raised).
class SubnormalScope {
public:
    explicit SubnormalScope(bool flushed) : saved_(subnormal_mode()) {
        set_subnormal_mode(flushed ? kFlushSubnormals : 0);
    }
    ~SubnormalScope() { set_subnormal_mode(saved_); }
    SubnormalScope(const SubnormalScope &) = delete;
    SubnormalScope &operator=(const SubnormalScope &) = delete;

private:
    SubnormalMode saved_;
};

// Flushing moves an entry by less than the smallest normal double, 2.2e-308, and the result by at
// most that times the number of operations weighted by the share of paths through each, under
// 1e-302 for sizes up to ten thousand: nothing against a p-value above this. A p-value below it is
// swept again with every subnormal kept, across the whole lattice: its last entry is the p-value
// itself, where the sum over the middle multiplies small shares by tiny chances, products that
// lose their digits below the normal doubles.
constexpr double kFlushedFloor = 1e-280;

// Column 0 in `rows`, then the sweep of columns 1 .. `to`, keeping the last `keep` of them whole, on
// the given instructions.
double sweep_from_column_zero(Band &band, Instructions instructions, std::int64_t to, int keep) {
    band.rows.assign(static_cast<std::size_t>(band.n + 1 + 2 * kRowPad), 1.0);
    std::fill(band.rows.begin() + kRowPad, band.rows.begin() + kRowPad + band.hi[0], 0.0);
#if defined(VORQ_HAVE_AVX2_PATH)
    if (instructions == Instructions::avx2) return sweep_avx2(band, to, keep);
#else
    static_cast<void>(instructions);  // the baseline is the only sweep of this build
#endif
    return sweep_baseline(band, to, keep);
}

// Every path steps from column r = floor((m - 1) / 2) to column r + 1 exactly once, at some row j,
// and given that step its part up to (r, j) and its part from (r + 1, j) are uniform paths there
// and from there, independent. The half-turn (i, j) -> (m - i, n - j) maps the band onto itself and
// the part from (r + 1, j) onto a path from (0, 0) to (c, n - j), c = m - 1 - r, so that part leaves
// the band as often as the paths to (c, n - j) do. The p-value is then the sum over the rows j of
// the share of the paths stepping there times E1 + E2 (1 - E1), E1 = E(r, j), E2 = E(c, n - j)
// (1 where (r, j) or (r + 1, j) is outside the band), from columns 0 .. c alone: half the lattice.
// Every term is non-negative, so a small p-value keeps its relative precision.
double prob_outside_by_halves(Band &band, Instructions instructions) {
    const std::int64_t m = band.m;
    const std::int64_t n = band.n;
    const std::int64_t r = (m - 1) / 2;
    const std::int64_t c = m - 1 - r;
    const auto padded = static_cast<std::size_t>(n + 1 + 2 * kRowPad);
    // Left unset: the sweep and the weights write every row read.
    const std::unique_ptr<double[]> scratch(new double[2 * padded + static_cast<std::size_t>(n + 1)]);
    band.last = scratch.get();
    band.before_last = scratch.get() + padded;
    double *const weights = scratch.get() + 2 * padded;
    sweep_from_column_zero(band, instructions, c, c == r ? 1 : 2);
    const double *stepped = (c == r ? band.last : band.before_last) + kRowPad;  // column r
    const double *turned = band.last + kRowPad;                                  // column c
    const detail::StepWeights kept = detail::step_weights(r, c, n, weights);
    // The rows where (r, j) and (r + 1, j) are both inside, the latter as (c, n - j) is.
    const std::int64_t both_from =
        std::max(band.lo[static_cast<std::size_t>(r)], n + 1 - band.hi[static_cast<std::size_t>(c)]);
    const std::int64_t both_to =
        std::min(band.hi[static_cast<std::size_t>(r)], n + 1 - band.lo[static_cast<std::size_t>(c)]);
    double outside = 0.0;  // the weights of the rows where one of the two is outside
    for (std::int64_t j = kept.from; j < std::min(both_from, kept.to); ++j) outside += weights[j];
    for (std::int64_t j = std::max(both_to, kept.from); j < kept.to; ++j) outside += weights[j];
    double inside = 0.0;
    for (std::int64_t j = std::max(both_from, kept.from); j < std::min(both_to, kept.to); ++j) {
        const double before = stepped[j];
        inside += weights[j] * (before + turned[n - j] * (1.0 - before));
    }
    // Near certainty the rounded terms can sum a rounding or two above the weights' total: the
    // share is held at 1, its true bound.
    return std::min((outside + inside) / kept.total, 1.0);
}

// The bands of columns 0 .. `to` of `band`, padded past `to` with its own; false where a column's
// band is empty (no path stays inside).
bool bands_to(Band &band, std::int64_t to) {
    const auto columns = static_cast<std::size_t>(to + 1);
    band.lo.resize(columns + kRowPad);
    band.hi.resize(columns + kRowPad);
    if (!detail::column_bands(band.m, band.n, band.h, to, band.lo.data(), band.hi.data())) return false;
    std::fill(band.lo.begin() + static_cast<std::ptrdiff_t>(columns), band.lo.end(), band.lo[columns - 1]);
    std::fill(band.hi.begin() + static_cast<std::ptrdiff_t>(columns), band.hi.end(), band.hi[columns - 1]);
    return true;
}

// 1 / s for every s below the sizes' sum plus `kReciprocalsPast`, all the waves of their lattice
// meet (1 / 0 unused): one table, made once for all the sides of a batch, where each side's own
// would cost a division for each of its columns and rows.
constexpr std::int64_t kReciprocalsPast = 2 * kRowPad;

std::vector<double> reciprocals_for(std::int64_t sizes) {
    std::vector<double> reciprocals(static_cast<std::size_t>(std::max<std::int64_t>(sizes, 0) + kReciprocalsPast));
    for (std::size_t s = 1; s < reciprocals.size(); ++s) reciprocals[s] = 1.0 / static_cast<double>(s);
    return reciprocals;
}

// Unequal sizes: half the lattice swept on the instructions asked for, or the whole of it for a
// p-value too small for flushed subnormals.
double prob_outside_band(std::int64_t m, std::int64_t n, std::int64_t h, Instructions instructions,
                         const double *reciprocals) {
    if (m < n) std::swap(m, n);
    // AVX2 where asked for or left to the processor, and the processor has it.
    instructions =
        instructions != Instructions::baseline && processor_has_avx2() ? Instructions::avx2 : Instructions::baseline;
    Band band{m, n, h, {}, {}, {}, reciprocals, nullptr, nullptr};
    // By the half-turn column i's band is empty just where column m - i's is, so columns 0 .. c tell.
    if (!bands_to(band, m - 1 - (m - 1) / 2)) return 1.0;  // no path stays inside
    {
        const SubnormalScope flushing(true);
        const double flushed = prob_outside_by_halves(band, instructions);
        if (flushed >= kFlushedFloor) return flushed;
    }
    bands_to(band, m);
    const SubnormalScope keeping(false);
    return sweep_from_column_zero(band, instructions, m, 0);
}

}  // namespace

namespace detail {

bool column_bands(std::int64_t m, std::int64_t n, std::int64_t h, std::int64_t last, std::int64_t *lo,
                  std::int64_t *hi) {
    const std::int64_t g = std::gcd(m, n);
    const std::int64_t mg = m / g;
    const std::int64_t ng = n / g;
    // Column i's band is floor((ng i - h) / mg) + 1 .. ceil((ng i + h) / mg) - 1, each quotient kept
    // as whole part and remainder and moved by at most one a column (ng < mg). SciPy rounds the
    // quotients to doubles first, which never moves them across an integer: one that is not an
    // integer lies at least 1 / mg from every integer, far more than a rounding.
    std::int64_t below = -((h + mg - 1) / mg);  // floor(-h / mg)
    std::int64_t below_rest = -h - below * mg;
    std::int64_t above = (h + mg - 1) / mg;  // ceil(h / mg)
    std::int64_t above_rest = (h + mg - 1) % mg;
    lo[0] = 0;
    hi[0] = std::min(above, n + 1);
    for (std::int64_t i = 1; i <= last; ++i) {
        // Without branches: whether a quotient moves follows no pattern a processor predicts.
        below_rest += ng;
        const std::int64_t below_moves = below_rest >= mg;
        below_rest -= below_moves * mg;
        below += below_moves;
        above_rest += ng;
        const std::int64_t above_moves = above_rest >= mg;
        above_rest -= above_moves * mg;
        above += above_moves;
        const std::int64_t low = std::min(std::max<std::int64_t>(below + 1, 0), n);
        const std::int64_t high = std::min(above, n + 1);
        lo[i] = low;
        hi[i] = high;
        if (high <= low) return false;
    }
    return true;
}

StepWeights step_weights(std::int64_t r, std::int64_t c, std::int64_t n, double *weights) {
    // w_{j+1} / w_j = (r + j + 1) (n - j) / ((j + 1) (c + n - j)), at least 1 while
    // j (r + c) <= r n - c: the weights rise to the row after the last such j and fall beyond it.
    // Each ratio is one division of two products exact in doubles (below 2^53 for sizes up to
    // ten thousand), so each weight is two roundings a row from the largest, 1: under 1e-14 of it
    // for sizes up to ten thousand, the roundings' errors mostly cancelling.
    const std::int64_t rising = r * n - c;
    const std::int64_t mode = rising < 0 ? 0 : std::min(rising / (r + c) + 1, n);
    constexpr double kNegligible = 1e-300;  // of the largest weight: nothing beside a p-value above 1e-280
    weights[mode] = 1.0;
    double total = 1.0;
    std::int64_t to = mode + 1;
    for (double weight = 1.0; to <= n; ++to) {
        weight *= static_cast<double>((r + to) * (n - to + 1)) / static_cast<double>(to * (c + n - to + 1));
        if (weight < kNegligible) break;
        weights[to] = weight;
        total += weight;
    }
    std::int64_t from = mode;
    for (double weight = 1.0; from > 0; --from) {
        weight *= static_cast<double>(from * (c + n - from + 1)) / static_cast<double>((r + from) * (n - from + 1));
        if (weight < kNegligible) break;
        weights[from - 1] = weight;
        total += weight;
    }
    return {from, to, total};
}

}  // namespace detail

namespace {

// About how many cells of the lattice exact_pvalue sweeps: the rows of the band, about 2 d n + 1 of the
// smaller size n and at most n + 1, in each column of the larger (a few for equal sizes).
std::size_t lattice_cells(std::int64_t n1, std::int64_t n2, double d) {
    if (n1 == n2 || !(d >= 0 && d <= 1)) return 1;
    const double larger = static_cast<double>(std::max(n1, n2)), smaller = static_cast<double>(std::min(n1, n2));
    return static_cast<std::size_t>(larger * std::min(2 * d * smaller + 1, smaller + 1));
}

// The cells swept in the time of one row visit, the unit of threads_for_work.
constexpr std::size_t kCellsPerVisit = 4;

// exact_pvalue with `reciprocals` 1 / s for s below n1 + n2 + kReciprocalsPast.
bool exact_pvalue_with(std::int64_t n1, std::int64_t n2, double d, double &pvalue, Instructions instructions,
                       const double *reciprocals) {
    if (n1 < 1 || n2 < 1) throw std::invalid_argument("sample sizes must be at least 1");
    if (!(d >= 0 && d <= 1)) throw std::invalid_argument("statistics must lie in [0, 1]");
    const std::int64_t g = std::gcd(n1, n2);
    const std::int64_t lcm = (n1 / g) * n2;
    // Half-way products round to even, as NumPy rounds.
    const auto h = static_cast<std::int64_t>(std::nearbyint(d * static_cast<double>(lcm)));
    if (h == 0) {
        pvalue = 1.0;
        return true;
    }
    pvalue = n1 == n2 ? prob_outside_square(n1, h) : prob_outside_band(n1, n2, h, instructions, reciprocals);
    return 0 <= pvalue && pvalue <= 1;
}

}  // namespace

bool exact_pvalue(std::int64_t n1, std::int64_t n2, double d, double &pvalue, Instructions instructions) {
    const std::vector<double> reciprocals = reciprocals_for(n1 != n2 ? n1 + n2 : 0);
    return exact_pvalue_with(n1, n2, d, pvalue, instructions, reciprocals.data());
}

void exact_pvalues(const std::int64_t *n1, const std::int64_t *n2, const double *d, std::size_t n, std::size_t threads,
                   double *pvalues, std::uint8_t *ok) {
    std::int64_t sizes = 0;  // the largest sum of unequal sizes
    for (std::size_t i = 0; i < n; ++i) {
        if (n1[i] != n2[i]) sizes = std::max(sizes, n1[i] + n2[i]);
    }
    const std::vector<double> reciprocals = reciprocals_for(sizes);
    // Most of a tree's calls hold small sides only, which a thread started for them would cost more
    // than it saves: threads go by the lattice cells swept, about four to a row visit.
    std::size_t cells = 0;
    for (std::size_t i = 0; i < n; ++i) cells += lattice_cells(n1[i], n2[i], d[i]);
    parallel_for(n, threads_for_work(threads, n, cells / kCellsPerVisit), [&](std::size_t i) {
        ok[i] = exact_pvalue_with(n1[i], n2[i], d[i], pvalues[i], Instructions::automatic, reciprocals.data()) ? 1 : 0;
    });
}

}  // namespace ks_exact
}  // namespace vorq
