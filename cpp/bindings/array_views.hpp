// Shared helpers of the bindings: one-dimensional int64 / float64 arrays in, NumPy arrays out.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "vorq/portability.hpp"

namespace vorq {
namespace bindings {

namespace py = pybind11;

// Contiguous arrays of an element type, converted from any other kind on the way in.
template <typename T>
using ArrayOf = py::array_t<T, py::array::c_style | py::array::forcecast>;
using DoubleArray = ArrayOf<double>;
using Int64Array = ArrayOf<std::int64_t>;
using ByteArray = ArrayOf<std::uint8_t>;

// Contiguous arrays that must already hold the element type: nothing is converted, so an array of
// another kind is refused rather than copied.
template <typename T>
using ExactArray = py::array_t<T, py::array::c_style>;

inline void require_1d(const py::array &array, const char *name) {
    if (array.ndim() != 1) throw py::value_error(std::string(name) + " must be one-dimensional");
}

// The same where the data of several arrays is checked as one: a value error `message` unless each
// is a one-dimensional array.
template <typename... Arrays>
void require_1d_all(const char *message, const Arrays &...arrays) {
    for (const py::array *array : {static_cast<const py::array *>(&arrays)...}) {
        if (!*array || array->ndim() != 1) throw py::value_error(message);
    }
}

// A value error `message` unless each array is one-dimensional with `n` entries.
template <typename... Arrays>
void require_1d_of(std::size_t n, const char *message, const Arrays &...arrays) {
    for (const py::array *array : {static_cast<const py::array *>(&arrays)...}) {
        if (!*array || array->ndim() != 1 || static_cast<std::size_t>(array->shape(0)) != n) {
            throw py::value_error(message);
        }
    }
}

// Calls f(const T *data, std::size_t n) with the array's values as int64 or float64 (the only
// kinds the kernels take; anything else is a type error, so callers keep their NumPy path).
template <typename F>
py::object with_values(const py::array &array, const char *name, F &&f) {
    require_1d(array, name);
    const auto kind = array.dtype().kind();
    if (kind == 'f' && array.itemsize() == 8) {
        auto values = DoubleArray::ensure(array);
        return f(values.data(), static_cast<std::size_t>(values.shape(0)));
    }
    if (kind == 'i' && array.itemsize() == 8) {
        auto values = Int64Array::ensure(array);
        return f(values.data(), static_cast<std::size_t>(values.shape(0)));
    }
    throw py::type_error(std::string(name) + " must be an int64 or float64 array");
}

template <typename T>
py::array_t<T> to_array(const std::vector<T> &values) {
    py::array_t<T> out(static_cast<py::ssize_t>(values.size()));
    std::copy(values.begin(), values.end(), out.mutable_data());
    return out;
}

// An array that holds a kernel's vector itself rather than a copy of it: a copy would be made while
// the interpreter is held, and at the root of a large table a kernel's counts run to tens of megabytes.
template <typename T>
py::array_t<T> owning_array(std::vector<T> &&values, std::vector<py::ssize_t> shape) {
    auto *held = new std::vector<T>(std::move(values));
    py::capsule owner(held, [](void *vector) { delete static_cast<std::vector<T> *>(vector); });
    return py::array_t<T>(std::move(shape), held->data(), owner);
}

template <typename T>
py::array_t<T> owning_array(std::vector<T> &&values) {
    const auto n = static_cast<py::ssize_t>(values.size());
    return owning_array(std::move(values), {n});
}

// Kernels that take sorted input check it, since unsorted input would give silently wrong counts.
// One branch-free scan: a pair is out of order when a NaN precedes a number or a number precedes
// a smaller one.
// A pair (a, b) is in order exactly when b >= a or b is NaN.
inline bool out_of_order_tail(const double *values, std::size_t from, std::size_t n) {
    bool bad = false;
    for (std::size_t i = std::max<std::size_t>(from, 1); i < n; ++i) {
        bad |= !(values[i] >= values[i - 1]) & (values[i] == values[i]);
    }
    return bad;
}

inline bool out_of_order(const double *values, std::size_t n) {
    std::size_t i = 1;
    using Lanes = simd::Vector<double, 2>;
    simd::MaskOf<Lanes> bad{};
    for (; i + 2 <= n; i += 2) {
        const Lanes before = simd::load<Lanes>(values + i - 1), after = simd::load<Lanes>(values + i);
        bad |= ~(after >= before) & (after == after);
    }
    if (simd::any(bad)) return true;
    return out_of_order_tail(values, i, n);
}

inline bool out_of_order(const std::int64_t *values, std::size_t n) {
    bool bad = false;
    for (std::size_t i = 1; i < n; ++i) bad |= values[i] < values[i - 1];
    return bad;
}

template <typename T>
void require_ascending(const T *values, std::size_t n, const char *name) {
    if (out_of_order(values, n)) throw py::value_error(std::string(name) + " must be ascending with NaN last");
}

}  // namespace bindings
}  // namespace vorq
