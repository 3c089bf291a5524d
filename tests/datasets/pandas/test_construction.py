"""The stored frames of a tabular dataset equal those of the plain copy-at-every-step build, on
parts of every column kind, and the parts of the caller stay the caller's."""
import warnings

import numpy as np
import pandas as pd
import pytest

from tests.helpers.reference_build import assert_same_frames, reference_checksums, reference_frames
from vorq.datasets.pandas import SimplePandasDataset
from vorq.datasets.pandas._construction import completed_parts

NAMES = ["age", "city", "member", "joined", "score", "visits", "key", "kind"]
ROLES = dict(
    feature_names=NAMES,
    categorical_features=["city", "member", "kind"],
    continuous_features=["age", "score", "visits"],
    date_features=["joined"],
    id_features=["key"],
)


def mixed(n, start=0):
    """n rows of every column kind: integers, text with a missing value, booleans, dates with a
    missing one, floats with NaN, nullable integers, text ids and categories; labels from `start`."""
    rng = np.random.default_rng(start)
    frame = pd.DataFrame(
        {
            "age": rng.integers(18, 90, n),
            "city": rng.choice(["Zürich", "Paris", None], n),
            "member": rng.random(n) < 0.5,
            "joined": pd.to_datetime("2024-01-01") + pd.to_timedelta(rng.integers(0, 900, n), unit="D"),
            "score": np.where(rng.random(n) < 0.2, np.nan, rng.standard_normal(n)),
            "visits": pd.array(np.where(rng.random(n) < 0.2, None, rng.integers(0, 9, n)), dtype="Int64"),
            "key": ["k%d" % (start + i) for i in range(n)],
            "kind": pd.Categorical(rng.choice(["a", "b"], n), categories=["a", "b"]),
        },
        index=range(start + 100, start + 100 + n),
    )
    if n:
        frame.loc[frame.index[0], "joined"] = pd.NaT
    return frame


def target(n, start=0, name="label", dtype=np.int64):
    return pd.Series(np.arange(n) % 2, index=range(start + 100, start + 100 + n), name=name, dtype=dtype)


def parts(sizes=(6, 3, 2), predictions=True):
    given = {}
    for (part, n), start in zip(zip(("train", "valid", "test"), sizes), (0, 10, 20)):
        given["x_" + part] = mixed(n, start)
        given["y_" + part] = target(n, start)
        if predictions:
            given["prediction_" + part] = target(n, start, name="pred").rename("pred")
    return given


def with_changes(given, **changes):
    result = dict(given)
    result.update(changes)
    return {name: value for name, value in result.items() if value is not None}


