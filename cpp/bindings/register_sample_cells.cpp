// Bindings of the cell counts of the sample and skew tests.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <vector>

#include "array_views.hpp"
#include "vorq/sample_cells.hpp"

namespace py = pybind11;
using namespace vorq::bindings;
namespace sc = vorq::sample_cells;

void register_sample_cells(py::module_ &m) {
    m.attr("SAMPLE_CELLS") = sc::kCells;
    m.def(
        "sample_cell_counts",
        [](const ByteArray &flags, const py::list &masks) {
            require_1d(flags, "flags");
            const auto n = static_cast<std::size_t>(flags.shape(0));
            // The converted masks stay alive until the kernel returns.
            std::vector<ByteArray> mask_arrays;
            std::vector<const std::uint8_t *> mask_data;
            for (const auto &item : masks) {
                auto mask = ByteArray::ensure(item);
                require_1d_of(n, "every mask needs one value per row", mask);
                mask_data.push_back(mask.data());
                mask_arrays.push_back(std::move(mask));
            }
            std::vector<std::int64_t> counts;
            {
                py::gil_scoped_release release;
                counts = sc::cell_counts(flags.data(), n, mask_data);
            }
            py::array_t<std::int64_t> out(
                {static_cast<py::ssize_t>(masks.size()), static_cast<py::ssize_t>(sc::kCountsPerSegment)});
            std::copy(counts.begin(), counts.end(), out.mutable_data());
            return out;
        },
        py::arg("flags"), py::arg("masks"),
        "Rows of each mask (nonzero = member) and, of them, the rows whose flags carry bit c, for the\n"
        "four cells c = 0..3, as rows of (rows, cell 0, cell 1, cell 2, cell 3).");
}
