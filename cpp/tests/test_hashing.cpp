#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "vorq/hashing.hpp"

using namespace vorq::hashing;

namespace {

std::string md5_hex(const std::string &text) {
    std::uint8_t digest[16];
    md5(reinterpret_cast<const std::uint8_t *>(text.data()), text.size(), digest);
    char hex[33];
    for (int i = 0; i < 16; ++i) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    return std::string(hex, 32);
}

std::string repr(double value) {
    std::string out;
    append_float_repr(value, out);
    return out;
}

// The interpreter's text of a double the slow way: the fewest significant digits that read back
// as the value, then the point placed (fixed from 1e-4 up to 1e16, an exponent otherwise).
std::string plain_repr(double value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    if (value == 0.0) return std::signbit(value) ? "-0.0" : "0.0";
    char buffer[64];
    int precision = 1;
    for (; precision <= 17; ++precision) {
        std::snprintf(buffer, sizeof buffer, "%.*e", precision - 1, std::fabs(value));
        if (std::strtod(buffer, nullptr) == std::fabs(value)) break;
    }
    std::string digits;
    const char *p = buffer;
    for (; *p != 'e'; ++p)
        if (*p != '.') digits.push_back(*p);
    const int exponent = std::atoi(p + 1);
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
    std::string text = std::signbit(value) ? "-" : "";
    const int point = exponent + 1;
    const int n = static_cast<int>(digits.size());
    if (point <= -4 || point > 16) {
        text += digits.substr(0, 1);
        if (n > 1) text += "." + digits.substr(1);
        char shown[16];
        std::snprintf(shown, sizeof shown, "e%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
        return text + shown;
    }
    if (point <= 0) return text + "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
    if (point < n) return text + digits.substr(0, static_cast<std::size_t>(point)) + "." + digits.substr(point);
    return text + digits + std::string(static_cast<std::size_t>(point - n), '0') + ".0";
}

}  // namespace

TEST(Md5, Rfc1321TestSuite) {
    EXPECT_EQ(md5_hex(""), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(md5_hex("a"), "0cc175b9c0f1b6a831c399e269772661");
    EXPECT_EQ(md5_hex("abc"), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(md5_hex("message digest"), "f96b697d7cb7938d525a2f31aaf161d0");
    EXPECT_EQ(md5_hex("abcdefghijklmnopqrstuvwxyz"), "c3fcd3d76192e4007dfb496cca67e13b");
    EXPECT_EQ(md5_hex("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"),
              "d174ab98d277d9f5a5611c2c9f419d9f");
    EXPECT_EQ(md5_hex("12345678901234567890123456789012345678901234567890123456789012345678901234567890"),
              "57edf4a22be3c955ac49da2e2107b67a");
}

TEST(Md5, PaddingBoundaries) {
    // 55, 56 and 64 bytes put the length into the first, a second and a fresh block.
    EXPECT_EQ(md5_hex(std::string(55, 'x')), "04364420e25c512fd958a70738aa8f72");
    EXPECT_EQ(md5_hex(std::string(56, 'x')), "668a72d5ba17f08e62dabcafad6db14b");
    EXPECT_EQ(md5_hex(std::string(64, 'x')), "c1bb4f81d892b2d57947682aeb252456");
}

TEST(FloatRepr, MatchesInterpreterText) {
    const std::vector<std::pair<double, std::string>> cases = {
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {1.0, "1.0"},
        {7.0, "7.0"},
        {0.1, "0.1"},
        {-2.5, "-2.5"},
        {0.0001, "0.0001"},
        {0.00001, "1e-05"},
        {0.00012345, "0.00012345"},
        {1.5e-7, "1.5e-07"},
        {-1.5e-7, "-1.5e-07"},
        {1e-100, "1e-100"},
        {-1.25e-310, "-1.25e-310"},
        {1e15, "1000000000000000.0"},
        {123.0, "123.0"},
        {1234.5678, "1234.5678"},
        {1e16, "1e+16"},
        {1.5e16, "1.5e+16"},
        {9999999999999998.0, "9999999999999998.0"},
        {123456789012345.6, "123456789012345.6"},
        {1e22, "1e+22"},
        {1e100, "1e+100"},
        {5e-324, "5e-324"},
        {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
        {static_cast<double>(0.1f), "0.10000000149011612"},
        {std::numeric_limits<double>::quiet_NaN(), "nan"},
        {std::numeric_limits<double>::infinity(), "inf"},
        {-std::numeric_limits<double>::infinity(), "-inf"},
    };
    for (const auto &c : cases) EXPECT_EQ(repr(c.first), c.second) << c.second;
}

TEST(FloatRepr, AgreesWithTheSlowDigitSearch) {
    std::vector<double> values = {5e-324,
                                  2.2250738585072014e-308,
                                  2.225073858507201e-308,
                                  1e-7,
                                  1e-5,
                                  1e-4,
                                  9.999999999999999e-5,
                                  0.5,
                                  1e15,
                                  9999999999999998.0,
                                  1e16,
                                  1.0000000000000002e16,
                                  9007199254740991.0,
                                  9007199254740992.0,
                                  9007199254740994.0,
                                  4503599627370495.5,
                                  4503599627370497.0,
                                  123456789012345678.0,
                                  1e300};
    std::mt19937_64 generator(7);
    std::normal_distribution<double> normal(0.0, 1.0);
    std::uniform_int_distribution<std::int64_t> whole(-(std::int64_t{1} << 54), std::int64_t{1} << 54);
    for (int i = 0; i < 20000; ++i) {
        std::uint64_t bits = generator();
        double any;
        std::memcpy(&any, &bits, sizeof any);
        values.push_back(any);                                            // every exponent, subnormals
        values.push_back(normal(generator) * std::pow(10.0, i % 40 - 20));  // ordinary magnitudes
        values.push_back(static_cast<double>(whole(generator) >> (i % 54)));  // whole numbers of any width
        values.push_back(std::round(normal(generator) * 1e4) / 100.0);        // few digits
    }
    const std::size_t n_values = values.size();
    for (std::size_t i = 0; i < n_values; ++i) values.push_back(-values[i]);
    for (const double value : values) ASSERT_EQ(repr(value), plain_repr(value)) << plain_repr(value);
}

TEST(HashRows, WorkedExampleWrapsAt128Bits) {
    const std::vector<std::int64_t> sizes = {7, 12};
    const std::string text = "redblue";
    const std::vector<std::int64_t> offsets = {0, 3, 7};
    std::vector<Column> columns(2);
    columns[0].kind = ColumnKind::Int64;
    columns[0].ints = sizes.data();
    columns[1].kind = ColumnKind::Text;
    columns[1].text = text.data();
    columns[1].offsets = offsets.data();
    columns[1].n_texts = 2;

    EXPECT_EQ(row_text(columns, 0), "7|red");
    const UInt128 sum = hash_rows_sum(columns, 2, 1);
    EXPECT_EQ(sum.hi, 0x279a162142aaf000ULL);
    EXPECT_EQ(sum.lo, 0xea5f7e21c18ee746ULL);
}

TEST(HashRows, IntegersOfFloatingPointRowsAreWrittenAsTheirDoubles) {
    const std::vector<std::int64_t> values = {7, -3, 9007199254740993LL, 10000000000000000LL};
    std::vector<Column> columns(1);
    columns[0].kind = ColumnKind::Int64AsFloat;
    columns[0].ints = values.data();
    EXPECT_EQ(row_text(columns, 0), "7.0");
    EXPECT_EQ(row_text(columns, 1), "-3.0");
    EXPECT_EQ(row_text(columns, 2), "9007199254740992.0");
    EXPECT_EQ(row_text(columns, 3), "1e+16");
}

TEST(HashRows, ThreadSplitDoesNotChangeTheSum) {
    std::vector<double> values(1001);
    std::vector<std::uint8_t> flags(1001);
    for (std::size_t i = 0; i < values.size(); ++i) {
        values[i] = std::sin(static_cast<double>(i)) * 1e6;
        flags[i] = static_cast<std::uint8_t>(i % 3 == 0);
    }
    std::vector<Column> columns(2);
    columns[0].kind = ColumnKind::Float64;
    columns[0].floats = values.data();
    columns[1].kind = ColumnKind::Bool;
    columns[1].bools = flags.data();
    const UInt128 one = hash_rows_sum(columns, values.size(), 1);
    for (unsigned threads : {2u, 3u, 8u}) {
        const UInt128 many = hash_rows_sum(columns, values.size(), threads);
        EXPECT_EQ(one.hi, many.hi);
        EXPECT_EQ(one.lo, many.lo);
    }
}

TEST(HashRows, PartsSumAsEachPartHashedOnItsOwn) {
    std::vector<double> values(1003);
    std::vector<std::int64_t> ints(1003);
    for (std::size_t i = 0; i < values.size(); ++i) {
        values[i] = std::cos(static_cast<double>(i)) * 1e-3;
        ints[i] = static_cast<std::int64_t>(i * i) - 5000;
    }
    const auto columns_from = [&](std::size_t first) {
        std::vector<Column> columns(2);
        columns[0].kind = ColumnKind::Float64;
        columns[0].floats = values.data() + first;
        columns[1].kind = ColumnKind::Int64AsFloat;
        columns[1].ints = ints.data() + first;
        return columns;
    };
    const std::vector<std::size_t> part_rows{700, 0, 1, 302};
    for (unsigned threads : {1u, 3u, 8u}) {
        const std::vector<UInt128> sums = hash_parts_sums(columns_from(0), part_rows, threads);
        ASSERT_EQ(sums.size(), part_rows.size());
        std::size_t first = 0;
        for (std::size_t p = 0; p < part_rows.size(); ++p) {
            const UInt128 alone = hash_rows_sum(columns_from(first), part_rows[p], 1);
            EXPECT_EQ(sums[p].hi, alone.hi) << p;
            EXPECT_EQ(sums[p].lo, alone.lo) << p;
            first += part_rows[p];
        }
    }
    EXPECT_TRUE(hash_parts_sums(columns_from(0), {}, 4).empty());
}

TEST(HashRows, NoColumnsHashesEmptyTexts) {
    const UInt128 sum = hash_rows_sum({}, 1, 1);
    EXPECT_EQ(sum.hi, 0xd41d8cd98f00b204ULL);
    EXPECT_EQ(sum.lo, 0xe9800998ecf8427eULL);
}

TEST(HashRows, RowsOfDifferentBlockCountsSideBySide) {
    // Rows are digested four at a time: lengths around the block boundaries put one, two and
    // more blocks into one group, and the last group is not full.
    const std::vector<std::size_t> lengths = {0, 55, 56, 64, 119, 120, 1, 200, 63, 57, 130};
    std::string text;
    std::vector<std::int64_t> offsets = {0};
    UInt128 expected;
    for (std::size_t i = 0; i < lengths.size(); ++i) {
        const std::string row(lengths[i], static_cast<char>('a' + i));
        text += row;
        offsets.push_back(static_cast<std::int64_t>(text.size()));
        std::uint8_t digest[16];
        md5(reinterpret_cast<const std::uint8_t *>(row.data()), row.size(), digest);
        expected = add_wrapping(expected, digest_value(digest));
    }
    std::vector<Column> columns(1);
    columns[0].kind = ColumnKind::Text;
    columns[0].text = text.data();
    columns[0].offsets = offsets.data();
    columns[0].n_texts = lengths.size();
    for (unsigned threads : {1u, 2u, 3u}) {
        const UInt128 sum = hash_rows_sum(columns, lengths.size(), threads);
        EXPECT_EQ(sum.hi, expected.hi);
        EXPECT_EQ(sum.lo, expected.lo);
    }
}

TEST(HashRows, CodedTextsHashAsTheTextOfEveryRow) {
    // A dictionary of texts of one, two and three blocks, read through codes in an order that puts
    // each text into every lane of a group, beside the same rows written out one text per row.
    const std::vector<std::string> dictionary = {"", std::string(70, 'x'), "Zürich", std::string(130, 'y')};
    std::string text;
    std::vector<std::int64_t> offsets = {0};
    for (const std::string &entry : dictionary) {
        text += entry;
        offsets.push_back(static_cast<std::int64_t>(text.size()));
    }
    std::vector<std::int64_t> codes;
    std::string rows;
    std::vector<std::int64_t> row_offsets = {0};
    for (std::size_t i = 0; i < 23; ++i) {
        codes.push_back(static_cast<std::int64_t>((i * 3 + i / 4) % dictionary.size()));
        rows += dictionary[static_cast<std::size_t>(codes.back())];
        row_offsets.push_back(static_cast<std::int64_t>(rows.size()));
    }
    std::vector<Column> coded(1), written(1);
    coded[0].kind = written[0].kind = ColumnKind::Text;
    coded[0].text = text.data();
    coded[0].offsets = offsets.data();
    coded[0].codes = codes.data();
    coded[0].n_texts = dictionary.size();
    written[0].text = rows.data();
    written[0].offsets = row_offsets.data();
    written[0].n_texts = codes.size();
    EXPECT_EQ(row_text(coded, 2), "Zürich");
    for (unsigned threads : {1u, 2u, 3u}) {
        const UInt128 expected = hash_rows_sum(written, codes.size(), 1);
        const UInt128 sum = hash_rows_sum(coded, codes.size(), threads);
        EXPECT_EQ(sum.hi, expected.hi);
        EXPECT_EQ(sum.lo, expected.lo);
    }
}
