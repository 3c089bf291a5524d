"""The repair road end to end on the shipped loan sample (text categories, a text protected attribute)
and on a real table: data pipeline, debias pipeline with identification and repair, evaluation."""
import warnings

import numpy as np
import pandas as pd
import pytest

from vorq.metrics import equal_opportunity, true_pos_rate
from vorq.pipeline import PipelineState
from vorq.pipelines import DataPipeline, DebiasPipeline, EvaluateDebiasPipeline, RepairResamplePipeline

from pipelines.debias_standins import identify_pipeline
from helpers.sample_cases import breast_cancer_case, loan_case

KPIS = ["nr_issues_found", "nr_issues_tested", "nr_pipelines_run", "types_pipeline_run", "percentage_fn_privileged",
        "percentage_fn_unprivileged", "diff_priv_unpriv_due_mislabel", "nr_customers_mislabeled_due_bias",
        "additional_good_customers_potential_gain", "decrease_in_diff_priv_unpriv_due_mislabel",
        "decrease_in_nr_customers_mislabeled_due_bias", "percentage_capture_additional_good_customers"]


@pytest.fixture(params=[loan_case, breast_cancer_case], ids=["loan sample", "breast cancer"])
def case(request):
    return request.param()


def test_debias_with_repair_and_its_evaluation(case):
    dataset, bias_params, model, segment_feature = case
    with warnings.catch_warnings():
        warnings.simplefilter("error", UserWarning)  # fitted and asked with the same kind of input
        data = DataPipeline(dataset=dataset, bias_params=bias_params, model=model,
                            metrics=[true_pos_rate, equal_opportunity], record_to_db=False)
        data.run()
        baseline = dict(data.store.kpis)
        debias = DebiasPipeline(data, metrics=[true_pos_rate, equal_opportunity],
                                identify_pipeline=identify_pipeline(segment_feature),
                                repair_pipeline=RepairResamplePipeline(pipeline=data))
        debias.run()
        evaluation = EvaluateDebiasPipeline(debias_pipeline=debias, record_to_db=False)
        evaluation.run()
    assert data.state == debias.state == evaluation.state == PipelineState.COMPLETE

    # The data pipeline binned every continuous feature and coded the text ones.
    binned = data.store.binned_dataset.features_training
    assert set(data.store.feature_thresholds) == set(dataset.continuous_features)
    assert binned.dtypes.eq(np.float64).all() and not binned.isna().any().any()
    assert binned[list(dataset.continuous_features)].max().max() == 10

    repaired = debias.get_repaired_dataset()
    assert repaired.number_of_training_samples > 0 and list(repaired.feature_names) == list(dataset.feature_names)
    pd.testing.assert_frame_equal(repaired.features_validation, dataset.features_validation)
    store = debias.store
    for metric_map in (store.computed_metrics, store.protected_metrics, store.diff_metrics):
        assert list(metric_map) == [data.name, debias.name]
    assert store.computed_metrics[debias.name][0].keys() == {"true_pos_rate"}
    assert store.diff_metrics[debias.name][0].keys() == {"equal_opportunity"}
    changed = store.compared_pred_metrics
    assert changed["all_outcome_changed"] == changed["pos_outcome_changed"] + changed["neg_outcome_changed"]
    assert changed["count_all_pos_changed"] == -changed["count_all_neg_changed"]

    kpis = debias.get_kpis()
    assert list(kpis) == KPIS and data.store.kpis == baseline
    for figure, decrease in (("diff_priv_unpriv_due_mislabel", "decrease_in_diff_priv_unpriv_due_mislabel"),
                             ("nr_customers_mislabeled_due_bias", "decrease_in_nr_customers_mislabeled_due_bias")):
        origin = baseline[figure]
        assert kpis[decrease] == (0 if origin == 0 else pytest.approx(100 * (origin - kpis[figure]) / origin))
    assert all(type(kpis[key]) is int for key in ("nr_issues_found", "nr_issues_tested", "nr_pipelines_run"))

    # Before and after the repair, side by side.
    assert evaluation.get_issues_summary_before_repair() is store.issues_summary
    after = evaluation.get_issues_summary_after_repair()
    assert isinstance(after, pd.DataFrame) and after is not store.issues_summary
    assert evaluation.get_dataset() is repaired
    labels = evaluation.get_identify_segment_all_labels()
    assert labels and sum(len(evaluation.get_identify_segment_by_label(label)[0]) for label in labels) \
        == repaired.number_of_training_samples
    assert evaluation.name in evaluation.store.computed_metrics


@pytest.mark.parametrize("missing", [False, True], ids=["complete", "with missing values"])
def test_the_road_through_the_bias_source_identification_takes_text_categories(missing):
    """Resampling stacks the training rows of a text category and a number into one array of objects;
    the rerun on the repaired data measures that number as a number. Missing numbers and texts do not
    stop the clustering."""
    import vorq
    from helpers.sample_cases import model_for
    from vorq.pipelines import IdentifyBiasSources

    rng = np.random.default_rng(0)
    rows = 300
    table = pd.DataFrame({"income": rng.normal(size=rows), "city": rng.choice(["Paris", "Rome", "Oslo"], rows),
                          "gender": rng.choice(["male", "female"], rows)})
    table["approved"] = ((table["income"] > 0) | (table["city"] == "Paris")).astype(int)
    if missing:
        table.loc[::9, "income"] = np.nan
        table.loc[4::13, "city"] = None
    bias_params = vorq.BiasDatasetBuilder.bias_params(protected="gender", privileged="male", unprivileged="female",
                                                      positive_outcome_label=1, negative_outcome_label=0)
    dataset = vorq.BiasDatasetBuilder.dataset(features=table, label="approved", bias_params=bias_params,
                                              register_creation=False)
    metrics = [true_pos_rate, equal_opportunity]
    with warnings.catch_warnings():
        warnings.simplefilter("error", UserWarning)  # fitted and asked with the same kind of input
        data = DataPipeline(dataset=dataset, bias_params=bias_params, model=model_for(dataset, ["city"]),
                            metrics=metrics, record_to_db=False)
        data.run()
        identify = IdentifyBiasSources(nr_groups=4, group_def=["unsupervised"], fit_metrics=metrics,
                                       min_cluster_size=20, record_to_db=False)
        debias = DebiasPipeline(data, metrics=metrics, identify_pipeline=identify,
                                repair_pipeline=RepairResamplePipeline(pipeline=data), record_to_db=False)
        debias.run()
        evaluation = EvaluateDebiasPipeline(debias_pipeline=debias, record_to_db=False)
        evaluation.run()
    assert data.state == debias.state == evaluation.state == PipelineState.COMPLETE
    proxies = evaluation.store.proxy_dataframe_clean
    income = proxies[proxies["feature_name"] == "income"]["correlation"]
    assert len(income) > 0 and income.map(lambda value: isinstance(value, float)).all()
