import numpy as np
import pandas as pd
import pytest
from scipy.stats import ks_2samp

import vorq
from vorq import rule_text
from vorq.datasets.builders import BiasDatasetBuilder, SimpleDatasetBuilder
from vorq.pipeline import PipelineState
from vorq.pipelines import BiasEDAPipeline
from vorq.pipelines.eda_pipeline import GetEDASegmentsStep, hellinger_distance
from vorq.store import Store
from vorq._object_codes import holds_objects


def loans(rows=400, seed=0):
    """Applicants in four regions; the west approves nine in ten, the others three in ten."""
    rng = np.random.default_rng(seed)
    region = rng.choice(["north", "south", "east", "west"], rows)
    approved = (rng.random(rows) < np.where(region == "west", 0.9, 0.3)).astype(int)
    return pd.DataFrame({"age": rng.integers(20, 70, rows).astype(float), "region": region,
                         "income": np.round(rng.normal(50, 10, rows), 1), "approved": approved})


def dataset(frame, categorical_target=True, cat_features=("region",)):
    builder = SimpleDatasetBuilder.from_dataframe(x=frame, target_feature="approved", cat_features=list(cat_features),
                                                  train_valid_test_splits=(0.6, 0.4, 0.0))
    return (builder.set_categorical_target() if categorical_target else builder.set_continuous_target()).build()


@pytest.fixture(scope="module")
def planted():
    return dataset(loans())


def run(pipeline):
    pipeline.run()
    return pipeline.get_EDA_summary()


@pytest.mark.parametrize("arguments", [{}, {"dataset": None}])
def test_a_dataset_is_required(arguments):
    with pytest.raises(ValueError, match="^A BiasEDAPipeline object needs a Dataset.$"):
        BiasEDAPipeline(**arguments)


def test_construction(planted):
    store = Store()
    asked = ["region", "age"]
    pipeline = BiasEDAPipeline(dataset=planted, store=store, sensitive_features=asked)
    asked.append("income")
    assert pipeline.sensitive_features == ["region", "age"] and pipeline.store is store
    assert store.dataset is planted and store.tags == ["Bias EDA pipeline"]
    BiasEDAPipeline(dataset=planted, store=store)
    assert store.tags == ["Bias EDA pipeline"] * 2
    assert pipeline.name.startswith("EdaPipeline") and pipeline.state == PipelineState.IDLE
    assert BiasEDAPipeline(dataset=planted, sensitive_features=[]).sensitive_features == list(planted.feature_names)
    with pytest.raises(TypeError):
        BiasEDAPipeline(planted, None, None, None, 0.05, 1, True, 13, store=store)


@pytest.mark.parametrize("categorical_target, given, expected", [
    (True, None, hellinger_distance), (False, None, ks_2samp), (False, max, max)])
def test_the_distance_follows_the_target_unless_given(categorical_target, given, expected):
    frame = loans(60)
    chosen = BiasEDAPipeline(dataset=dataset(frame, categorical_target), distance_metric=given).distance_metric
    assert chosen is expected


def test_the_step_defaults():
    step = GetEDASegmentsStep()
    assert (step.sensitive_features, step.distance_metric, step.significance_threshold, step.min_samples,
            step.simplify_segments) == (None, ks_2samp, 0.05, 1, True)


def test_the_planted_group_is_listed_first(planted):
    summary = run(BiasEDAPipeline(dataset=planted, sensitive_features=["region", "age"], min_samples=20))
    assert list(summary.columns) == ["segment", "sample_size", "distance", "pvalue", "segment_mask"]
    assert summary["segment"].iloc[0] == '`region` == "west"'
    assert (summary["pvalue"] < 0.05).all() and summary["distance"].is_monotonic_decreasing
    west = (planted.feature("region") == "west").to_numpy()
    assert np.array_equal(summary["segment_mask"].iloc[0], west)
    assert summary["sample_size"].iloc[0] == west.sum()


@pytest.mark.parametrize("name", [None, "named"])
def test_two_runs_with_one_seed_give_equal_frames(planted, name):
    first = run(BiasEDAPipeline(dataset=planted, sensitive_features=["region", "age"], min_samples=40, name=name))
    second = run(BiasEDAPipeline(dataset=planted, sensitive_features=["region", "age"], min_samples=40, name=name))
    pd.testing.assert_frame_equal(first.drop(columns="segment_mask"), second.drop(columns="segment_mask"))
    assert len(first) > 1


def test_merging_drops_sub_segments_that_do_not_differ(planted):
    arguments = {"dataset": planted, "sensitive_features": ["region", "age"], "min_samples": 20}
    merged = run(BiasEDAPipeline(simplify_segments=True, **arguments))
    kept = run(BiasEDAPipeline(simplify_segments=False, **arguments))
    assert set(merged["segment"]) < set(kept["segment"])


