#include "vorq/legacy_hypergeometric.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "vorq/hellinger.hpp"
#include "vorq/portability.hpp"

namespace vorq {
namespace legacy_hypergeometric {

namespace {

// HRUA's constants: D1 = 2 sqrt(2 / e), D2 = 3 - 2 sqrt(3 / e), as NumPy writes them.
constexpr double kD1 = 1.7155277699214135;
constexpr double kD2 = 0.8989161620588988;
// Samples up to this size are drawn by HYP.
constexpr std::int64_t kLargestHypSample = 10;
// HRUA's log-gamma sums are remembered per candidate up to this many candidates; beyond, computed.
constexpr std::int64_t kLargestMemo = std::int64_t{1} << 20;
constexpr std::size_t kWords = legacy_random::kStateWords;

using legacy_random::twist_into;
using legacy_random::uniform_of;

// MT19937's tempering of a block of words, in a loop of a fixed length the compiler makes vector code of.
void temper_words(const std::uint32_t *VORQ_RESTRICT key, std::uint32_t *VORQ_RESTRICT out) {
    for (std::size_t i = 0; i < kWords; ++i) out[i] = legacy_random::tempered(key[i]);
}

// The uniforms of `pairs` pairs of tempered words side by side (pairs a multiple of 4, so that the
// loop becomes vector code whole).
void uniforms_of(const std::uint32_t *VORQ_RESTRICT words, std::size_t pairs, double *VORQ_RESTRICT out) {
    for (std::size_t i = 0; i < pairs; ++i) out[i] = uniform_of(words[2 * i], words[2 * i + 1]);
}

// The legacy uniforms of a state, made ahead a block of words at a time and read from a buffer: the
// samplers see the uniforms they will read next before deciding how many they take (HRUA's
// candidates are computed side by side, and only then is it known which of them end a draw). Every
// reader takes whole uniforms, two outputs each, so the state after the uniforms taken follows from
// their number: the words of the block holding the last output read, and the position after it. The
// blocks made ahead are kept until the reads pass them, and the state is written back when the
// stream ends, as NumPy would have left it had it drawn the uniforms taken and no more (its words
// are regenerated only when an output of the next block is read).
class Uniforms {
public:
    // The most uniforms a reader may look at ahead of those it has taken.
    static constexpr std::size_t kMostAhead = 1024;

    explicit Uniforms(LegacyState &state) : state_(state), start_(state.pos), odd_(state.pos % 2 == 1) {
        blocks_[0] = state;
        if (state.pos < kWords) {
            // The rest of the state's own block, of whole pairs; an odd position ends on a word
            // whose uniform takes the first word of the next block.
            std::uint32_t tempered[kWords];
            temper_words(state.key, tempered);
            for (std::size_t at = state.pos; at + 1 < kWords; at += 2) {
                buffer_[made_++] = uniform_of(tempered[at], tempered[at + 1]);
            }
            last_word_ = tempered[kWords - 1];
        }
    }

    Uniforms(const Uniforms &) = delete;
    Uniforms &operator=(const Uniforms &) = delete;

    ~Uniforms() { write_back(); }

    // The next `n` uniforms (n <= kMostAhead), not yet taken.
    const double *ahead(std::size_t n) {
        if (made_ - read_ < n) make(n);
        return buffer_ + read_;
    }

    void take(std::size_t n) {
        read_ += n;
        taken_ += n;
    }

    double next() {
        const double u = *ahead(1);
        take(1);
        return u;
    }

private:
    // Room for the uniforms ahead and one block's more; the blocks of words kept cover them, and one
    // block more where a uniform straddles two.
    static constexpr std::size_t kBuffer = kMostAhead + kWords / 2 + 1;
    static constexpr std::size_t kBlocks = 8;
    static_assert((2 * kBuffer) / kWords + 2 < kBlocks, "the blocks kept must cover the uniforms made ahead");

    void make(std::size_t n) {
        std::memmove(buffer_, buffer_ + read_, (made_ - read_) * sizeof(double));
        made_ -= read_;
        read_ = 0;
        while (made_ < n) next_block();
    }

