// Bindings of the row-checksum kernel.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <string>
#include <vector>

#include "array_views.hpp"
#include "vorq/hashing.hpp"

namespace py = pybind11;
using namespace vorq::bindings;
using vorq::hashing::Column;
using vorq::hashing::ColumnKind;

namespace {

// Owns what a Column points into while the kernel runs.
struct ColumnStorage {
    py::array array;                // Int64, Float64, Bool
    std::string text;               // Text
    std::vector<std::int64_t> offsets;
};

// The UTF-8 bytes of a list of str back to back into `storage`, with their offsets.
void store_texts(const py::list &values, ColumnStorage &storage) {
    storage.offsets.reserve(values.size() + 1);
    storage.offsets.push_back(0);
    for (const auto &item : values) {
        if (!PyUnicode_Check(item.ptr())) throw py::type_error("text columns must hold str values");
        Py_ssize_t size = 0;
        const char *utf8 = PyUnicode_AsUTF8AndSize(item.ptr(), &size);
        if (!utf8) throw py::error_already_set();
        storage.text.append(utf8, static_cast<std::size_t>(size));
        storage.offsets.push_back(static_cast<std::int64_t>(storage.text.size()));
    }
}

// A text column of the texts in `storage`, row i holding text codes[i] (none: text i).
Column text_column(std::size_t n_texts, const std::int64_t *codes, ColumnStorage &storage) {
    Column column;
    column.kind = ColumnKind::Text;
    column.text = storage.text.data();
    column.offsets = storage.offsets.data();
    column.n_texts = n_texts;
    column.codes = codes;
    return column;
}

Column convert_column(const py::handle &source, std::size_t n_rows, bool integers_as_floats, ColumnStorage &storage) {
    Column column;
    if (py::isinstance<py::list>(source)) {
        const auto values = py::reinterpret_borrow<py::list>(source);
        if (values.size() != n_rows) throw py::value_error("every column needs one value per row");
        store_texts(values, storage);
        return text_column(n_rows, nullptr, storage);
    }
    if (py::isinstance<py::tuple>(source)) {
        const auto pair = py::reinterpret_borrow<py::tuple>(source);
        if (pair.size() != 2 || !py::isinstance<py::list>(pair[1]))
            throw py::type_error("a coded text column is a pair (int64 codes, list of str)");
        const auto texts = py::reinterpret_borrow<py::list>(pair[1]);
        auto codes = Int64Array::ensure(pair[0]);
        require_1d_of(n_rows, "every column needs one value per row", codes);
        const auto *code = static_cast<const std::int64_t *>(codes.data());
        const auto n_texts = static_cast<std::int64_t>(texts.size());
        for (std::size_t row = 0; row < n_rows; ++row) {
            if (code[row] < 0 || code[row] >= n_texts) throw py::value_error("every code must name one of the texts");
        }
        store_texts(texts, storage);
        storage.array = codes;
        return text_column(texts.size(), code, storage);
    }
    auto array = py::reinterpret_borrow<py::array>(source);
    require_1d_of(n_rows, "every column needs one value per row", array);
    const char kind = array.dtype().kind();
    if (kind == 'i' && array.itemsize() == 8) {
        storage.array = Int64Array::ensure(array);
        column.kind = integers_as_floats ? ColumnKind::Int64AsFloat : ColumnKind::Int64;
        column.ints = static_cast<const std::int64_t *>(storage.array.data());
    } else if (kind == 'f' && array.itemsize() == 8) {
        storage.array = DoubleArray::ensure(array);
        column.kind = ColumnKind::Float64;
        column.floats = static_cast<const double *>(storage.array.data());
    } else if (kind == 'b') {
        storage.array = ArrayOf<bool>::ensure(array);
        column.kind = ColumnKind::Bool;
        column.bools = static_cast<const std::uint8_t *>(storage.array.data());
    } else {
        throw py::type_error("columns must be int64, float64 or bool arrays, lists of str or (codes, texts) pairs");
    }
    return column;
}

}  // namespace

// The columns in the kernel's form, backed by `storage` (one entry per column).
std::vector<Column> converted_columns(const py::list &columns, std::size_t n_rows, bool integers_as_floats,
                                      std::vector<ColumnStorage> &storage) {
    storage.resize(columns.size());
    std::vector<Column> converted;
    converted.reserve(columns.size());
    for (std::size_t i = 0; i < columns.size(); ++i) {
        converted.push_back(convert_column(columns[i], n_rows, integers_as_floats, storage[i]));
    }
    return converted;
}

