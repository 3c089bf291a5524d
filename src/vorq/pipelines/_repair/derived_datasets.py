"""Bias datasets derived from a parent dataset: its repaired and its binned copies. Each carries the
parent's lineage plus its own entry."""
from __future__ import annotations

from typing import Any, Dict, List, Optional

from vorq.datasets.pandas.bias_pandas_dataset import BiasPandasDataset

__all__ = ["feature_roles", "make_binned_dataset", "make_repaired_dataset", "roles_of_features"]


def feature_roles(dataset: Any) -> Dict[str, List[str]]:
    """A new role map of the dataset's features proper (id and date features left out)."""
    return {
        "features_col": list(dataset.feature_names),
        "cat_col": dataset.categorical_features,
        "cont_col": dataset.continuous_features,
    }


def roles_of_features(dataset: Any) -> Dict[str, List[str]]:
    """The dataset's own role map when it names exactly the feature columns that its feature tables
    hold, else one restricted to them: the tables leave the id and date features out, and a map that
    still names them cannot describe a dataset made from the tables."""
    if list(dataset.col["features_col"]) == list(dataset.feature_names):
        return dataset.col
    return feature_roles(dataset)


def make_repaired_dataset(parent_dataset: Any, x_train_r: Any, y_train_r: Any, protected_train_r: Any, x_valid_r: Any,
                          y_valid_r: Any, protected_valid_r: Any, x_test_r: Any, protected_test_r: Any, y_test_r: Any,
                          col: Dict[str, List[str]], name: Optional[str]) -> BiasPandasDataset:
    history = parent_dataset.history
    protected_name = parent_dataset.protected_name
    return BiasPandasDataset(
        x_train=x_train_r, y_train=y_train_r, protected_train=protected_train_r,
        x_valid=x_valid_r, y_valid=y_valid_r, protected_valid=protected_valid_r,
        x_test=x_test_r, y_test=y_test_r, protected_test=protected_test_r,
        col=col, history=history, protected_name=protected_name, name=name,
    )


def make_binned_dataset(parent_dataset: Any, x_train_b: Any, y_train_b: Any, protected_train_b: Any, x_valid_b: Any,
                        y_valid_b: Any, protected_valid_b: Any, x_test_b: Any, y_test_b: Any, protected_test_b: Any,
                        col: Dict[str, List[str]], name: Optional[str]) -> BiasPandasDataset:
    return BiasPandasDataset(
        x_train=x_train_b, y_train=y_train_b, protected_train=protected_train_b,
        x_valid=x_valid_b, y_valid=y_valid_b, protected_valid=protected_valid_b,
        x_test=x_test_b, y_test=y_test_b, protected_test=protected_test_b,
        col=col, history=parent_dataset.history, name=name,
    )
