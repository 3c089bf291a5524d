#include "vorq/hashing.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "vorq/parallel.hpp"
#include "vorq/portability.hpp"

namespace vorq {
namespace hashing {

namespace {

// Per-round shift amounts and sine-derived constants of RFC 1321.
constexpr std::uint32_t kShift[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                                      5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                                      4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                                      6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

constexpr std::uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

// A word of the digest state: one 32-bit word, or four of them, one per row digested side by
// side (SSE2 on x86-64, NEON on ARM, plain words elsewhere).
using Lanes = simd::Vector<std::uint32_t, 4>;
constexpr int kLanes = 4;

template <typename Word>
inline Word rotate_left(Word x, std::uint32_t c) {
    return (x << c) | (x >> (32 - c));
}

// The four round functions of RFC 1321.
struct RoundF {
    template <typename Word>
    static Word mix(Word b, Word c, Word d) {
        return (b & c) | (~b & d);
    }
};
struct RoundG {
    template <typename Word>
    static Word mix(Word b, Word c, Word d) {
        return (d & b) | (~d & c);
    }
};
struct RoundH {
    template <typename Word>
    static Word mix(Word b, Word c, Word d) {
        return b ^ c ^ d;
    }
};
struct RoundI {
    template <typename Word>
    static Word mix(Word b, Word c, Word d) {
        return c ^ (b | ~d);
    }
};

// Four steps of a round, from step `Step` on: the message words and shifts are template arguments,
// so every step is written out with fixed operands and no index arithmetic at run time. The row
// checksums spend most of their time here.
template <typename Round, int Step, int Start, int Stride, typename Word>
inline void md5_four_steps(Word &a, Word &b, Word &c, Word &d, const Word m[16]) {
    constexpr int round_step = Step % 16;
    a = b + rotate_left(a + Round::mix(b, c, d) + kSine[Step] + m[(Start + Stride * round_step) % 16], kShift[Step]);
    d = a + rotate_left(d + Round::mix(a, b, c) + kSine[Step + 1] + m[(Start + Stride * (round_step + 1)) % 16],
                        kShift[Step + 1]);
    c = d + rotate_left(c + Round::mix(d, a, b) + kSine[Step + 2] + m[(Start + Stride * (round_step + 2)) % 16],
                        kShift[Step + 2]);
    b = c + rotate_left(b + Round::mix(c, d, a) + kSine[Step + 3] + m[(Start + Stride * (round_step + 3)) % 16],
                        kShift[Step + 3]);
}

// One round of sixteen steps from step `First` on; step i of the round reads message word
// (Start + Stride * i) modulo 16.
template <typename Round, int First, int Start, int Stride, typename Word>
inline void md5_round(Word &a, Word &b, Word &c, Word &d, const Word m[16]) {
    md5_four_steps<Round, First, Start, Stride>(a, b, c, d, m);
    md5_four_steps<Round, First + 4, Start, Stride>(a, b, c, d, m);
    md5_four_steps<Round, First + 8, Start, Stride>(a, b, c, d, m);
    md5_four_steps<Round, First + 12, Start, Stride>(a, b, c, d, m);
}

// The 64 steps over one block of sixteen message words, added to the state.
template <typename Word>
inline void md5_rounds(Word state[4], const Word m[16]) {
    Word a = state[0], b = state[1], c = state[2], d = state[3];
    // Message word of step i: i, then 5i + 1, 3i + 5 and 7i, modulo 16, round by round.
    md5_round<RoundF, 0, 0, 1>(a, b, c, d, m);
    md5_round<RoundG, 16, 1, 5>(a, b, c, d, m);
    md5_round<RoundH, 32, 5, 3>(a, b, c, d, m);
    md5_round<RoundI, 48, 0, 7>(a, b, c, d, m);
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

inline std::uint32_t little_endian_word(const std::uint8_t *bytes) {
    return static_cast<std::uint32_t>(bytes[0]) | (static_cast<std::uint32_t>(bytes[1]) << 8) |
           (static_cast<std::uint32_t>(bytes[2]) << 16) | (static_cast<std::uint32_t>(bytes[3]) << 24);
}

void md5_block(std::uint32_t state[4], const std::uint8_t block[64]) {
    std::uint32_t m[16];
    for (int i = 0; i < 16; ++i) m[i] = little_endian_word(block + 4 * i);
    md5_rounds(state, m);
}

// A row's text followed by the padding of RFC 1321 (a one bit, zeros, the bit length), as whole
// blocks. The buffer is sized once for the longest row of a range and written in place row by row.
struct PaddedText {
    std::vector<std::uint8_t> bytes;
    std::size_t n_blocks = 0;
};

// The buffer size that holds a text of up to `longest` bytes with its padding.
std::size_t padded_size(std::size_t longest) { return ((longest + 8) / 64 + 1) * 64; }

// Pads the `length` bytes of text at the start of `padded.bytes`: only the last block or two are
// written, as the text already fills the rest.
void pad_in_place(std::size_t length, PaddedText &padded) {
    padded.n_blocks = (length + 8) / 64 + 1;
    std::uint8_t *bytes = padded.bytes.data();
    const std::size_t length_at = padded.n_blocks * 64 - 8;
    bytes[length] = 0x80;
    std::memset(bytes + length + 1, 0, length_at - length - 1);
    const std::uint64_t bits = static_cast<std::uint64_t>(length) * 8u;
    // Written out, so that the compiler merges the eight byte stores into one.
    std::uint8_t *at = bytes + length_at;
    at[0] = static_cast<std::uint8_t>(bits);
    at[1] = static_cast<std::uint8_t>(bits >> 8);
    at[2] = static_cast<std::uint8_t>(bits >> 16);
    at[3] = static_cast<std::uint8_t>(bits >> 24);
    at[4] = static_cast<std::uint8_t>(bits >> 32);
    at[5] = static_cast<std::uint8_t>(bits >> 40);
    at[6] = static_cast<std::uint8_t>(bits >> 48);
    at[7] = static_cast<std::uint8_t>(bits >> 56);
}

// A word's four bytes in the other order (the compiler's one byte-swap instruction).
inline std::uint32_t byte_swapped(std::uint32_t x) {
    return ((x & 0xffu) << 24) | ((x & 0xff00u) << 8) | ((x >> 8) & 0xff00u) | (x >> 24);
}

// The MD5 numbers of the first `count` (at most four) padded texts, digested side by side: a
// lane whose text has no block left keeps its state while the others go on.
void md5_lanes(const PaddedText texts[kLanes], int count, UInt128 values[kLanes]) {
    Lanes state[4] = {{0x67452301, 0x67452301, 0x67452301, 0x67452301},
                      {0xefcdab89, 0xefcdab89, 0xefcdab89, 0xefcdab89},
                      {0x98badcfe, 0x98badcfe, 0x98badcfe, 0x98badcfe},
                      {0x10325476, 0x10325476, 0x10325476, 0x10325476}};
    std::size_t n_blocks = 0;
    for (int lane = 0; lane < count; ++lane) n_blocks = std::max(n_blocks, texts[lane].n_blocks);
    for (std::size_t k = 0; k < n_blocks; ++k) {
        // A lane without a block left digests zeros, which its mask then drops: every word is written.
        static const std::uint8_t no_block[64] = {};
        std::uint32_t words[16][kLanes];
        Lanes active = {0, 0, 0, 0};
        for (int lane = 0; lane < kLanes; ++lane) {
            const bool has_block = lane < count && k < texts[lane].n_blocks;
            if (has_block) active[lane] = 0xffffffffu;
            const std::uint8_t *block = has_block ? texts[lane].bytes.data() + 64 * k : no_block;
            for (int i = 0; i < 16; ++i) words[i][lane] = little_endian_word(block + 4 * i);
        }
        Lanes m[16];
        for (int i = 0; i < 16; ++i) std::memcpy(&m[i], words[i], sizeof(Lanes));
        Lanes next[4] = {state[0], state[1], state[2], state[3]};
        md5_rounds(next, m);
        for (int w = 0; w < 4; ++w) state[w] = (next[w] & active) | (state[w] & ~active);
    }
    for (int lane = 0; lane < count; ++lane) {
        // The digest is the state words' bytes, each word least significant byte first; read as one
        // big-endian number, each word's bytes turn around.
        values[lane].hi = (std::uint64_t{byte_swapped(state[0][lane])} << 32) | byte_swapped(state[1][lane]);
        values[lane].lo = (std::uint64_t{byte_swapped(state[2][lane])} << 32) | byte_swapped(state[3][lane]);
    }
}

// The longest text of a number: "-1.2345678901234567e-308" (an integer takes at most 20 characters).
constexpr std::size_t kLongestNumber = 24;

char *write_bytes(const char *text, std::size_t length, char *out) {
    std::memcpy(out, text, length);
    return out + length;
}

// Whole numbers below 2^53 are exact, and no shorter digit string is within half a unit in the
// last place of them: their shortest round-trip text is their integer digits, which the
// interpreter writes with ".0" (below 10^16 it never switches to an exponent). Integer columns
// of floating-point rows and integer-valued floats take this path, which skips the digit search.
constexpr double kExactIntegerBound = 9007199254740992.0;  // 2^53

char *write_whole_number(double magnitude, char *text) {
    const auto result = std::to_chars(text, text + 20, static_cast<std::int64_t>(magnitude));
    char *end = result.ptr;
    *end++ = '.';
    *end++ = '0';
    return end;
}

// The interpreter's text of a finite, non-zero magnitude from its shortest round-trip digits,
// written at `text` (a magnitude takes a character fewer than kLongestNumber). The digits are laid
// out where they are written, as every value of a float column passes here.
char *write_shortest(double magnitude, char *text) {
    // Scientific form first, "d.ddde-07" say: the exponent takes two digits, or three from 100
    // on, which is also how the interpreter writes it.
    const auto result = std::to_chars(text, text + kLongestNumber - 1, magnitude, std::chars_format::scientific);
    char *const e_pos = result.ptr[-4] == 'e' ? result.ptr - 4 : result.ptr - 5;
    int exponent = (e_pos[2] - '0') * 10 + (e_pos[3] - '0');
    if (e_pos + 5 == result.ptr) exponent = exponent * 10 + (e_pos[4] - '0');
    if (e_pos[1] == '-') exponent = -exponent;
    // The decimal point sits after `point` digits: value = 0.d1d2... * 10^point.
    const int point = exponent + 1;
    if (point <= -4 || point > 16) return result.ptr;
    // The n digits side by side from text + 1 on: the first one moves next to its fraction.
    const int n = e_pos > text + 1 ? static_cast<int>(e_pos - text) - 1 : 1;
    text[1] = text[0];
    char *const digits = text + 1;
    if (point <= 0) {
        // "0.000ddd": the digits move right to make room for the leading zeros.
        const int shift = 1 - point;
        std::memmove(text + 1 + shift, digits, static_cast<std::size_t>(n));
        text[0] = '0';
        text[1] = '.';
        for (int i = 0; i < -point; ++i) text[2 + i] = '0';
        return text + 2 - point + n;
    }
    for (int i = 0; i < point && i < n; ++i) text[i] = digits[i];
    if (point < n) {
        text[point] = '.';
        return text + n + 1;
    }
    char *end = text + n;
    for (int i = n; i < point; ++i) *end++ = '0';
    *end++ = '.';
    *end++ = '0';
    return end;
}

// The interpreter's text of any double, written at `text` (room for kLongestNumber characters).
char *write_float_repr(double value, char *text) {
    if (std::isnan(value)) return write_bytes("nan", 3, text);
    if (std::isinf(value)) return value < 0 ? write_bytes("-inf", 4, text) : write_bytes("inf", 3, text);
    const double magnitude = std::fabs(value);
    if (std::signbit(value)) *text++ = '-';
    if (magnitude == 0.0) return write_bytes("0.0", 3, text);
    if (magnitude < kExactIntegerBound && magnitude == std::floor(magnitude))
        return write_whole_number(magnitude, text);
    return write_shortest(magnitude, text);
}

// An upper bound on the text length of any row, separators included.
std::size_t longest_row(const std::vector<Column> &columns) {
    std::size_t longest = columns.empty() ? 0 : columns.size() - 1;
    for (const Column &column : columns) {
        if (column.kind != ColumnKind::Text) {
            longest += kLongestNumber;
            continue;
        }
        std::int64_t widest = 0;
        for (std::size_t t = 0; t < column.n_texts; ++t)
            widest = std::max(widest, column.offsets[t + 1] - column.offsets[t]);
        longest += static_cast<std::size_t>(widest);
    }
    return longest;
}

// The row's text, its column texts joined by "|", written at `out` (room for its longest_row).
char *write_row(const std::vector<Column> &columns, std::size_t row, char *out) {
    for (std::size_t c = 0; c < columns.size(); ++c) {
        if (c) *out++ = '|';
        const Column &column = columns[c];
        switch (column.kind) {
            case ColumnKind::Int64:
                out = std::to_chars(out, out + kLongestNumber, column.ints[row]).ptr;
                break;
            case ColumnKind::Float64:
                out = write_float_repr(column.floats[row], out);
                break;
            case ColumnKind::Int64AsFloat:
                out = write_float_repr(static_cast<double>(column.ints[row]), out);
                break;
            case ColumnKind::Bool:
                out = column.bools[row] ? write_bytes("True", 4, out) : write_bytes("False", 5, out);
                break;
            case ColumnKind::Text: {
                const std::size_t text = column.codes ? static_cast<std::size_t>(column.codes[row]) : row;
                const std::int64_t begin = column.offsets[text];
                const std::int64_t end = column.offsets[text + 1];
                out = write_bytes(column.text + begin, static_cast<std::size_t>(end - begin), out);
                break;
            }
        }
    }
    return out;
}

// The sum of the rows [begin, end), none of whose texts is longer than `longest` bytes.
UInt128 hash_range(const std::vector<Column> &columns, std::size_t begin, std::size_t end, std::size_t longest) {
    UInt128 sum;
    PaddedText padded[kLanes];
    const std::size_t size = padded_size(longest);
    for (PaddedText &lane : padded) lane.bytes.assign(size, 0);
    UInt128 values[kLanes];
    for (std::size_t row = begin; row < end; row += kLanes) {
        const int count = static_cast<int>(std::min<std::size_t>(kLanes, end - row));
        for (int lane = 0; lane < count; ++lane) {
            char *text = reinterpret_cast<char *>(padded[lane].bytes.data());
            const char *text_end = write_row(columns, row + static_cast<std::size_t>(lane), text);
            pad_in_place(static_cast<std::size_t>(text_end - text), padded[lane]);
        }
        md5_lanes(padded, count, values);
        for (int lane = 0; lane < count; ++lane) sum = add_wrapping(sum, values[lane]);
    }
    return sum;
}

}  // namespace

void md5(const std::uint8_t *data, std::size_t length, std::uint8_t out[16]) {
    std::uint32_t state[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
    std::size_t offset = 0;
    for (; offset + 64 <= length; offset += 64) md5_block(state, data + offset);

    // Padding: a one bit, zeros up to 56 bytes modulo 64, then the bit length (little-endian).
    std::uint8_t tail[128] = {0};
    const std::size_t rest = length - offset;
    if (rest) std::memcpy(tail, data + offset, rest);
    tail[rest] = 0x80;
    const std::size_t tail_length = rest < 56 ? 64 : 128;
    const std::uint64_t bits = static_cast<std::uint64_t>(length) * 8u;
    for (int i = 0; i < 8; ++i) tail[tail_length - 8 + i] = static_cast<std::uint8_t>(bits >> (8 * i));
    md5_block(state, tail);
    if (tail_length == 128) md5_block(state, tail + 64);

    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) out[4 * i + j] = static_cast<std::uint8_t>(state[i] >> (8 * j));
    }
}

UInt128 digest_value(const std::uint8_t digest[16]) {
    UInt128 value;
    for (int i = 0; i < 8; ++i) value.hi = (value.hi << 8) | digest[i];
    for (int i = 8; i < 16; ++i) value.lo = (value.lo << 8) | digest[i];
    return value;
}

UInt128 add_wrapping(UInt128 a, UInt128 b) {
    UInt128 sum;
    sum.lo = a.lo + b.lo;
    sum.hi = a.hi + b.hi + (sum.lo < a.lo ? 1u : 0u);
    return sum;
}

void append_float_repr(double value, std::string &out) {
    char text[kLongestNumber];
    out.append(text, write_float_repr(value, text));
}

std::string row_text(const std::vector<Column> &columns, std::size_t row) {
    std::vector<char> text(longest_row(columns) + 1);
    return std::string(text.data(), write_row(columns, row, text.data()));
}

std::string rows_text(const std::vector<Column> &columns, std::size_t n_rows, std::vector<std::int64_t> &offsets) {
    std::vector<char> row(longest_row(columns) + 1);
    std::string text;
    offsets.assign(1, 0);
    offsets.reserve(n_rows + 1);
    for (std::size_t i = 0; i < n_rows; ++i) {
        text.append(row.data(), write_row(columns, i, row.data()));
        offsets.push_back(static_cast<std::int64_t>(text.size()));
    }
    return text;
}

UInt128 hash_rows_sum(const std::vector<Column> &columns, std::size_t n_rows, unsigned threads) {
    return hash_parts_sums(columns, {n_rows}, threads)[0];
}

std::vector<UInt128> hash_parts_sums(const std::vector<Column> &columns, const std::vector<std::size_t> &part_rows,
                                     unsigned threads) {
    std::size_t n_rows = 0;
    for (const std::size_t rows : part_rows) n_rows += rows;
    if (threads < 1) threads = 1;
    if (n_rows < 2 * static_cast<std::size_t>(threads)) threads = 1;
    // Pieces of about n_rows / threads rows that never straddle two parts: every worker gets about
    // the same number of rows, and each piece's sum belongs to one part.
    const std::size_t chunk = (n_rows + threads - 1) / threads;
    struct Piece {
        std::size_t part, begin, end;
    };
    std::vector<Piece> pieces;
    std::size_t start = 0;
    for (std::size_t p = 0; p < part_rows.size(); ++p) {
        const std::size_t stop = start + part_rows[p];
        for (std::size_t begin = start; begin < stop; begin += chunk)
            pieces.push_back({p, begin, std::min(stop, begin + chunk)});
        start = stop;
    }
    // Read once: over the texts of a column written one text per row, it is a pass over every row.
    const std::size_t longest = longest_row(columns);
    std::vector<UInt128> partial(pieces.size());
    parallel_for(pieces.size(), threads,
                 [&](std::size_t i) { partial[i] = hash_range(columns, pieces[i].begin, pieces[i].end, longest); });
    std::vector<UInt128> sums(part_rows.size());
    for (std::size_t i = 0; i < pieces.size(); ++i)
        sums[pieces[i].part] = add_wrapping(sums[pieces[i].part], partial[i]);
    return sums;
}

}  // namespace hashing
}  // namespace vorq
