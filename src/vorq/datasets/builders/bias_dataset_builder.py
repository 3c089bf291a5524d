from __future__ import annotations

from typing import Any, Dict, List, Optional, Tuple

import numpy as np
import pandas as pd
from numpy.random import RandomState

from vorq.biasparams import BiasParams, require_bias_params
from vorq.config import use_config_for_missing_args, use_config_section_for_missing_args
from vorq.datasets.bias_dataset import BiasDataset
from vorq.datasets.builders._argument_kinds import (
    require_frame,
    require_name_lists,
    require_split_inputs,
    require_whole_inputs,
)
from vorq.datasets.builders._builder_help import with_dataset_arguments
from vorq.datasets.builders._frames_and_roles import (
    PART_NAMES,
    SPLIT_INPUTS,
    DatasetError,
    as_numbers,
    handed_on,
    parts_to_hand_on,
    refuse_text_beside_other_kinds,
    refuse_unbuildable_values,
    registered,
    source_options,
    target_apart,
    whole_to_hand_on,
)
from vorq.datasets.builders.simple_dataset_builder import SimpleDatasetBuilder
from vorq.datasets.pandas.bias_pandas_dataset import BiasPandasDataset


# What the configurable entry points take for the protected column, and what they hand on for it.
_PROTECTED_INPUTS = ("bias_params", "remove_protected_from_features")


def _protected_options(bias_params: Optional[BiasParams], remove_protected_from_features: bool) -> Dict[str, Any]:
    return {
        "protected_feature": None if bias_params is None else bias_params.protected,
        "retain_protected_feature": not remove_protected_from_features,
    }


