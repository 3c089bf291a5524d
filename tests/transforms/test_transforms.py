import numpy as np
import pandas as pd
import pytest
import sklearn.preprocessing

from vorq import transforms
from vorq.transforms import ConvertUnknownToNaN, Dropna, EncodeLabels

CAT_MESSAGE = "'cat_col' must not be empty. Please pass in the" + " " * 30 + "list of columns with categorical data "
CONT_MESSAGE = "'cont_col' must not be empty. Please pass in the" + " " * 29 + "list of columns with continuous data "


def test_label_encoder_is_sklearns():
    assert transforms.LabelEncoder is sklearn.preprocessing.LabelEncoder


def test_convert_unknown_to_nan():
    frame = pd.DataFrame({"a": ["?", "x?", "y"], "b": [1.0, 2.0, 3.0]})
    converted, state = ConvertUnknownToNaN.encode(frame)
    assert state is None
    assert converted["a"].isna().tolist() == [True, False, False]
    assert converted.loc[1, "a"] == "x?"
    assert frame.loc[0, "a"] == "?"  # the input is not changed
    custom, _ = ConvertUnknownToNaN.encode(data=frame, unknown_symbol="y", ignored=1)
    assert custom["a"].isna().tolist() == [False, False, True]
    array = np.array([["?", "a"]], dtype=object)
    assert ConvertUnknownToNaN.encode(array)[0] is array
    assert ConvertUnknownToNaN.encode(["?"]) is None


def test_dropna():
    frame = pd.DataFrame({"a": [1.0, np.nan, 3.0], "b": ["x", "y", None]}, index=[10, 11, 12])
    dropped, state = Dropna.encode(frame)
    assert state is None and dropped.index.tolist() == [10] and len(frame) == 3
    clean = pd.DataFrame({"a": [1, 2]})
    result, _ = Dropna.encode(clean)
    pd.testing.assert_frame_equal(result, clean)
    assert result is not clean
    array = np.array([[1.0, 2.0], [np.nan, 1.0], [3.0, 4.0]])
    np.testing.assert_array_equal(Dropna.encode(array)[0], np.array([[1.0, 2.0], [3.0, 4.0]]))
    assert Dropna.encode("text") is None


@pytest.fixture
def frame():
    return pd.DataFrame(
        {"num": [10, 9, 10, 7], "height": [1.5, 1.6, 1.7, 1.8],
         "city": pd.Series(["b", "a", None, "b"], dtype=object, index=["r1", "r2", "r3", "r4"])},
        index=["r1", "r2", "r3", "r4"],
    )


def test_encode_labels_and_decode_back(frame):
    encoded, encoders = EncodeLabels.encode(frame, cont_col=["height"], cat_col=["num", "city"])
    assert list(encoded.columns) == ["num", "height", "city"]
    assert encoded.index.tolist() == ["r1", "r2", "r3", "r4"]
    # Codes follow the sorted texts: "10" < "7" < "9"; a missing value is a category of its own.
    assert encoded["num"].tolist() == [0, 2, 0, 1]
    assert encoded["city"].tolist() == [2, 1, 0, 2]  # "None" < "a" < "b"
    assert list(encoders) == ["num", "city"]
    assert all(isinstance(e, sklearn.preprocessing.LabelEncoder) for e in encoders.values())
    pd.testing.assert_series_equal(encoded["height"], frame["height"])

    decoded = EncodeLabels.decode(encoders, encoded, cont_col=["height"], cat_col=["num", "city"])
    assert list(decoded.columns) == ["height", "num", "city"]
    assert decoded.index.tolist() == ["r1", "r2", "r3", "r4"]
    assert decoded["num"].tolist() == ["10", "9", "10", "7"]
    assert decoded["city"].tolist() == ["b", "a", "None", "b"]
    pd.testing.assert_series_equal(decoded["height"], frame["height"])


def test_each_encode_makes_fresh_encoders(frame):
    _, first = EncodeLabels.encode(frame, cont_col=[], cat_col=["num", "height", "city"])
    _, second = EncodeLabels.encode(frame, cont_col=[], cat_col=["num", "height", "city"])
    assert first["num"] is not second["num"]


@pytest.mark.parametrize(
    "kwargs, error, message",
    [
        ({"data": [[1]], "cont_col": [], "cat_col": []}, TypeError, "'data' must be a Pandas DataFrame object"),
        ({}, ValueError, CAT_MESSAGE),
        ({"cont_col": ["height"]}, ValueError, CAT_MESSAGE),
        ({"cat_col": ["city"]}, ValueError, CONT_MESSAGE),
    ],
)
def test_encode_refusals(frame, kwargs, error, message):
    kwargs.setdefault("data", frame)
    with pytest.raises(error) as raised:
        EncodeLabels.encode(**kwargs)
    assert str(raised.value) == message


@pytest.mark.parametrize("kwargs, message", [({}, CAT_MESSAGE), ({"cat_col": ["city"]}, CONT_MESSAGE)])
def test_decode_refusals(frame, kwargs, message):
    with pytest.raises(ValueError) as raised:
        EncodeLabels.decode(encoder={}, data=frame, **kwargs)
    assert str(raised.value) == message


def test_column_named_in_neither_list_fails(frame):
    with pytest.raises(KeyError):
        EncodeLabels.encode(frame, cont_col=["height"], cat_col=["city"])


def test_empty_cat_col_passes_the_continuous_columns(frame):
    encoded, encoders = EncodeLabels.encode(frame, cont_col=["num", "height", "city"], cat_col=[])
    pd.testing.assert_frame_equal(encoded, frame)
    assert encoded is not frame and encoders == {}