BASE = parts()
NO_PREDICTIONS = parts(predictions=False)
CASES = {
    "every column kind": (BASE, {}),
    "without predictions": (NO_PREDICTIONS, {}),
    "empty test part of the same types": (parts((6, 3, 0)), {}),
    "no test part given": (with_changes(BASE, x_test=None, y_test=None, prediction_test=None), {}),
    "empty training part": (
        with_changes(NO_PREDICTIONS, x_train=mixed(0), y_train=pd.Series([], dtype=float, name="label")),
        {},
    ),
    "empty test part of another target type": (
        with_changes(NO_PREDICTIONS, x_test=mixed(0), y_test=pd.Series([], dtype=float, name="label")),
        {},
    ),
    "empty validation part without column types": (
        with_changes(NO_PREDICTIONS, x_valid=pd.DataFrame(columns=NAMES), y_valid=pd.Series([], dtype=object, name="label")),
        {},
    ),
    "empty validation part of floats": (
        with_changes(NO_PREDICTIONS, x_valid=pd.DataFrame({name: pd.Series([], dtype=float) for name in NAMES})),
        {},
    ),
    "columns all missing in one part": (
        with_changes(
            NO_PREDICTIONS,
            x_valid=mixed(3, 10).assign(score=[None] * 3, joined=[None] * 3, visits=[np.nan] * 3, kind=[None] * 3),
        ),
        {},
    ),
    "all-missing column sharing its block with values": (
        with_changes(
            NO_PREDICTIONS,
            x_test=pd.DataFrame(
                {name: ["x", "y"] if name in ("city", "key") else [None, None] for name in NAMES}, index=[7, 8]
            ),
        ),
        {},
    ),
    "parts of other column types": (
        with_changes(
            NO_PREDICTIONS,
            x_valid=mixed(3, 10).astype({"age": float, "member": object}),
            y_valid=target(3, 10, dtype=float),
        ),
        {},
    ),
    "categories differing by part": (
        with_changes(NO_PREDICTIONS, x_test=mixed(2, 20).assign(kind=pd.Categorical(["c", "c"]))),
        {},
    ),
    "categories in another order": (
        with_changes(
            NO_PREDICTIONS,
            x_valid=mixed(3, 10).assign(kind=lambda f: f["kind"].cat.reorder_categories(["b", "a"])),
        ),
        {},
    ),
    "target names differing by part": (with_changes(NO_PREDICTIONS, y_valid=target(3, 10, name="other")), {}),
    "empty target part of another name": (
        with_changes(NO_PREDICTIONS, x_test=mixed(0), y_test=pd.Series([], dtype=np.int64, name="other")),
        {},
    ),
    "unnamed target": (
        {name: value.rename(None) if name.startswith("y_") else value for name, value in NO_PREDICTIONS.items()},
        {},
    ),
    "target shorter than its part": (with_changes(NO_PREDICTIONS, y_train=target(4)), {}),
    "prediction name without predictions": (NO_PREDICTIONS, {"prediction_name": "pred"}),
    "column labels other than the names": (
        {name: value.set_axis(range(len(NAMES)), axis=1) if name.startswith("x_") else value for name, value in NO_PREDICTIONS.items()},
        {},
    ),
}


@pytest.mark.parametrize("case", sorted(CASES))
def test_stored_frames_and_checksums_equal_the_plain_build(case):
    given, options = CASES[case]
    options = dict(options)
    prediction_name = options.pop("prediction_name", "pred" if "prediction_train" in given else None)
    with warnings.catch_warnings():
        # pandas warns where it means to type the stack otherwise in a coming version.
        warnings.simplefilter("error", FutureWarning)
        dataset = SimplePandasDataset(**given, **ROLES, target_name="label", prediction_name=prediction_name)
    xs, ys, predictions = completed_parts(
        NAMES, "label", prediction_name,
        *[[given.get(prefix + "_" + part) for part in ("train", "valid", "test")] for prefix in ("x", "y", "prediction")],
    )
    expected = reference_frames(xs, ys, predictions, prediction_name is not None)
    assert_same_frames(dataset, expected)
    named = [(prefix + "_" + part, expected["_%s_%s" % (prefix, part)]) for prefix in ("x", "y") for part in ("train", "valid", "test")]
    if prediction_name is not None:
        named += [("prediction_" + part, expected["_prediction_" + part]) for part in ("train", "valid", "test")]
    assert dataset.checksum == reference_checksums(named)


def test_the_callers_parts_are_neither_changed_nor_shared():
    given = parts()
    kept = {name: value.copy() for name, value in given.items()}
    dataset = SimplePandasDataset(**given, **ROLES, target_name="label", prediction_name="pred")
    for name, value in given.items():
        pd.testing.assert_frame_equal(pd.DataFrame(value), pd.DataFrame(kept[name]))
    before = {field: getattr(dataset, field).copy() for field in ("_x_train", "_all_features", "_all_data", "_all_training")}
    given["x_train"].iloc[0, 0] = -1
    given["y_train"].iloc[0] = 7
    for field, frame in before.items():
        pd.testing.assert_frame_equal(getattr(dataset, field), frame)
