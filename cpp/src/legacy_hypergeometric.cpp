#include "vorq/legacy_hypergeometric.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <stdexcept>

#include "vorq/hellinger.hpp"

namespace vorq {
namespace legacy_hypergeometric {

namespace {

// HRUA's constants: D1 = 2 sqrt(2 / e), D2 = 3 - 2 sqrt(3 / e), as NumPy writes them.
constexpr double kD1 = 1.7155277699214135;
constexpr double kD2 = 0.8989161620588988;
constexpr double kTwoToMinus53 = 1.0 / 9007199254740992.0;
// Samples up to this size are drawn by HYP.
constexpr std::int64_t kLargestHypSample = 10;
// HRUA's log-gamma sums are remembered per candidate up to this many candidates; beyond, computed.
constexpr std::int64_t kLargestMemo = std::int64_t{1} << 20;

// The outputs of a legacy state, a block of words tempered at a time: the draws read millions of
// outputs, and one read of a buffer costs less than a call per output. Only the position moves while
// a block lasts, so the state is always the one NumPy would hold after the outputs read.
class Stream {
public:
    explicit Stream(LegacyState &state) : state_(state) { temper_from(state_.pos); }

    std::uint32_t next32() {
        if (state_.pos >= permutation::kStateWords) {
            // The state's own output regenerates the words; the rest of the block is tempered here.
            tempered_[0] = state_.next32();
            temper_from(1);
            return tempered_[0];
        }
        return tempered_[state_.pos++];
    }

    double next_double() {
        const auto a = static_cast<std::int32_t>(next32() >> 5);
        const auto b = static_cast<std::int32_t>(next32() >> 6);
        // NumPy divides by 2^53; the 53-bit integer scaled by the exact 2^-53 is the same double.
        return (a * 67108864.0 + b) * kTwoToMinus53;
    }

private:
    void temper_from(std::size_t from) {
        for (std::size_t i = from; i < permutation::kStateWords; ++i)
            tempered_[i] = permutation::tempered(state_.key[i]);
    }

