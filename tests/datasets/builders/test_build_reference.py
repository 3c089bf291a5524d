"""A dataset built from one whole frame equals the plain build: the frame copied, converted, cut
into features and target, split at random from lists of positions, each part copied and stacked."""
import warnings

import numpy as np
import pandas as pd
import pytest

from tests.helpers.reference_build import (
    assert_same_frames,
    reference_checksums,
    reference_frames,
    reference_split,
)
from vorq.datasets.builders import BiasDatasetBuilder, SimpleDatasetBuilder


def whole_frame(n=40):
    rng = np.random.default_rng(n)
    frame = pd.DataFrame(
        {
            "key": ["id%03d" % i for i in range(n)],
            "age": rng.integers(18, 90, n),
            "city": rng.choice(["Zürich", "Paris", "Köln"], n),
            "member": rng.random(n) < 0.5,
            "joined": rng.choice(["2024-01-31", "2023-12-01", "not a date"], n),
            "score": np.where(rng.random(n) < 0.2, np.nan, rng.standard_normal(n)),
            "balance": np.round(rng.normal(500, 100, n), 2).astype(str),
            "kind": pd.Categorical(rng.choice(["a", "b"], n)),
            "sex": rng.integers(0, 2, n),
            "approved": rng.integers(0, 2, n),
        },
        index=rng.permutation(n) + 1000,
    )
    frame.loc[frame.index[:3], "city"] = None
    return frame


DATE_FORMAT = "%Y-%m-%d"
SPLITS = [(0.6, 0.2, 0.2), (0.8, 0.2, 0.0), (0.5, 0.0, 0.5), (1.0, 0.0, 0.0), (0.0, 1.0, 0.0), (0.0, 0.3, 0.7)]
OPTIONS = dict(
    target_feature="approved", cat_features=["city", "kind", "member"], id_features=["key"], date_features=["joined"]
)


def reference_parts(frame, splits, seed, convert_date_cols, left_out):
    """Features, target and protected values (the column "sex"), each cut into the three parts."""
    data = frame.copy()
    SimpleDatasetBuilder.smart_convert_dataframe(
        data, date_features=["joined"], convert_date_cols=convert_date_cols, datetime_format=DATE_FORMAT
    )
    positions = reference_split(len(data.index), splits, seed)
    features = data.drop(columns=["approved"] + left_out)
    return [[whole.iloc[rows] for rows in positions] for whole in (features, data["approved"], data["sex"])]


@pytest.mark.parametrize("splits", SPLITS)
@pytest.mark.parametrize("seed, convert_date_cols", [(2, False), (7, True)])
def test_simple_build_equals_the_plain_build(splits, seed, convert_date_cols):
    frame = whole_frame()
    original = frame.copy()
    with warnings.catch_warnings():
        warnings.simplefilter("error", FutureWarning)
        dataset = SimpleDatasetBuilder.from_dataframe(
            frame, splits, random_seed=seed, convert_date_cols=convert_date_cols, datetime_format=DATE_FORMAT, **OPTIONS
        ).build()
    pd.testing.assert_frame_equal(frame, original)
    xs, ys, _ = reference_parts(frame, splits, seed, convert_date_cols, left_out=[])
    empty = [y.iloc[:0].rename(None) for y in ys]
    expected = reference_frames(xs, ys, empty, with_predictions=False)
    assert_same_frames(dataset, expected, [field for field in expected if "prediction" not in field])
    named = [("x_" + part, expected["_x_" + part]) for part in ("train", "valid", "test")]
    named += [("y_" + part, expected["_y_" + part]) for part in ("train", "valid", "test")]
    assert dataset.checksum == reference_checksums(named)


@pytest.mark.parametrize("splits", SPLITS[:3])
def test_build_with_predictions_equals_the_plain_build(splits):
    frame = whole_frame()
    dataset = SimpleDatasetBuilder.from_dataframe(frame, splits, prediction_feature="sex", **OPTIONS).build()
    xs, ys, predictions = reference_parts(frame, splits, 2, False, left_out=["sex"])
    expected = reference_frames(xs, ys, predictions, with_predictions=True)
    assert_same_frames(dataset, expected)
    named = [(prefix + "_" + name, expected["_%s_%s" % (prefix, name)])
             for prefix in ("x", "y", "prediction") for name in ("train", "valid", "test")]
    assert dataset.checksum == reference_checksums(named)


@pytest.mark.parametrize("splits", SPLITS[:3])
def test_bias_build_equals_the_plain_build(splits):
    frame = whole_frame()
    dataset = BiasDatasetBuilder.from_dataframe(frame, splits, protected_feature="sex", **OPTIONS).build()
    xs, ys, protected = reference_parts(frame, splits, 2, False, left_out=["sex"])
    expected = reference_frames(xs, ys, [y.iloc[:0] for y in ys], with_predictions=False)
    assert_same_frames(dataset, expected, ["_x_train", "_x_valid", "_x_test", "_all_features", "_all_target"])
    for stored, part in zip((dataset.protected_training, dataset.protected_validation, dataset.protected_testing), protected):
        pd.testing.assert_series_equal(stored, part.reset_index(drop=True), check_index_type=True)
    named = [("x_" + part, expected["_x_" + part]) for part in ("train", "valid", "test")]
    named += [(prefix + "_" + name, piece.reset_index(drop=True)) for prefix, pieces in (("y", ys), ("protected", protected))
              for name, piece in zip(("train", "valid", "test"), pieces)]
    assert dataset.checksum == reference_checksums(named)