    // Regenerates the words (in the block's own copy), and makes the uniforms of its whole pairs.
    void next_block() {
        const LegacyState &old = blocks_[made_block_ % kBlocks];
        LegacyState &block = blocks_[++made_block_ % kBlocks];
        twist_into(old.key, block.key);
        // One word past the block, so that the pairs from the second word run in the same loop.
        std::uint32_t tempered[kWords + 2];
        temper_words(block.key, tempered);
        tempered[kWords] = tempered[kWords + 1] = 0;
        if (odd_) {
            buffer_[made_++] = uniform_of(last_word_, tempered[0]);
            uniforms_of(tempered + 1, kWords / 2, buffer_ + made_);
            made_ += kWords / 2 - 1;
        } else {
            uniforms_of(tempered, kWords / 2, buffer_ + made_);
            made_ += kWords / 2;
        }
        last_word_ = tempered[kWords - 1];
    }

    void write_back() {
        if (taken_ == 0) return;
        const std::uint64_t last = start_ + 2 * taken_ - 1;
        const LegacyState &block = blocks_[(last / kWords) % kBlocks];
        std::memcpy(state_.key, block.key, sizeof(block.key));
        state_.pos = static_cast<std::size_t>(last % kWords) + 1;
    }

    LegacyState &state_;
    const std::uint64_t start_;
    const bool odd_;
    std::uint64_t taken_ = 0;
    LegacyState blocks_[kBlocks];
    std::uint64_t made_block_ = 0;  // the last block of words regenerated
    std::uint32_t last_word_ = 0;   // its last output, tempered
    double buffer_[kBuffer];
    std::size_t read_ = 0, made_ = 0;
};

// The whole-number part of a non-negative double, as (int64) floor(v) gives it (v below 2^63).
inline std::int64_t whole(double v) { return static_cast<std::int64_t>(v); }

std::int64_t draw_hyp(Uniforms &uniforms, std::int64_t good, std::int64_t bad, std::int64_t sample) {
    const std::int64_t d1 = bad + good - sample;
    const double d2 = static_cast<double>(std::min(bad, good));
    double y = d2;
    std::int64_t k = sample;
    while (y > 0.0) {
        const double u = uniforms.next();
        y -= static_cast<double>(whole(u + y / static_cast<double>(d1 + k)));
        --k;
        if (k == 0) break;
    }
    auto z = static_cast<std::int64_t>(d2 - y);
    if (good > bad) z = sample - z;
    return z;
}

// `n` HYP draws of one parameter set. Where the smaller kind holds at least the sample, y falls by
// at most one per item and never reaches 0 first: every draw takes exactly `sample` uniforms. The
// draws of a block then take their uniforms in turn and are computed side by side, so that their
// chains of divisions overlap.
void draws_hyp(Uniforms &uniforms, std::int64_t good, std::int64_t bad, std::int64_t sample, std::size_t n,
               std::int64_t *out, std::size_t stride) {
    if (std::min(good, bad) < sample) {
        for (std::size_t s = 0; s < n; ++s) out[s * stride] = draw_hyp(uniforms, good, bad, sample);
        return;
    }
    constexpr std::size_t kBlock = 32;
    static_assert(kBlock * kLargestHypSample <= Uniforms::kMostAhead, "a block's uniforms must be at hand");
    const auto items = static_cast<std::size_t>(sample);
    const std::int64_t d1 = bad + good - sample;
    const double d2 = static_cast<double>(std::min(bad, good));
    double y[kBlock];
    for (std::size_t start = 0; start < n; start += kBlock) {
        const std::size_t block = std::min(kBlock, n - start);
        const double *u = uniforms.ahead(block * items);
        for (std::size_t d = 0; d < block; ++d) y[d] = d2;
        for (std::size_t j = 0; j < items; ++j) {
            const double remaining = static_cast<double>(d1 + sample - static_cast<std::int64_t>(j));
            for (std::size_t d = 0; d < block; ++d) {
                y[d] -= static_cast<double>(whole(u[d * items + j] + y[d] / remaining));
            }
        }
        uniforms.take(block * items);
        for (std::size_t d = 0; d < block; ++d) {
            auto z = static_cast<std::int64_t>(d2 - y[d]);
            if (good > bad) z = sample - z;
            out[(start + d) * stride] = z;
        }
    }
}

// The log-gamma values HRUA reads, each computed once: the sums of the candidates of one parameter set
// (a set's many draws, and the rejected candidates among them, meet the same few candidates again and
// again; a stamp per entry tells the current set's entries from earlier ones, so nothing is cleared),
// and the log-gamma of each whole number, for all the sets of one call.
class SumMemo {
public:
    // The sums of a set depend on its smaller and larger kind and its m alone: a set like the one
    // before (the tests of one run often repeat their sets) keeps its sums.
    void start(std::int64_t mingoodbad, std::int64_t maxgoodbad, std::int64_t m) {
        if (generation_ > 0 && mingoodbad == set_[0] && maxgoodbad == set_[1] && m == set_[2]) return;
        set_[0] = mingoodbad;
        set_[1] = maxgoodbad;
        set_[2] = m;
        ++generation_;
        const std::int64_t candidates = std::min(m, mingoodbad) + 1;
        if (candidates > kLargestMemo) {
            size_ = 0;
            return;
        }
        size_ = static_cast<std::size_t>(candidates);
        if (sums_.size() < size_) sums_.resize(size_, Sum{0.0, 0});
    }