def test_the_summary_handed_out_is_a_copy(planted):
    pipeline = BiasEDAPipeline(dataset=planted, sensitive_features=["region"], min_samples=50)
    with pytest.raises(AttributeError):
        pipeline.get_EDA_summary()
    first = run(pipeline)
    first.loc[0, "segment"] = "changed"
    assert pipeline.get_EDA_summary().loc[0, "segment"] == '`region` == "west"'


def test_numbers_held_as_text_reach_the_tree_as_numbers(monkeypatch):
    frame = loans(80).assign(code=lambda f: (f["age"] // 10).astype(int).astype(str), word=lambda f: f["region"])
    seen = {}

    class Spy(GetEDASegmentsStep):
        def execute(self, log, pipeline, **kwargs):
            import vorq.pipelines.eda_pipeline as module

            real = module.VorqEDADecisionTree

            def capture(x, y, **config):
                seen["x"] = x
                return real(x=x, y=y, **config)

            monkeypatch.setattr(module, "VorqEDADecisionTree", capture)
            super().execute(log, pipeline, **kwargs)

    pipeline = BiasEDAPipeline(dataset=dataset(frame, cat_features=("region", "code", "word")),
                               sensitive_features=["code", "word"], min_samples=40)
    pipeline.steps = [Spy(["code", "word"], hellinger_distance, 0.05, 40, True)]
    pipeline.init_steps = lambda: None
    pipeline.run()
    assert seen["x"]["code"].dtype.kind == "i" and holds_objects(seen["x"]["word"].dtype)


def test_an_unknown_sensitive_feature_fails_the_run(planted):
    pipeline = BiasEDAPipeline(dataset=planted, sensitive_features=["region", "height"])
    with pytest.raises(ValueError, match="^Unknown feature height$"):
        pipeline.run()
    assert pipeline.state == PipelineState.FAILED


def test_the_shipped_loan_sample():
    frame = vorq.load_sample("loan_applications")
    loans_dataset = BiasDatasetBuilder.from_dataframe(
        x=frame, target_feature="approved", protected_feature="gender", retain_protected_feature=True,
        cat_features=["gender", "region", "home_ownership", "loan_purpose"],
    ).set_categorical_target().build()
    summary = run(BiasEDAPipeline(dataset=loans_dataset, sensitive_features=["gender", "region"], min_samples=250))
    assert len(summary) > 0 and (summary["pvalue"] < 0.05).all()
    assert all("gender" in name or "region" in name for name in summary["segment"])


def test_a_real_table_with_a_derived_group():
    from sklearn.datasets import load_breast_cancer

    bunch = load_breast_cancer(as_frame=True)
    frame = bunch.frame[["mean radius", "mean texture", "target"]].rename(columns={"target": "approved"})
    # Large tumours are mostly malignant (target 0): the derived band should stand out.
    frame["size band"] = pd.cut(frame["mean radius"], [0, 12, 15, 100], labels=["small", "medium", "large"]).astype(str)
    table = dataset(frame, cat_features=("size band",))
    summary = run(BiasEDAPipeline(dataset=table, sensitive_features=["size band", "mean texture"], min_samples=50))
    large = (table.feature("size band") == "large").to_numpy()
    assert '`size band` == "large"' in set(summary["segment"])
    assert not (summary["segment_mask"].iloc[0] & ~large).any()


def awkward_table(rows=48, seed=3):
    """Features of every awkward kind: ids beyond a float's integers, 64-bit hashes, floats near the
    largest, a small integer type, a pandas categorical, integer codes and texts with missing values
    and truth values; the truth values, which the dataset counts continuous, move the target."""
    rng = np.random.default_rng(seed)
    flag = rng.random(rows) < 0.5
    return pd.DataFrame({
        "id": rng.choice(np.array([0, 2**60, 2**60 + 1], dtype=np.int64), rows),
        "hash": rng.integers(-2**63, 2**63 - 1, rows, dtype=np.int64, endpoint=True),
        "huge": rng.choice([1e300, -1e300, 0.5], rows),
        "small": rng.integers(-3, 3, rows).astype(np.int8),
        "kind": pd.Categorical(rng.choice(["a", "b", None], rows)),
        "code": rng.choice([6.0, 7.0, np.nan], rows),
        "word": pd.Series(rng.choice(["x", 'q"u', None], rows), dtype=object),
        "flag": flag,
        "approved": (rng.random(rows) < np.where(flag, 0.9, 0.2)).astype(int),
    })


@pytest.mark.parametrize("simplify", [False, True])
def test_every_segment_of_awkward_features_reads_back_to_its_rows(simplify):
    frame = awkward_table()
    table = dataset(frame, cat_features=("kind", "code", "word", "small"))
    summary = run(BiasEDAPipeline(dataset=table, min_samples=4, significance_threshold=1.01,
                                  simplify_segments=simplify))
    features = pd.DataFrame({name: table.feature(name) for name in table.feature_names})
    assert "`flag` == True" in set(summary["segment"])
    for name, mask in zip(summary["segment"], summary["segment_mask"]):
        rows = np.ones(len(frame), dtype=bool) if name == "all" else rule_text.evaluate(features, name)
        assert rows.tolist() == mask.tolist(), name
