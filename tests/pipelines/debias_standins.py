"""Small stand-ins for the identification of bias sources, enough for the debias pipelines to run on:
segments by the values of one feature, a bias figure per segment, the real ranking, and the tables
the identification leaves in the store; and a data pipeline to run them over."""
import numpy as np
import pandas as pd
from sklearn.linear_model import LogisticRegression

import vorq
from vorq.metrics import demographic_parity, metric_diff
from vorq.pipeline import Pipeline, Step
from vorq.pipelines import DataPipeline, RankBiasedSegmentsStep

from pipelines.bias_fixtures import PARAMS, bias_dataset, frame


def _labelled_part(dataset):
    if dataset.number_of_training_samples > 0:
        return dataset.features_training, dataset.target_training, dataset.protected_training
    return dataset.features_validation, dataset.target_validation, dataset.protected_validation


class LabelByFeatureStep(Step):
    """One segment per value of `feature`, labelled 0, 1, ... in sorted order of the values."""

    def __init__(self, feature):
        self.feature = feature

    def execute(self, log, pipeline, **kwargs):
        features, _, _ = _labelled_part(pipeline.store.dataset)
        column = features[self.feature].to_numpy()
        values = sorted(set(column.tolist()))
        pipeline.store.segment_masks = {label: column == value for label, value in enumerate(values)}
        pipeline.store.segment_business_rules = {
            label: "`%s` == %r" % (self.feature, value) for label, value in enumerate(values)
        }
        pipeline.store.all_segment_labels = list(range(len(values)))


class LabelBiasStep(Step):
    """Per segment, the demographic parity difference of the actual labels between the groups."""

    def execute(self, log, pipeline, **kwargs):
        store = pipeline.store
        _, target, protected = _labelled_part(store.dataset)
        params = store.bias_params
        figures = {}
        for label, mask in store.segment_masks.items():
            result = metric_diff(
                metric=demographic_parity, pred=target.to_numpy()[mask], label=target.to_numpy()[mask],
                protected=protected.to_numpy()[mask], positive_outcome_label=params.positive_outcome_label,
                negative_outcome_label=params.negative_outcome_label, privileged=params.privileged,
                unprivileged=params.unprivileged,
            )
            figures[label] = result["demographic_parity"]
        store.segment_bias_metrics = figures


class IssueTablesStep(Step):
    """The tables of the identification: one issue per biased segment, six tests per segment."""

    def execute(self, log, pipeline, **kwargs):
        store = pipeline.store
        store.set_default("thresholds", [])
        store.thresholds.extend([("ProtectedStatsStep", "group_threshold", 10), ("ProfilerStep", "group_threshold", 10)])
        volumes = {label: int(np.sum(mask)) for label, mask in store.segment_masks.items()}
        frame = pd.DataFrame({"segment": list(volumes), "group_volume": list(volumes.values())})
        for name in ("profiler_dataframe_clean", "profiler_dataframe_top5", "sampling_dataframe_clean",
                     "proxy_dataframe_clean", "corr_dataframe_clean"):
            setattr(store, name, frame.copy())
        biased = list(store.biased_segment_labels)
        store.issues_dataframe_final = pd.DataFrame({"issue": ["skew_issue"] * len(biased), "segment": biased})
        store.issues_summary = pd.DataFrame({"issue": ["skew_issue"], "feature": [None], "segments": [biased]})
        store.nr_issues_tested = 6


def identify_pipeline(feature, cutoff=0.5):
    return Pipeline(steps=[LabelByFeatureStep(feature), LabelBiasStep(), RankBiasedSegmentsStep(cutoff=cutoff),
                           IssueTablesStep()], record_to_db=False)


def biased_dataset(n=400, seed=0):
    """Approvals driven by `x`, fewer of them for the unprivileged group in the first two of four cities."""
    rng = np.random.default_rng(seed)
    city = rng.integers(0, 4, size=n)
    group = np.where(rng.random(n) < 0.5, "m", "f")
    x = rng.normal(size=n)
    y = ((x - 0.8 * ((group == "f") & (city < 2)) + rng.normal(scale=0.5, size=n)) > 0).astype(int)
    table = frame(x=x, y=y, group=group, city=city.astype(float))
    return bias_dataset(table.iloc[:300], valid=table.iloc[300:], continuous=("x",), categorical=("city",))


def fitted_data_pipeline():
    """A data pipeline over `biased_dataset` that has run with a logistic regression."""
    model = vorq.Model(model_architecture=LogisticRegression())
    pipeline = DataPipeline(dataset=biased_dataset(), bias_params=PARAMS, model=model, record_to_db=False)
    pipeline.run()
    return pipeline