    template <typename F>
    double get(std::int64_t z, F &&compute) {
        const auto at = static_cast<std::size_t>(z);
        if (at >= size_) return compute();
        Sum &sum = sums_[at];
        if (sum.stamp != generation_) {
            sum.stamp = generation_;
            sum.value = compute();
        }
        return sum.value;
    }

    // loggam(k) of a whole number k >= 1, each computed once for all the sets drawn beside one another:
    // the tests of one run share their populations, and so the arguments of their sums.
    double loggam_of(std::int64_t k) {
        if (k >= kLargestMemo) return loggam(static_cast<double>(k));
        const auto at = static_cast<std::size_t>(k);
        if (at >= loggams_.size()) {
            const std::size_t size = std::max<std::size_t>(at + 1, 2 * loggams_.size());
            loggams_.resize(size);
            known_.resize(size, 0);
        }
        if (!known_[at]) {
            known_[at] = 1;
            loggams_[at] = loggam(static_cast<double>(k));
        }
        return loggams_[at];
    }

private:
    // A sum beside its stamp: one read of memory finds both.
    struct Sum {
        double value;
        std::uint64_t stamp;
    };

    std::vector<Sum> sums_;
    std::uint64_t generation_ = 0;
    std::int64_t set_[3] = {0, 0, 0};
    std::size_t size_ = 0;
    std::vector<double> loggams_;
    std::vector<std::uint8_t> known_;
};

// HRUA for one parameter set: its constants are computed once for all the set's draws (NumPy computes
// them anew for each draw, to the same values, and they consume no output).
class Hrua {
public:
    Hrua(std::int64_t good, std::int64_t bad, std::int64_t sample, SumMemo &memo)
        : good_(good), bad_(bad), sample_(sample), memo_(memo) {
        mingoodbad_ = std::min(good, bad);
        const std::int64_t popsize = good + bad;
        maxgoodbad_ = std::max(good, bad);
        m_ = std::min(sample, popsize - sample);
        const double d4 = static_cast<double>(mingoodbad_) / static_cast<double>(popsize);
        const double d5 = 1.0 - d4;
        d6_ = static_cast<double>(m_) * d4 + 0.5;
        const double d7 = std::sqrt(static_cast<double>(popsize - m_) * static_cast<double>(sample) * d4 * d5 /
                                        static_cast<double>(popsize - 1) +
                                    0.5);
        d8_ = kD1 * d7 + kD2;
        const auto d9 = static_cast<std::int64_t>(std::floor(
            static_cast<double>(m_ + 1) * static_cast<double>(mingoodbad_ + 1) / static_cast<double>(popsize + 2)));
        d10_ = loggam_sum(d9);
        const double smaller = static_cast<double>(std::min(m_, mingoodbad_)) + 1.0;
        const double bound = std::floor(d6_ + 16.0 * d7);
        d11_ = smaller < bound ? smaller : bound;
        memo_.start(mingoodbad_, maxgoodbad_, m_);
    }

    std::int64_t draw(Uniforms &uniforms) {
        std::int64_t z;
        while (true) {
            const double x = uniforms.next();
            const double y = uniforms.next();
            const double w = candidate(x, y);
            if (!within(w)) continue;
            z = whole(w);
            if (accepts(x, d10_ - sum_of(z))) break;
        }
        return drawn(z);
    }