class BiasDatasetBuilder(SimpleDatasetBuilder):
    def reset(self) -> "BiasDatasetBuilder":
        super().reset()
        self.protected_data = pd.Series(dtype=np.int64)
        self.protected_training_data = pd.Series(dtype=np.int64)
        self.protected_validation_data = pd.Series(dtype=np.int64)
        self.protected_testing_data = pd.Series(dtype=np.int64)
        self.protected_name: Optional[str] = None
        self.retain_protected_feature = False
        return self

    def add_protected_data(self, protected_data: pd.Series) -> "BiasDatasetBuilder":
        self.protected_data = protected_data
        return self

    def add_protected_training_data(self, protected_training_data: pd.Series) -> "BiasDatasetBuilder":
        self.protected_training_data = protected_training_data
        return self

    def add_protected_validation_data(self, protected_validation_data: pd.Series) -> "BiasDatasetBuilder":
        self.protected_validation_data = protected_validation_data.copy()
        return self

    def add_protected_testing_data(self, protected_testing_data: pd.Series) -> "BiasDatasetBuilder":
        self.protected_testing_data = protected_testing_data.copy()
        return self

    def add_protected_name(self, protected_name: str) -> "BiasDatasetBuilder":
        self.protected_name = protected_name
        return self

    def set_retain_protected_feature(self, retain_protected_feature: bool) -> "BiasDatasetBuilder":
        self.retain_protected_feature = retain_protected_feature
        return self

    def _whole_data(self) -> List[Tuple[str, Any]]:
        return super()._whole_data() + [("protected", self.protected_data)]

    def _given_parts(self) -> Dict[str, Any]:
        parts = super()._given_parts()
        parts.update(
            protected_train=self.protected_training_data,
            protected_valid=self.protected_validation_data,
            protected_test=self.protected_testing_data,
        )
        return parts

    def build(self) -> BiasDataset:
        return BiasPandasDataset(
            **self._parts(),
            col={
                "features_col": self.feature_names,
                "cat_col": self.categorical_features,
                "cont_col": self.continuous_features,
            },
            id_features=self.id_features,
            date_features=self.date_features,
            target_name=self.target_name,
            protected_name=self.protected_name,
            prediction_name=self.prediction_name,
            name=self.name,
            target_categorical=self.target_categorical,
        )

    # ------------------------------------------------------------ the protected column

    @staticmethod
    def _invented_name(generator: RandomState) -> str:
        """The name of an invented protected column, from the generator's first draw."""
        return "protected_feature" + format(int(generator.randint(1, 1000)), "04")

    @staticmethod
    def _place_invented(frame: pd.DataFrame, name: str, values: np.ndarray, before_target: bool) -> None:
        """Put the invented column on a working copy: last, or, when the target is to be found
        as the last column, just before it, so that the invented column never becomes the target."""
        if name in frame.columns or not before_target or len(frame.columns) == 0:
            frame[name] = values
        else:
            frame.insert(len(frame.columns) - 1, name, values)

    @staticmethod
    def _categorical_without(categorical: Optional[List[Any]], protected_name: str) -> Optional[List[Any]]:
        if categorical is not None and protected_name in categorical:
            categorical.remove(protected_name)
        return categorical

    @staticmethod
    def _continuous_without(continuous: Optional[List[Any]], protected_name: str) -> Optional[List[Any]]:
        """The continuous names handed on less the protected column's, which is no feature once taken out:
        they only say which features are not categorical, and a name that is no column is refused."""
        if continuous is None or protected_name not in continuous:
            return continuous
        return [name for name in continuous if name != protected_name]

    @classmethod
    def from_dataframe(
        cls,
        x: pd.DataFrame,
        train_valid_test_splits: Tuple[float, float, float] = (0.6, 0.2, 0.2),
        target_feature: Optional[str] = None,
        prediction_feature: Optional[str] = None,
        cat_features: Optional[List[str]] = None,
        cont_features: Optional[List[str]] = None,
        id_features: Optional[List[str]] = None,
        date_features: Optional[List[str]] = None,
        dataset_name: Optional[str] = None,
        convert_date_cols: bool = False,
        datetime_format: str = "",
        random_seed: int = 2,
        retain_protected_feature: bool = False,
        protected_feature: Optional[str] = None,
    ) -> "BiasDatasetBuilder":
        require_frame(x, "x")
        require_name_lists(cat_features=cat_features, cont_features=cont_features, id_features=id_features,
                           date_features=date_features)
        return cls._from_whole(x, None, handed_on(locals(), "x"))

    @classmethod
    def _from_whole(cls, x: pd.DataFrame, target: Any, options: Dict[str, Any]) -> "BiasDatasetBuilder":
        options = dict(options)
        protected_feature = options.pop("protected_feature")
        retain_protected_feature = options.pop("retain_protected_feature")
        target_feature, cat_features = options["target_feature"], options["cat_features"]
        # A target paired apart from the features is handed on apart; one that a role names as another
        # column is set beside them, as in a frame given whole.
        x, target = target_apart(x, target, target_feature, [options["prediction_feature"], protected_feature])
        generator = RandomState(options["random_seed"])
        # A shallow copy takes the invented column without touching the caller's frame; the
        # features are copied once, when the simple builder takes them apart from the target.
        data = x.copy(deep=False)
        # A copy, which the caller never sees changed; a tuple or an array of names is taken as a list is.
        categorical = None if cat_features is None else list(cat_features)
        if protected_feature is None:
            protected_name = cls._invented_name(generator)
            values = generator.choice([0, 1], size=len(data.index))
            before_target = bool(retain_protected_feature) and not target_feature and target is None
            cls._place_invented(data, protected_name, values, before_target=before_target)
        else:
            if protected_feature not in data.columns:
                raise DatasetError("Protected feature " + str(protected_feature) + " not present in dataframe.")
            protected_name = protected_feature
        protected_values = data[protected_name].copy()
        if not retain_protected_feature:
            # The source below looks through the columns it is handed; this one it is not.
            refuse_unbuildable_values([protected_values.to_frame()], " of the dataframe")
            refuse_text_beside_other_kinds([protected_values.to_frame()], " of the dataframe")
            categorical = cls._categorical_without(categorical, protected_name)
            options["cont_features"] = cls._continuous_without(options["cont_features"], protected_name)
            # Deleting a column from a shallow copy leaves the other columns as views of the same blocks.
            without_protected = data.copy(deep=False)
            del without_protected[protected_name]
        else:
            without_protected = data
        options["cat_features"] = categorical
        builder = super(BiasDatasetBuilder, cls)._from_whole(without_protected, target, options)
        builder.add_protected_data(protected_values)
        builder.add_protected_name(protected_name)
        return builder

    @classmethod
    def from_split_dataframes(
        cls,
        training: Optional[pd.DataFrame] = None,
        validation: Optional[pd.DataFrame] = None,
        testing: Optional[pd.DataFrame] = None,
        target_feature: Optional[str] = None,
        prediction_feature: Optional[str] = None,
        cat_features: Optional[List[str]] = None,
        cont_features: Optional[List[str]] = None,
        id_features: Optional[List[str]] = None,
        date_features: Optional[List[str]] = None,
        convert_date_cols: bool = False,
        datetime_format: str = "",
        dataset_name: Optional[str] = None,
        random_seed: int = 2,
        protected_feature: Optional[str] = None,
        retain_protected_feature: bool = False,
    ) -> "BiasDatasetBuilder":
        options = handed_on(
            locals(),
            "training", "validation", "testing", "cat_features", "random_seed",
            "protected_feature", "retain_protected_feature",
        )
        for part, frame in zip(PART_NAMES, (training, validation, testing)):
            require_frame(frame, part, optional=True)
        require_name_lists(cat_features=cat_features, cont_features=cont_features, id_features=id_features,
                           date_features=date_features)
        categorical = None if cat_features is None else list(cat_features)
        protected_name, frames = cls._split_frames_with_protected(
            [training, validation, testing], protected_feature, RandomState(random_seed),
            before_target=bool(retain_protected_feature) and target_feature is None,
        )
        if not retain_protected_feature:
            cls._refuse_unbuildable_protected(frames, protected_name)
            without_protected = [None if frame is None else frame.drop(columns=[protected_name]) for frame in frames]
            categorical = cls._categorical_without(categorical, protected_name)
            options["cont_features"] = cls._continuous_without(options["cont_features"], protected_name)
        else:
            without_protected = frames
        builder = super(BiasDatasetBuilder, cls).from_split_dataframes(
            training=without_protected[0], validation=without_protected[1], testing=without_protected[2],
            cat_features=categorical, **options
        )
        protected = [
            pd.Series(dtype=np.int64) if frame is None else cls._numeric_if_possible(frame[protected_name])
            for frame in frames
        ]
        return (
            builder.add_protected_training_data(protected[0])
            .add_protected_validation_data(protected[1])
            .add_protected_testing_data(protected[2])
            .add_protected_name(protected_name=protected_name)
        )

    @classmethod
    def _refuse_unbuildable_protected(cls, frames: List[Optional[pd.DataFrame]], protected_name: str) -> None:
        """The checks of the split source below for the protected column, which it is not handed."""
        for part_name, frame in zip(PART_NAMES, frames):
            if frame is not None:
                refuse_unbuildable_values([frame[[protected_name]]], " of the " + part_name + " dataframe")
                protected_values = cls._numeric_if_possible(frame[protected_name]).to_frame()
                refuse_text_beside_other_kinds([protected_values], " of the " + part_name + " dataframe")

    @classmethod
    def _split_frames_with_protected(
        cls, frames: List[Optional[pd.DataFrame]], protected_feature: Optional[str], generator: RandomState,
        before_target: bool,
    ) -> Tuple[str, List[Optional[pd.DataFrame]]]:
        """The name of the protected column and the split frames holding it: without a name given,
        copies of the frames with an invented column drawn part by part; else the frames as given,
        each checked to hold the named column."""
        if protected_feature is None:
            protected_name = cls._invented_name(generator)
            # The invented column goes on copies: the caller's frames are never written to.
            frames = [None if frame is None else frame.copy() for frame in frames]
            for frame in frames:
                if frame is not None:
                    values = generator.choice([0, 1], size=len(frame.index))
                    cls._place_invented(frame, protected_name, values, before_target=before_target)
            return protected_name, frames
        for part_name, frame in zip(PART_NAMES, frames):
            if frame is not None and protected_feature not in frame.columns:
                raise DatasetError(
                    "Protected feature " + str(protected_feature) + " not present in " + part_name + " dataframe."
                )
        return protected_feature, frames

    @staticmethod
    def _numeric_if_possible(values: pd.Series) -> pd.Series:
        numbers = as_numbers(values)
        return values if numbers is None else numbers

    @classmethod
    def from_nparray(
        cls,
        x: np.ndarray,
        feature_names: List[str],
        target_feature: Optional[str] = None,
        prediction_feature: Optional[str] = None,
        cat_features: Optional[List[str]] = None,
        cont_features: Optional[List[str]] = None,
        id_features: Optional[List[str]] = None,
        date_features: Optional[List[str]] = None,
        convert_date_cols: bool = False,
        datetime_format: str = "",
        dataset_name: Optional[str] = None,
        train_valid_test_splits: Tuple[float, float, float] = (0.6, 0.2, 0.2),
        random_seed: int = 2,
        protected_feature: Optional[str] = None,
        retain_protected_feature: bool = False,
    ) -> "BiasDatasetBuilder":
        return cls._from_array(x, feature_names, handed_on(locals(), "x", "feature_names"))

    @classmethod
    def from_split_nparrays(
        cls,
        training: np.ndarray,
        validation: np.ndarray,
        testing: np.ndarray,
        feature_names: List[str],
        target_feature: Optional[str] = None,
        prediction_feature: Optional[str] = None,
        cat_features: Optional[List[str]] = None,
        cont_features: Optional[List[str]] = None,
        id_features: Optional[List[str]] = None,
        date_features: Optional[List[str]] = None,
        convert_date_cols: bool = False,
        datetime_format: str = "",
        dataset_name: Optional[str] = None,
        protected_feature: Optional[str] = None,
    ) -> "BiasDatasetBuilder":
        options = handed_on(locals(), "training", "validation", "testing", "feature_names")
        return cls._from_arrays((training, validation, testing), feature_names, options)

    # ------------------------------------------------------------ configurable entry points

    @classmethod
    @use_config_for_missing_args
    @with_dataset_arguments
    def dataset(
        cls,
        features: pd.DataFrame,
        target: Optional[pd.DataFrame] = None,
        label: Optional[str] = None,
        prediction: Optional[str] = None,
        cat_col: Optional[List[str]] = None,
        cont_col: Optional[List[str]] = None,
        train_valid_test_splits: Tuple[float, float, float] = (0.8, 0.2, 0.0),
        id_col: Optional[List[str]] = None,
        date_col: Optional[List[str]] = None,
        bias_params: Optional[BiasParams] = None,
        convert_date_cols: bool = False,
        datetime_format: str = "",
        remove_protected_from_features: bool = True,
        random_seed: int = 2,
        name: Optional[str] = None,
        register_creation: bool = True,
    ) -> BiasDataset:
        """A bias dataset from one data frame: a dataset (as ``SimpleDatasetBuilder.dataset`` makes it)
        that also knows the protected attribute, its privileged and unprivileged groups and the
        outcome labels, for the bias scans.

        Parameters
        ----------
        {dataset_arguments}
        bias_params : BiasParams
            The protected attribute and its groups, made by ``BiasDatasetBuilder.bias_params``.
        remove_protected_from_features : bool, default True
            Keep the protected column beside the features rather than among them, so that a model
            is not fitted on it.

        Returns
        -------
        BiasDataset

        Examples
        --------
        >>> import vorq
        >>> frame = vorq.load_sample("loan_applications")[["age", "income", "gender", "approved"]]
        >>> bias = vorq.BiasDatasetBuilder.bias_params(protected="gender", privileged="male",
        ...     unprivileged="female", positive_outcome_label=1, negative_outcome_label=0)
        >>> dataset = vorq.BiasDatasetBuilder.dataset(features=frame, label="approved", bias_params=bias)
        >>> dataset.feature_names
        ('age', 'income')
        """
        options = source_options(locals(), "features", "target", *_PROTECTED_INPUTS)
        require_whole_inputs(locals())
        require_bias_params(bias_params)
        features, paired = whole_to_hand_on(features, target, label)
        options.update(_protected_options(bias_params, remove_protected_from_features))
        return registered(BiasDatasetBuilder._from_whole(features, paired, options).build(), register_creation)

    @classmethod
    @use_config_section_for_missing_args(section_name="dataset")
    def datasets(
        cls,
        training_features: Optional[pd.DataFrame] = None,
        training_target: Optional[pd.DataFrame] = None,
        validation_features: Optional[pd.DataFrame] = None,
        validation_target: Optional[pd.DataFrame] = None,
        testing_features: Optional[pd.DataFrame] = None,
        testing_target: Optional[pd.DataFrame] = None,
        label: Optional[str] = None,
        prediction: Optional[str] = None,
        cat_col: Optional[List[str]] = None,
        cont_col: Optional[List[str]] = None,
        bias_params: Optional[BiasParams] = None,
        remove_protected_from_features: bool = True,
        id_col: Optional[List[str]] = None,
        date_col: Optional[List[str]] = None,
        convert_date_cols: bool = False,
        datetime_format: str = "",
        name: Optional[str] = None,
        register_creation: bool = True,
    ) -> BiasDataset:
        """A bias dataset from frames already split into training, validation and testing parts, each
        target paired with its part's features row by row as `SimpleDatasetBuilder.datasets` pairs them:
        a series or frame by index label, which must be the same labels as the features' (else a
        `ValueError` names the part and the labels that differ; `reset_index(drop=True)` on both pairs
        them by position), an array or list by position."""
        options = source_options(locals(), *SPLIT_INPUTS, *_PROTECTED_INPUTS)
        require_split_inputs(locals())
        require_bias_params(bias_params)
        options.update(_protected_options(bias_params, remove_protected_from_features))
        training, validation, testing = parts_to_hand_on(locals())
        builder = BiasDatasetBuilder.from_split_dataframes(
            training=training, validation=validation, testing=testing, **options
        )
        return registered(builder.build(), register_creation)

    @classmethod
    @use_config_section_for_missing_args(section_name="dataset")
    def bias_params(
        cls,
        bias_params: Optional[BiasParams] = None,
        protected: Any = None,
        privileged: Any = None,
        unprivileged: Any = None,
        positive_outcome_label: Any = None,
        negative_outcome_label: Any = None,
    ) -> BiasParams:
        """The bias parameters of a dataset: which column is the protected attribute, which of its
        values make the privileged and the unprivileged group, and which target labels are the
        positive and the negative outcome. The two groups may not share a value.

        Parameters
        ----------
        bias_params : BiasParams, optional
            Parameters made before, handed back as they are.
        protected : str
            The protected attribute's column.
        privileged, unprivileged : a value of that column, or a list of them
            The two groups.
        positive_outcome_label, negative_outcome_label : a value of the target
            The favourable and the unfavourable outcome.

        Returns
        -------
        BiasParams

        Examples
        --------
        >>> import vorq
        >>> bias = vorq.BiasDatasetBuilder.bias_params(protected="gender", privileged="male",
        ...     unprivileged="female", positive_outcome_label=1, negative_outcome_label=0)
        >>> bias.protected, bias.privileged, bias.unprivileged
        ('gender', 'male', 'female')
        """
        if bias_params is not None:
            return bias_params
        return BiasParams(
            protected=protected,
            privileged=privileged,
            unprivileged=unprivileged,
            positive_outcome_label=positive_outcome_label,
            negative_outcome_label=negative_outcome_label,
        )
