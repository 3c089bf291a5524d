// Bindings of the linear-quantile kernel.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <vector>

#include "array_views.hpp"
#include "vorq/quantile.hpp"

namespace py = pybind11;
using vorq::bindings::require_ascending;
using vorq::bindings::to_array;
using vorq::bindings::with_values;

void register_quantile(py::module_ &m) {
    m.def(
        "quantile_linear_sorted",
        [](const py::array &sorted, py::array_t<double, py::array::c_style | py::array::forcecast> levels) {
            return with_values(sorted, "sorted", [&](const auto *data, std::size_t n) -> py::object {
                if (n == 0) throw py::value_error("the quantiles of no values are undefined");
                require_ascending(data, n, "sorted");
                const auto k = static_cast<std::size_t>(levels.size());
                const double *q = levels.data();
                for (std::size_t i = 0; i < k; ++i) {
                    if (!(q[i] >= 0.0 && q[i] <= 1.0)) throw py::value_error("quantile levels must be in [0, 1]");
                }
                std::vector<double> result;
                {
                    py::gil_scoped_release release;
                    result = vorq::quantile::linear_sorted(data, n, q, k);
                }
                return to_array(result);
            });
        },
        py::arg("sorted"), py::arg("levels"),
        "numpy.quantile(values, levels) with the default linear method, bit for bit, for values\n"
        "given in ascending order (NaN last); int64 or float64 values, float64 result.");
}