    // `n` draws into out[0], out[stride], ... Every candidate reads two uniforms whatever becomes of
    // it, so the candidates of a block are computed side by side from the uniforms ahead, and the
    // draws are the accepted ones in order; the uniforms taken end with the last draw's. The tests
    // are made for all candidates without branching on their outcomes, the logarithm only for those
    // the fast tests leave undecided.
    void draws(Uniforms &uniforms, std::size_t n, std::int64_t *out, std::size_t stride) {
        constexpr std::size_t kBlock = 128;
        static_assert(2 * kBlock <= Uniforms::kMostAhead, "a block's uniforms must be at hand");
        std::int64_t z[kBlock], accepted[kBlock];
        std::size_t at[kBlock], undecided[kBlock];
        double w[kBlock], t[kBlock];
        std::uint8_t verdict[kBlock];
        std::size_t done = 0;
        while (done < n) {
            const double *u = uniforms.ahead(2 * kBlock);
            for (std::size_t i = 0; i < kBlock; ++i) w[i] = candidate(u[2 * i], u[2 * i + 1]);
            // Candidates outside the range become -1, and read the sum of 0 (any in the range would do).
            for (std::size_t i = 0; i < kBlock; ++i) w[i] = within(w[i]) ? w[i] : -1.0;
            for (std::size_t i = 0; i < kBlock; ++i) z[i] = whole(w[i]);
            for (std::size_t i = 0; i < kBlock; ++i) t[i] = d10_ - sum_of(std::max<std::int64_t>(z[i], 0));
            std::size_t open = 0;
            for (std::size_t i = 0; i < kBlock; ++i) {
                const double x = u[2 * i];
                const bool fast = (x * (4.0 - x) - 3.0) <= t[i];
                const bool rejected = x * (x - t[i]) >= 1;
                verdict[i] = static_cast<std::uint8_t>(z[i] >= 0 && (fast || !rejected));
                undecided[open] = i;
                open += z[i] >= 0 && !fast && !rejected;
            }
            for (std::size_t o = 0; o < open; ++o) {
                const std::size_t i = undecided[o];
                verdict[i] = 2.0 * std::log(u[2 * i]) <= t[i];
            }
            std::size_t found = 0;
            for (std::size_t i = 0; i < kBlock; ++i) {
                accepted[found] = z[i];
                at[found] = i;
                found += verdict[i];
            }
            const std::size_t wanted = std::min(found, n - done);
            for (std::size_t f = 0; f < wanted; ++f) out[(done + f) * stride] = drawn(accepted[f]);
            done += wanted;
            uniforms.take(2 * (done == n ? at[wanted - 1] + 1 : kBlock));
        }
    }

private:
    double candidate(double x, double y) const { return d6_ + d8_ * (y - 0.5) / x; }

    // Both comparisons made, so that a loop of them has no branch.
    bool within(double w) const { return !((w < 0.0) | (w >= d11_)); }

    // The fast acceptance, the fast rejection, and the test they leave undecided.
    static bool accepts(double x, double t) {
        if ((x * (4.0 - x) - 3.0) <= t) return true;
        if (x * (x - t) >= 1) return false;
        return 2.0 * std::log(x) <= t;
    }

    std::int64_t drawn(std::int64_t z) const {
        if (good_ > bad_) z = m_ - z;
        if (m_ < sample_) z = good_ - z;
        return z;
    }

    double sum_of(std::int64_t z) const {
        return memo_.get(z, [&] { return loggam_sum(z); });
    }

    double loggam_sum(std::int64_t z) const {
        return memo_.loggam_of(z + 1) + memo_.loggam_of(mingoodbad_ - z + 1) + memo_.loggam_of(m_ - z + 1) +
               memo_.loggam_of(maxgoodbad_ - m_ + z + 1);
    }