    LegacyState &state_;
    std::uint32_t tempered_[permutation::kStateWords];
};

// The whole-number part of a non-negative double, as (int64) floor(v) gives it (v below 2^63).
inline std::int64_t whole(double v) { return static_cast<std::int64_t>(v); }

std::int64_t draw_hyp(Stream &stream, std::int64_t good, std::int64_t bad, std::int64_t sample) {
    const std::int64_t d1 = bad + good - sample;
    const double d2 = static_cast<double>(std::min(bad, good));
    double y = d2;
    std::int64_t k = sample;
    while (y > 0.0) {
        const double u = stream.next_double();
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
void draws_hyp(Stream &stream, std::int64_t good, std::int64_t bad, std::int64_t sample, std::size_t n,
               std::int64_t *out, std::size_t stride) {
    if (std::min(good, bad) < sample) {
        for (std::size_t s = 0; s < n; ++s) out[s * stride] = draw_hyp(stream, good, bad, sample);
        return;
    }
    constexpr std::size_t kBlock = 32;
    const auto items = static_cast<std::size_t>(sample);
    const std::int64_t d1 = bad + good - sample;
    const double d2 = static_cast<double>(std::min(bad, good));
    double uniforms[kBlock * kLargestHypSample];
    double y[kBlock];
    for (std::size_t start = 0; start < n; start += kBlock) {
        const std::size_t block = std::min(kBlock, n - start);
        for (std::size_t u = 0; u < block * items; ++u) uniforms[u] = stream.next_double();
        for (std::size_t d = 0; d < block; ++d) y[d] = d2;
        for (std::size_t j = 0; j < items; ++j) {
            const double remaining = static_cast<double>(d1 + sample - static_cast<std::int64_t>(j));
            for (std::size_t d = 0; d < block; ++d) {
                y[d] -= static_cast<double>(whole(uniforms[d * items + j] + y[d] / remaining));
            }
        }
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
    void start(std::int64_t candidates) {
        ++generation_;
        if (candidates > kLargestMemo) {
            size_ = 0;
            return;
        }
        size_ = static_cast<std::size_t>(candidates);
        if (values_.size() < size_) {
            values_.resize(size_);
            stamps_.resize(size_, 0);
        }
    }

    template <typename F>
    double get(std::int64_t z, F &&compute) {
        const auto at = static_cast<std::size_t>(z);
        if (at >= size_) return compute();
        if (stamps_[at] != generation_) {
            stamps_[at] = generation_;
            values_[at] = compute();
        }
        return values_[at];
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
    std::vector<double> values_;
    std::vector<std::uint64_t> stamps_;
    std::uint64_t generation_ = 0;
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
        memo_.start(std::min(m_, mingoodbad_) + 1);
    }

    std::int64_t draw(Stream &stream) {
        std::int64_t z;
        while (true) {
            const double x = stream.next_double();
            const double y = stream.next_double();
            const double w = d6_ + d8_ * (y - 0.5) / x;
            if ((w < 0.0) || (w >= d11_)) continue;
            z = whole(w);
            const double t = d10_ - memo_.get(z, [&] { return loggam_sum(z); });
            if ((x * (4.0 - x) - 3.0) <= t) break;
            if (x * (x - t) >= 1) continue;
            if (2.0 * std::log(x) <= t) break;
        }
        if (good_ > bad_) z = m_ - z;
        if (m_ < sample_) z = good_ - z;
        return z;
    }

private:
    double loggam_sum(std::int64_t z) const {
        return memo_.loggam_of(z + 1) + memo_.loggam_of(mingoodbad_ - z + 1) + memo_.loggam_of(m_ - z + 1) +
               memo_.loggam_of(maxgoodbad_ - m_ + z + 1);
    }

    std::int64_t good_, bad_, sample_;
    SumMemo &memo_;
    std::int64_t mingoodbad_, maxgoodbad_, m_;
    double d6_, d8_, d10_, d11_;
};

std::int64_t draw_one(Stream &stream, std::int64_t good, std::int64_t bad, std::int64_t sample, SumMemo &memo) {
    if (sample > kLargestHypSample) return Hrua(good, bad, sample, memo).draw(stream);
    if (sample > 0) return draw_hyp(stream, good, bad, sample);
    return 0;
}

void require_valid(std::int64_t good, std::int64_t bad, std::int64_t sample) {
    if (good < 0) throw std::invalid_argument("ngood < 0");
    if (bad < 0) throw std::invalid_argument("nbad < 0");
    if (sample < 0) throw std::invalid_argument("nsample < 0");
    if (good > INT64_MAX - bad || good + bad < sample) throw std::invalid_argument("ngood + nbad < nsample");
}

// subset_counts with the memo of its caller.
void subset_counts_with(Stream &stream, const std::int64_t *counts, std::size_t k, std::int64_t child_size,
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
            const std::int64_t sample = std::max<std::int64_t>(child_size, 1);
            if (sample > kLargestHypSample) {
                Hrua sampler(good, later, sample, memo);
                for (std::size_t s = 0; s < num_samples; ++s) out[s * k + v] = sampler.draw(stream);
            } else {
                draws_hyp(stream, good, later, sample, num_samples, out + v, k);
            }
            if (child_size == 0) {
                for (std::size_t s = 0; s < num_samples; ++s) out[s * k + v] = 0;
            }
        } else {
            for (std::size_t s = 0; s < num_samples; ++s) {
                const std::int64_t taken = draw_one(stream, good, later, std::max<std::int64_t>(left[s], 1), memo);
                out[s * k + v] = left[s] > 0 ? taken : 0;
            }
        }
        for (std::size_t s = 0; s < num_samples; ++s) left[s] -= out[s * k + v];
        ++position;
    }
}

}  // namespace

double next_double(LegacyState &state) {
    Stream stream(state);
    return stream.next_double();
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
    Stream stream(state);
    return draw_one(stream, good, bad, sample, memo);
}

void draws(LegacyState &state, const std::int64_t *good, const std::int64_t *bad, const std::int64_t *sample,
           std::size_t n, std::int64_t *out) {
    for (std::size_t i = 0; i < n; ++i) require_valid(good[i], bad[i], sample[i]);
    SumMemo memo;
    Stream stream(state);
    // A run of equal parameters (a size given beside scalars, say) shares one HRUA set.
    std::optional<Hrua> sampler;
    for (std::size_t i = 0; i < n; ++i) {
        if (sample[i] <= kLargestHypSample) {
            out[i] = draw_one(stream, good[i], bad[i], sample[i], memo);
            continue;
        }
        if (!sampler || i == 0 || good[i] != good[i - 1] || bad[i] != bad[i - 1] || sample[i] != sample[i - 1]) {
            sampler.emplace(good[i], bad[i], sample[i], memo);
        }
        out[i] = sampler->draw(stream);
    }
}

void subset_counts(LegacyState &state, const std::int64_t *counts, std::size_t k, std::int64_t child_size,
                   std::size_t num_samples, std::int64_t *out) {
    SumMemo memo;
    std::vector<std::int64_t> left;
    Stream stream(state);
    subset_counts_with(stream, counts, k, child_size, num_samples, out, memo, left);
}

void hellinger_tests(LegacyState &state, const HellingerTests &tests, std::size_t num_samples, double tie_tolerance,
                     double *distances, double *pvalues) {
    SumMemo memo;
    Stream stream(state);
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
        subset_counts_with(stream, parent, kp, child, num_samples, rows.data(), memo, left);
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
