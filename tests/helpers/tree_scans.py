"""The tree scans run on tables of awkward columns, and the model they fit: categories (texts,
pandas categoricals, truth values) ordinal-coded before a gradient-boosted forest."""
from sklearn.compose import ColumnTransformer, make_column_selector
from sklearn.ensemble import HistGradientBoostingClassifier
from sklearn.pipeline import make_pipeline
from sklearn.preprocessing import OrdinalEncoder

import vorq

PARAMS = vorq.BiasDatasetBuilder.bias_params(protected="group", privileged="p", unprivileged="u",
                                             positive_outcome_label=1, negative_outcome_label=0)


def model():
    encode = ColumnTransformer(
        [("categories", OrdinalEncoder(handle_unknown="use_encoded_value", unknown_value=-1,
                                       encoded_missing_value=-2),
          make_column_selector(dtype_include=["object", "category", "bool"]))],
        remainder="passthrough")
    return vorq.Model(model_architecture=make_pipeline(encode, HistGradientBoostingClassifier(random_state=0)))


def tree_scans(accuracy_floor):
    """(scan, its arguments, the rows its segments count) of every tree scan; the accuracy root cause
    looks for segments below `accuracy_floor`."""
    return [
        ("scan_accuracy_metrics_rca", {"metric_filter": ["accuracy"], "thresholds": {"accuracy": (accuracy_floor, 1.0)}},
         "_x_valid"),
        ("scan_bias_metrics_rca", {"metric_filter": ["demographic_parity"]}, "_x_valid"),
        ("scan_drift_metrics_rca", {}, "_all_data"),
        ("scan_target_drift_metrics_rca", {}, "_all_data"),
        ("scan_concept_drift_metrics_rca", {}, "_all_data"),
        ("scan_bias_sources", {"auto": True}, "_x_train"),
    ]