void register_hashing(py::module_ &m) {
    m.def(
        "hash_rows_sum",
        [](const py::list &columns, std::size_t n_rows, unsigned threads, bool integers_as_floats) {
            std::vector<ColumnStorage> storage;
            const std::vector<Column> converted = converted_columns(columns, n_rows, integers_as_floats, storage);
            vorq::hashing::UInt128 sum;
            {
                py::gil_scoped_release release;
                sum = vorq::hashing::hash_rows_sum(converted, n_rows, threads);
            }
            return py::make_tuple(sum.hi, sum.lo);
        },
        py::arg("columns"), py::arg("n_rows"), py::arg("threads") = 1, py::arg("integers_as_floats") = false,
        "Sum modulo 2**128 of the MD5 numbers of the rows' texts, as (high 64 bits, low 64 bits).\n"
        "Each column is an int64, float64 or bool array, a list of str (one per row) or a pair of int64\n"
        "codes and a list of str (row i holds texts[codes[i]]); the row text joins the\n"
        "columns' texts with '|'. With integers_as_floats, int64 columns are written as the floats\n"
        "they convert to, as in the rows of a floating-point table.");
    m.def(
        "hash_parts_sums",
        [](const py::list &columns, const std::vector<std::size_t> &part_rows, unsigned threads,
           bool integers_as_floats) {
            std::size_t n_rows = 0;
            for (const std::size_t rows : part_rows) n_rows += rows;
            std::vector<ColumnStorage> storage;
            const std::vector<Column> converted = converted_columns(columns, n_rows, integers_as_floats, storage);
            std::vector<vorq::hashing::UInt128> sums;
            {
                py::gil_scoped_release release;
                sums = vorq::hashing::hash_parts_sums(converted, part_rows, threads);
            }
            py::list out;
            for (const auto &sum : sums) out.append(py::make_tuple(sum.hi, sum.lo));
            return out;
        },
        py::arg("columns"), py::arg("part_rows"), py::arg("threads") = 1, py::arg("integers_as_floats") = false,
        "hash_rows_sum of each run of consecutive rows, part_rows[p] rows in part p, from one pass:\n"
        "a list of (high 64 bits, low 64 bits).");
    m.def(
        "row_texts",
        [](const py::list &columns, std::size_t n_rows, bool integers_as_floats) {
            std::vector<ColumnStorage> storage;
            const std::vector<Column> converted = converted_columns(columns, n_rows, integers_as_floats, storage);
            std::vector<std::int64_t> offsets;
            std::string text;
            {
                py::gil_scoped_release release;
                text = vorq::hashing::rows_text(converted, n_rows, offsets);
            }
            py::array_t<std::uint8_t> bytes(static_cast<py::ssize_t>(text.size()));
            std::copy(text.begin(), text.end(), bytes.mutable_data());
            return py::make_tuple(bytes, to_array(offsets));
        },
        py::arg("columns"), py::arg("n_rows"), py::arg("integers_as_floats") = false,
        "The texts hash_rows_sum digests, every row's back to back: (uint8 bytes, int64 offsets), row i\n"
        "spanning bytes[offsets[i]:offsets[i + 1]].");
    m.def(
        "digest_rows_sum",
        [](const ByteArray &bytes, const Int64Array &offsets, unsigned threads) {
            require_1d_all("bytes and offsets must be one-dimensional", bytes, offsets);
            const auto n_offsets = static_cast<std::size_t>(offsets.shape(0));
            if (n_offsets < 1) throw py::value_error("offsets need an entry before the first row");
            const std::int64_t *offset = offsets.data();
            for (std::size_t i = 0; i + 1 < n_offsets; ++i) {
                if (offset[i] < 0 || offset[i] > offset[i + 1]) throw py::value_error("offsets must not decrease");
            }
            if (offset[0] != 0 || offset[n_offsets - 1] > static_cast<std::int64_t>(bytes.shape(0)))
                throw py::value_error("offsets must lie within the bytes");
            std::vector<Column> columns(1);
            columns[0].kind = ColumnKind::Text;
            columns[0].text = reinterpret_cast<const char *>(bytes.data());
            columns[0].offsets = offset;
            columns[0].n_texts = n_offsets - 1;
            vorq::hashing::UInt128 sum;
            {
                py::gil_scoped_release release;
                sum = vorq::hashing::hash_rows_sum(columns, n_offsets - 1, threads);
            }
            return py::make_tuple(sum.hi, sum.lo);
        },
        py::arg("bytes"), py::arg("offsets"), py::arg("threads") = 1,
        "hash_rows_sum of rows already written: row i is bytes[offsets[i]:offsets[i + 1]]. The digest\n"
        "alone, without the writing of the rows' texts.");
}
