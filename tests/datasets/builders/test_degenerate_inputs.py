import pandas as pd
import pytest

from vorq.datasets.builders import BiasDatasetBuilder, SimpleDatasetBuilder

FRAME = pd.DataFrame({"a": [1.0, 2.0, 3.0, 4.0, 5.0], "g": list("mfmfm"), "y": [0, 1, 0, 1, 1]})


def test_a_training_share_of_one_puts_the_rows_in_training_and_the_last_in_validation():
    dataset = SimpleDatasetBuilder.from_dataframe(FRAME, target_feature="y",
                                                  train_valid_test_splits=(1.0, 0.0, 0.0)).build()
    counts = (dataset.number_of_training_samples, dataset.number_of_validation_samples,
              dataset.number_of_testing_samples)
    assert counts == (4, 1, 0)


@pytest.mark.parametrize(
    "build",
    [
        lambda frame: SimpleDatasetBuilder.from_dataframe(frame, target_feature="y").build(),
        lambda frame: BiasDatasetBuilder.from_dataframe(frame, target_feature="y", protected_feature="g").build(),
    ],
    ids=["simple", "bias"],
)
def test_a_frame_without_rows_is_refused_saying_so(build):
    with pytest.raises(ValueError, match="^The data has no rows"):
        build(FRAME.iloc[:0])
