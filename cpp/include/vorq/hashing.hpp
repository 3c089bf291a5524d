// Row checksums of tables: MD5 of each row's text, summed modulo 2^128.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vorq {
namespace hashing {

// MD5 (RFC 1321) of a byte string; `out` receives the 16 digest bytes.
void md5(const std::uint8_t *data, std::size_t length, std::uint8_t out[16]);

// An unsigned 128-bit number as two halves; `hi` holds the most significant bits.
struct UInt128 {
    std::uint64_t hi = 0;
    std::uint64_t lo = 0;
};

// The digest read as one big-endian number.
UInt128 digest_value(const std::uint8_t digest[16]);

// a + b modulo 2^128.
UInt128 add_wrapping(UInt128 a, UInt128 b);

// The interpreter's shortest round-trip text of a double ("0.1", "1e-05",
// "1.5e+16", "-0.0", "nan", "inf"), appended to `out`.
void append_float_repr(double value, std::string &out);

// One column of the table, already brought to the kind its values are written in. The
// integers of a floating-point table (Int64AsFloat) are written as the doubles they convert to.
enum class ColumnKind { Int64, Int64AsFloat, Float64, Bool, Text };

struct Column {
    ColumnKind kind = ColumnKind::Int64;
    const std::int64_t *ints = nullptr;    // Int64, Int64AsFloat
    const double *floats = nullptr;        // Float64
    const std::uint8_t *bools = nullptr;   // Bool: 0 is False, anything else True
    // Text: UTF-8 bytes of the column's distinct texts back to back, text t spanning
    // [offsets[t], offsets[t + 1]); row i holds text codes[i] (0 <= codes[i] < n_texts), or text i
    // when there are no codes. A column of few distinct texts is written from its dictionary
    // without one text per row.
    const char *text = nullptr;
    const std::int64_t *offsets = nullptr;
    const std::int64_t *codes = nullptr;
    std::size_t n_texts = 0;
};

// Sum modulo 2^128 of the MD5 numbers of every row's text, the row text being the
// column texts joined by "|". Rows are split over `threads` workers; addition
// modulo 2^128 is commutative, so the result does not depend on the split.
UInt128 hash_rows_sum(const std::vector<Column> &columns, std::size_t n_rows, unsigned threads);

// hash_rows_sum of each run of consecutive rows: part p holds the part_rows[p] rows after those
// of the parts before it. One pass shares every part's rows out over the workers.
std::vector<UInt128> hash_parts_sums(const std::vector<Column> &columns, const std::vector<std::size_t> &part_rows,
                                     unsigned threads);

// The text of one row, as hashed by hash_rows_sum.
std::string row_text(const std::vector<Column> &columns, std::size_t row);

// The texts of the first n_rows rows back to back, as hash_rows_sum digests them; row i spans
// [offsets[i], offsets[i + 1]) of the result, and `offsets` receives n_rows + 1 entries. The bytes a
// digest of the rows alone reads, to set the kernel's rate beside the digest's own.
std::string rows_text(const std::vector<Column> &columns, std::size_t n_rows, std::vector<std::int64_t> &offsets);

}  // namespace hashing
}  // namespace vorq
