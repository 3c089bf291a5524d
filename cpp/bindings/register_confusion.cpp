// Bindings of the confusion-count kernel.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <vector>

#include "array_views.hpp"
#include "vorq/confusion.hpp"

namespace py = pybind11;
using namespace vorq::bindings;
using vorq::confusion::Counts;
using vorq::confusion::Outcome;

namespace {

template <typename T>
Outcome<T> outcome(const py::object &value) {
    Outcome<T> result;
    if (!value.is_none()) {
        result.code = value.cast<T>();
        result.present = true;
    }
    return result;
}

template <typename T>
std::vector<Counts> count(const py::array &pred_in, const py::array &label_in, const py::object &positive,
                          const py::object &negative, const std::vector<py::object> &masks) {
    using Array = ArrayOf<T>;
    const Array pred = Array::ensure(pred_in);
    const Array label = Array::ensure(label_in);
    const auto n = static_cast<std::size_t>(pred.size());
    std::vector<const std::uint8_t *> mask_data;
    for (const auto &mask : masks) {
        mask_data.push_back(mask.is_none()
                                ? nullptr
                                : static_cast<const std::uint8_t *>(py::reinterpret_borrow<py::array>(mask).data()));
    }
    const Outcome<T> pos = outcome<T>(positive);
    const Outcome<T> neg = outcome<T>(negative);
    py::gil_scoped_release release;
    return vorq::confusion::confusion_counts<T>(pred.data(), label.data(), n, pos, neg, mask_data);
}

}  // namespace

void register_confusion(py::module_ &m) {
    m.def(
        "confusion_counts",
        [](const py::array &pred, const py::array &label, const py::object &positive, const py::object &negative,
           const py::list &masks) {
            require_1d_of(static_cast<std::size_t>(pred.size()),
                          "pred and label must be one-dimensional and of equal length", pred, label);
            if (!pred.dtype().is(label.dtype())) throw py::type_error("pred and label must share one dtype");
            // None stands for every row; the converted masks stay alive until the kernel returns.
            std::vector<py::object> mask_arrays;
            for (const auto &item : masks) {
                if (item.is_none()) {
                    mask_arrays.push_back(py::none());
                    continue;
                }
                auto mask = ByteArray::ensure(item);
                require_1d_of(static_cast<std::size_t>(pred.size()), "every mask needs one value per row", mask);
                mask_arrays.push_back(mask);
            }
            const char kind = pred.dtype().kind();
            std::vector<Counts> counts;
            if (kind == 'i' && pred.itemsize() == 8) {
                counts = count<std::int64_t>(pred, label, positive, negative, mask_arrays);
            } else if (kind == 'f' && pred.itemsize() == 8) {
                counts = count<double>(pred, label, positive, negative, mask_arrays);
            } else {
                throw py::type_error("pred and label must be int64 or float64 arrays");
            }
            py::array_t<std::int64_t> out({static_cast<py::ssize_t>(counts.size()), static_cast<py::ssize_t>(7)});
            auto view = out.mutable_unchecked<2>();
            for (std::size_t g = 0; g < counts.size(); ++g) {
                const Counts &c = counts[g];
                const std::int64_t row[7] = {c.rows,      c.equal,       c.label_pos, c.correct_pos,
                                             c.label_neg, c.correct_neg, c.pred_pos};
                for (py::ssize_t k = 0; k < 7; ++k) view(static_cast<py::ssize_t>(g), k) = row[k];
            }
            return out;
        },
        py::arg("pred"), py::arg("label"), py::arg("positive"), py::arg("negative"), py::arg("masks"),
        "Confusion counts of int64 or float64 label codes for each mask (None: every row), as rows of\n"
        "(rows, equal, label_pos, correct_pos, label_neg, correct_neg, pred_pos). An outcome of None\n"
        "matches no row.");
}