    std::int64_t good_, bad_, sample_;
    SumMemo &memo_;
    std::int64_t mingoodbad_, maxgoodbad_, m_;
    double d6_, d8_, d10_, d11_;
};

// `n` draws of one parameter set into out[0], out[stride], ...
void draws_of_set(Uniforms &uniforms, std::int64_t good, std::int64_t bad, std::int64_t sample, std::size_t n,
                  std::int64_t *out, std::size_t stride, SumMemo &memo) {
    if (sample > kLargestHypSample) {
        Hrua(good, bad, sample, memo).draws(uniforms, n, out, stride);
    } else if (sample > 0) {
        draws_hyp(uniforms, good, bad, sample, n, out, stride);
    } else {
        for (std::size_t s = 0; s < n; ++s) out[s * stride] = 0;
    }
}

std::int64_t draw_one(Uniforms &uniforms, std::int64_t good, std::int64_t bad, std::int64_t sample, SumMemo &memo) {
    if (sample > kLargestHypSample) return Hrua(good, bad, sample, memo).draw(uniforms);
    if (sample > 0) return draw_hyp(uniforms, good, bad, sample);
    return 0;
}

void require_valid(std::int64_t good, std::int64_t bad, std::int64_t sample) {
    if (good < 0) throw std::invalid_argument("ngood < 0");
    if (bad < 0) throw std::invalid_argument("nbad < 0");
    if (sample < 0) throw std::invalid_argument("nsample < 0");
    if (good > INT64_MAX - bad || good + bad < sample) throw std::invalid_argument("ngood + nbad < nsample");
}

// subset_counts with the memo of its caller.
void subset_counts_with(Uniforms &uniforms, const std::int64_t *counts, std::size_t k, std::int64_t child_size,
                        std::size_t num_samples, std::int64_t *out, SumMemo &memo, std::vector<std::int64_t> &left) {
    std::int64_t later = 0;
    for (std::size_t v = 0; v < k; ++v) {
        if (counts[v] < 0) throw std::invalid_argument("counts must not be negative");
        later += counts[v];
    }
    std::fill(out, out + num_samples * k, 0);
    std::size_t present = 0;
    for (std::size_t v = 0; v < k; ++v) present += counts[v] > 0;
    // A single value present takes the whole sample without a draw, whatever its size.
    if (present >= 2 && child_size > later) throw std::invalid_argument("ngood + nbad < nsample");
    left.assign(num_samples, child_size);
    std::size_t position = 0;
    for (std::size_t v = 0; v < k; ++v) {
        const std::int64_t good = counts[v];
        if (good == 0) continue;
        later -= good;
        if (position == present - 1) {
            for (std::size_t s = 0; s < num_samples; ++s) out[s * k + v] = left[s];
            break;
        }
        if (position == 0) {
            // Every subset still draws its whole sample: one parameter set for all of them.
            draws_of_set(uniforms, good, later, std::max<std::int64_t>(child_size, 1), num_samples, out + v, k, memo);
            if (child_size == 0) {
                for (std::size_t s = 0; s < num_samples; ++s) out[s * k + v] = 0;
            }
        } else {
            for (std::size_t s = 0; s < num_samples; ++s) {
                const std::int64_t taken = draw_one(uniforms, good, later, std::max<std::int64_t>(left[s], 1), memo);
                out[s * k + v] = left[s] > 0 ? taken : 0;
            }
        }
        for (std::size_t s = 0; s < num_samples; ++s) left[s] -= out[s * k + v];
        ++position;
    }
}

}  // namespace

double next_double(LegacyState &state) {
    Uniforms uniforms(state);
    return uniforms.next();
}

double loggam(double x) {
    static const double a[10] = {8.333333333333333e-02,  -2.777777777777778e-03, 7.936507936507937e-04,
                                 -5.952380952380952e-04, 8.417508417508418e-04,  -1.917526917526918e-03,
                                 6.410256410256410e-03,  -2.955065359477124e-02, 1.796443723688307e-01,
                                 -1.39243221690590e+00};
    if ((x == 1.0) || (x == 2.0)) return 0.0;
    std::int64_t n = 0;
    if (x < 7.0) n = static_cast<std::int64_t>(7 - x);
    double x0 = x + static_cast<double>(n);
    const double x2 = (1.0 / x0) * (1.0 / x0);
    const double lg2pi = 1.8378770664093453e+00;
    double gl0 = a[9];
    for (int k = 8; k >= 0; --k) {
        gl0 *= x2;
        gl0 += a[k];
    }
    double gl = gl0 / x0 + 0.5 * lg2pi + (x0 - 0.5) * std::log(x0) - x0;
    if (x < 7.0) {
        for (std::int64_t k = 1; k <= n; ++k) {
            gl -= std::log(x0 - 1.0);
            x0 -= 1.0;
        }
    }
    return gl;
}

std::int64_t draw(LegacyState &state, std::int64_t good, std::int64_t bad, std::int64_t sample) {
    require_valid(good, bad, sample);
    SumMemo memo;
    Uniforms uniforms(state);
    return draw_one(uniforms, good, bad, sample, memo);
}

void draws(LegacyState &state, const std::int64_t *good, const std::int64_t *bad, const std::int64_t *sample,
           std::size_t n, std::int64_t *out) {
    for (std::size_t i = 0; i < n; ++i) require_valid(good[i], bad[i], sample[i]);
    SumMemo memo;
    Uniforms uniforms(state);
    // A run of equal parameters (a size given beside scalars, say) is drawn as one set.
    std::size_t end;
    for (std::size_t i = 0; i < n; i = end) {
        end = i + 1;
        while (end < n && good[end] == good[i] && bad[end] == bad[i] && sample[end] == sample[i]) ++end;
        draws_of_set(uniforms, good[i], bad[i], sample[i], end - i, out + i, 1, memo);
    }
}

void draws_of_one_set(LegacyState &state, std::int64_t good, std::int64_t bad, std::int64_t sample, std::size_t n,
                      std::int64_t *out) {
    require_valid(good, bad, sample);
    SumMemo memo;
    Uniforms uniforms(state);
    draws_of_set(uniforms, good, bad, sample, n, out, 1, memo);
}

void subset_counts(LegacyState &state, const std::int64_t *counts, std::size_t k, std::int64_t child_size,
                   std::size_t num_samples, std::int64_t *out) {
    SumMemo memo;
    std::vector<std::int64_t> left;
    Uniforms uniforms(state);
    subset_counts_with(uniforms, counts, k, child_size, num_samples, out, memo, left);
}

void hellinger_tests(LegacyState &state, const HellingerTests &tests, std::size_t num_samples, double tie_tolerance,
                     double *distances, double *pvalues) {
    SumMemo memo;
    Uniforms uniforms(state);
    std::vector<std::int64_t> left, rows;
    std::vector<double> roots, terms, by_first;
    std::vector<std::uint8_t> known;
    for (std::size_t t = 0; t < tests.n; ++t) {
        const auto from = static_cast<std::size_t>(tests.sample_offsets[t]);
        const auto k = static_cast<std::size_t>(tests.sample_offsets[t + 1]) - from;
        const double distance = hellinger::hellinger_counts(tests.first + from, tests.second + from, k);
        const auto parent_from = static_cast<std::size_t>(tests.parent_offsets[t]);
        const auto kp = static_cast<std::size_t>(tests.parent_offsets[t + 1]) - parent_from;
        const std::int64_t *parent = tests.parent + parent_from;
        const std::int64_t child = tests.child_sizes[t];
        if (child < 0) throw std::invalid_argument("a subset size must not be negative");
        rows.resize(num_samples * kp);
        subset_counts_with(uniforms, parent, kp, child, num_samples, rows.data(), memo, left);
        std::int64_t m = 0;
        for (std::size_t v = 0; v < kp; ++v) m += parent[v];
        if ((m == 0) != (child == 0)) throw std::domain_error("division by zero");
        roots.resize(kp);
        terms.resize(kp);
        for (std::size_t v = 0; v < kp; ++v) {
            roots[v] = std::sqrt(static_cast<double>(parent[v]) / static_cast<double>(m));
        }
        const double at_least = distance - tie_tolerance * std::fabs(distance);
        // With two values or fewer a subset's distance depends on its first count alone: each
        // distance met is computed once.
        const bool by_first_count = kp <= 2 && m > 0;
        if (by_first_count) {
            by_first.resize(static_cast<std::size_t>(child) + 1);
            known.assign(static_cast<std::size_t>(child) + 1, 0);
        }
        std::size_t count = 0;
        for (std::size_t s = 0; s < num_samples; ++s) {
            const std::int64_t *row = rows.data() + s * kp;
            double null;
            if (m == 0) {
                null = 0.0;
            } else if (by_first_count) {
                const auto first = static_cast<std::size_t>(kp == 0 ? 0 : row[0]);
                if (!known[first]) {
                    known[first] = 1;
                    by_first[first] = hellinger::hellinger_to_roots(roots.data(), row, child, kp, terms.data());
                }
                null = by_first[first];
            } else {
                null = hellinger::hellinger_to_roots(roots.data(), row, child, kp, terms.data());
            }
            count += null >= at_least;
        }
        distances[t] = distance;
        pvalues[t] = static_cast<double>(count) / static_cast<double>(num_samples);
    }
}

}  // namespace legacy_hypergeometric
}  // namespace vorq
