// Bindings of the per-candidate side class counts.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <string>

#include "array_views.hpp"
#include "vorq/side_class_counts.hpp"

namespace py = pybind11;
using namespace vorq::bindings;

namespace {

void require_rows(const py::array &array, std::size_t n_rows, const char *name) {
    require_1d_of(n_rows, (std::string(name) + " must be one-dimensional with one entry per row").c_str(), array);
}

py::tuple as_arrays(const vorq::side_class_counts::SideCounts &counts, std::size_t n_candidates,
                    std::size_t n_target_classes, std::size_t n_feature_classes) {
    py::array_t<std::int64_t> class_counts({n_candidates, n_target_classes, n_feature_classes});
    std::copy(counts.class_counts.begin(), counts.class_counts.end(), class_counts.mutable_data());
    py::array_t<std::int64_t> rows(n_candidates);
    std::copy(counts.rows.begin(), counts.rows.end(), rows.mutable_data());
    return py::make_tuple(class_counts, rows);
}

py::tuple threshold_side_counts(const DoubleArray &values, const Int64Array &target_codes,
                                const Int64Array &feature_codes, const DoubleArray &thresholds,
                                std::size_t n_target_classes, std::size_t n_feature_classes) {
    const std::size_t n_rows = static_cast<std::size_t>(values.shape(0));
    require_rows(values, n_rows, "values");
    require_rows(target_codes, n_rows, "target_codes");
    require_rows(feature_codes, n_rows, "feature_codes");
    require_1d(thresholds, "thresholds");
    const std::size_t n_thresholds = static_cast<std::size_t>(thresholds.shape(0));
    vorq::side_class_counts::SideCounts counts;
    {
        py::gil_scoped_release release;
        counts = vorq::side_class_counts::threshold_side_counts(values.data(), target_codes.data(),
                                                                feature_codes.data(), n_rows, thresholds.data(),
                                                                n_thresholds, n_target_classes, n_feature_classes);
    }
    return as_arrays(counts, n_thresholds, n_target_classes, n_feature_classes);
}

py::tuple category_side_counts(const Int64Array &candidate_of_row, const Int64Array &target_codes,
                               const Int64Array &feature_codes, std::size_t n_candidates, std::size_t n_target_classes,
                               std::size_t n_feature_classes) {
    const std::size_t n_rows = static_cast<std::size_t>(candidate_of_row.shape(0));
    require_rows(candidate_of_row, n_rows, "candidate_of_row");
    require_rows(target_codes, n_rows, "target_codes");
    require_rows(feature_codes, n_rows, "feature_codes");
    vorq::side_class_counts::SideCounts counts;
    {
        py::gil_scoped_release release;
        counts = vorq::side_class_counts::category_side_counts(candidate_of_row.data(), target_codes.data(),
                                                               feature_codes.data(), n_rows, n_candidates,
                                                               n_target_classes, n_feature_classes);
    }
    return as_arrays(counts, n_candidates, n_target_classes, n_feature_classes);
}

}  // namespace

void register_side_class_counts(py::module_ &m) {
    m.def("threshold_side_counts", &threshold_side_counts, py::arg("values"), py::arg("target_codes"),
          py::arg("feature_codes"), py::arg("thresholds"), py::arg("n_target_classes"), py::arg("n_feature_classes"),
          "(class counts, rows) on the left side (value <= threshold) of every ascending threshold:\n"
          "class counts per threshold x target class x feature class over the rows whose codes are\n"
          "both >= 0, rows per threshold over every row.");
    m.def("category_side_counts", &category_side_counts, py::arg("candidate_of_row"), py::arg("target_codes"),
          py::arg("feature_codes"), py::arg("n_candidates"), py::arg("n_target_classes"), py::arg("n_feature_classes"),
          "(class counts, rows) on the left side (value == candidate) of every candidate, from each\n"
          "row's candidate position (negative: equal to none).");
}
