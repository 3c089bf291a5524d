// Shared helpers of the split-search and quantile bindings: one-dimensional int64 / float64
// arrays in, NumPy arrays out.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace vorq {
namespace bindings {

namespace py = pybind11;

// Calls f(const T *data, std::size_t n) with the array's values as int64 or float64 (the only
// kinds the kernels take; anything else is a type error, so callers keep their NumPy path).
template <typename F>
py::object with_values(const py::array &array, const char *name, F &&f) {
    if (array.ndim() != 1) throw py::value_error(std::string(name) + " must be one-dimensional");
    const auto kind = array.dtype().kind();
    if (kind == 'f' && array.itemsize() == 8) {
        auto values = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(array);
        return f(values.data(), static_cast<std::size_t>(values.shape(0)));
    }
    if (kind == 'i' && array.itemsize() == 8) {
        auto values = py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>::ensure(array);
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

inline bool is_nan(double v) { return std::isnan(v); }
inline bool is_nan(std::int64_t) { return false; }

// Kernels that take sorted input check it, since unsorted input would give silently wrong counts.
template <typename T>
void require_ascending(const T *values, std::size_t n, const char *name) {
    for (std::size_t i = 1; i < n; ++i) {
        const bool nan_before_number = is_nan(values[i - 1]) && !is_nan(values[i]);
        const bool descending = !is_nan(values[i]) && values[i] < values[i - 1];
        if (nan_before_number || descending) {
            throw py::value_error(std::string(name) + " must be ascending with NaN last");
        }
    }
}

}  // namespace bindings
}  // namespace vorq
