"""The named intermediate values of a pipeline run, read and written as attributes."""
from __future__ import annotations

from typing import Any, Dict, Optional

__all__ = ["Store", "NO_PICKLE_ITEMS"]

# Large items that a pickled store leaves out. Read each time a state is taken, so a key added
# later is left out of later states too.
NO_PICKLE_ITEMS = {"repaired_datasets", "model", "dataset"}

# Every key that the package's steps and pipelines pass through a store, with what it holds; tests
# check that no step uses a key missing here and that every key here is still used.
STORE_KEYS: Dict[str, str] = {
    # What a pipeline is run on.
    "dataset": "the dataset under test (a data or identification pipeline's own, or its parent's)",
    "bias_params": "the bias parameters of the run",
    "model": "the model the data pipeline was given",
    "encoder": "the data pipeline's encoder of categorical columns, None for none",
    "tags": "the labels every pipeline adds to describe itself",
    # Segments: integer labels, each with a row mask and a rule text.
    "segment_masks": "segment label -> boolean row mask over the training part; 'all' for the whole data",
    "segment_business_rules": "segment label -> the segment's rule text",
    "all_segment_labels": "every segment label found so far, in the order found",
    "global_segment_size": "the row count of the whole-data segment of a drift scan",
    "segmentation_function": "how the segments were labelled: 'tree_segmentation', 'kmeans' or 'user_provided'",
    "measure_dict": "issue kind -> column -> the score measure its tree used, for the statistics step",
    "binned_dataset": "the dataset with its continuous columns replaced by their bins",
    "feature_thresholds": "feature -> the bin edges of the binning step",
    "eda_summary": "the exploratory tree's demographic summary of its segments",
    "nearest_neighbors": "the nearest-neighbour step's row positions and distances ('indxs', 'distances')",
    # Fit and bias figures of the segments.
    "segment_data": "segment label -> (training rows, validation rows, validation predictions) of the fit step",
    "segment_fit_metrics": "segment label -> fit metric name -> (segment value, protected-group value)",
    "segment_bias_metrics": "segment label -> the bias metric's difference between the groups",
    "segment_bias_metrics_segment": "segment label -> the bias metric on the whole segment",
    "segment_bias_metrics_protected": "segment label -> the bias metric on the segment's protected group",
    "failed_fit_segment_labels": "the segment labels whose fit metrics failed",
    "biased_segment_labels": "the segment labels whose bias passes the ranking step's cutoff",
    # Tables of the bias-source identification.
    "profiler_dataframe_clean": "the profiler's feature ranking per segment",
    "profiler_dataframe_top5": "the profiler's top features per segment, as shown to the user",
    "profiler_json": "profiler_dataframe_clean as JSON",
    "profiler_json_top5": "profiler_dataframe_top5 as JSON records",
    "entropy_segment_failed": "the segments whose entropy could not be computed",
    "relative_entropy_segment_failed": "the segments whose relative entropy could not be computed",
    "sampling_dataframe_clean": "the statistics step's sampling table per segment",
    "sampling_json": "sampling_dataframe_clean as JSON",
    "proxy_dataframe_clean": "the statistics step's proxy table per segment",
    "proxy_json": "proxy_dataframe_clean as JSON",
    "corr_dataframe_clean": "the statistics step's correlation table per segment",
    "corr_json": "corr_dataframe_clean as JSON",
    "issues_dataframe_final": "the statistics step's issue table",
    "issues_json": "issues_dataframe_final as JSON",
    "issues_summary": "the summary of the issues found (a table, or the leakage steps' flagged rows)",
    "issues__summary_json": "the statistics step's issues_summary as JSON records",
    "nr_issues_tested": "how many tests the statistics step runs per segment",
    # Repair and its evaluation.
    "repaired_datasets": "the datasets the repair steps made, in order",
    "resampling_indx": "the row positions the latest resampling drew",
    "thresholds": "(step name, parameter name, value) of every threshold the steps applied",
    "computed_metrics": "pipeline name -> the metrics computed on its data",
    "protected_metrics": "pipeline name -> the metrics computed on its protected group",
    "diff_metrics": "pipeline name -> the differences of its metrics between the groups",
    "compared_pred_metrics": "the latest comparison of the repaired model's predictions with the baseline's",
    "kpis": "the run's key figures",
    "baseline_kpis": "the key figures of the baseline model, before any repair",
    "baseline_predictions": "the baseline model's predictions on the validation part",
    # Scan measures.
    "metrics": "metric name -> value, of the metric scans",
    "drift_measures": "feature -> measure name -> value, of the feature drift scan",
    "target_drift_measure_values": "measure name -> value, of the target drift scan",
    "concept_drift_measures": "an empty map the concept drift pipeline seeds",
    "concept_drift_measure_values": "measure name -> value, of the concept drift scan",
    # Leakage.
    "target_leakage_data": "the rows the target leakage step compared",
    "target_leakage_issues": "the rows the target leakage step flagged",
    "demographic_leakage_data": "the rows the demographic leakage step compared",
    "demographic_leakage_issues": "the rows the demographic leakage step flagged",
    "leakage_data": "the rows a custom leakage step compared",
    "leakage_issues": "the rows a custom leakage step flagged",
    # Protected-attribute inference.
    "infer_feature": "the feature whose protected values are inferred",
    "linked_feature": "the feature the inference reads",
    "feature_lookup_probs": "the linked likelihoods the inference reads its protected values from",
    "data_key_column": "the inference's key column of the data, None for none",
}


class Store:
    """Values of one pipeline; reads it cannot answer go on to the parent store, writes stay here."""

    def __init__(self, parent_store: Optional["Store"] = None):
        # The three fields live on the object itself, never among the values, so that any name a step
        # chooses (even "_db") is an ordinary value.
        object.__setattr__(self, "_db", {})
        object.__setattr__(self, "_parent_store", parent_store)
        object.__setattr__(self, "_pipeline_name", None)

    def set_default(self, field: str, default_value: Any) -> None:
        try:
            getattr(self, field)
        except AttributeError:
            setattr(self, field, default_value)

    def set_pipeline(self, pipeline: Any) -> None:
        object.__setattr__(self, "_pipeline_name", pipeline.name.lower())

    def __setattr__(self, name: str, value: Any) -> None:
        if name == "_pipeline_name":
            object.__setattr__(self, name, value)
        else:
            self._db[name] = value

    def __getattr__(self, name: str) -> Any:
        # Only names that ordinary lookup misses arrive here. A store restored from a pickle may not
        # have its fields yet while the unpickler probes it.
        fields = self.__dict__
        if "_db" not in fields:
            raise AttributeError(name)
        if name == fields.get("_pipeline_name"):
            return self
        parent = fields.get("_parent_store")
        try:
            return fields["_db"][name]
        except KeyError:
            if parent is None:
                raise AttributeError(name)
        # Outside the handler, so whatever the parent raises reaches the caller as it was raised.
        return getattr(parent, name)

    def get(self, name: str, default: Any) -> Any:
        try:
            return getattr(self, name)
        except AttributeError:
            return default

    def __delattr__(self, name: str) -> None:
        try:
            del self._db[name]
        except KeyError:
            raise AttributeError(name)

    def __getstate__(self) -> Dict[str, Any]:
        return {
            "_db": {key: value for key, value in self._db.items() if key not in NO_PICKLE_ITEMS},
            "_pipeline_name": self._pipeline_name,
            "_parent_store": self._parent_store,
        }

    def __setstate__(self, state: Dict[str, Any]) -> None:
        self.__dict__.update(state)
