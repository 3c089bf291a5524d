from __future__ import annotations

import functools
from typing import Any, Callable, Dict, List, Optional, Sequence, Tuple, Type, TypeVar, cast

import numpy as np
import pandas as pd

from vorq.config import use_config_for_missing_args, use_config_section_for_missing_args
from vorq.datasets.builders._argument_kinds import (
    require_frame,
    require_name_lists,
    require_split_inputs,
    require_three_shares,
    require_whole_inputs,
)
from vorq.datasets.builders._builder_help import with_dataset_arguments
from vorq.datasets.builders._frames_and_roles import (
    PART_NAMES,
    SPLIT_INPUTS,
    DatasetError,
    Roles,
    as_numbers,
    check_array_columns,
    handed_on,
    joined_split_frames,
    nearest,
    parts_to_hand_on,
    refuse_absent,
    refuse_text_beside_other_kinds,
    refuse_unbuildable_values,
    registered,
    roles,
    source_options,
    split_feature_columns,
    target_apart,
    target_position,
    whole_to_hand_on,
)
from vorq.datasets.builders._random_split import split_positions, whole_data_parts
from vorq.datasets.pandas.simple_pandas_dataset import SimplePandasDataset
from vorq.datasets.simple_dataset import SimpleDataset
from vorq.utils import ensure_mutual_exclusion

# The sources build the builder of the class they are called on.
_Builder = TypeVar("_Builder", bound="SimpleDatasetBuilder")


def _role_lists(options: Dict[str, Any]) -> Tuple[Any, Any, Any, Any]:
    """The categorical, continuous, id and date names among a source's arguments, as given."""
    return options["cat_features"], options["cont_features"], options["id_features"], options["date_features"]


class SimpleDatasetBuilder:
    def __init__(self) -> None:
        self.reset()

    def reset(self) -> "SimpleDatasetBuilder":
        self.feature_data = pd.DataFrame()
        self.target_data = pd.Series(dtype=np.int64)
        self.prediction_data = None
        self.name = ""
        self.training_data = pd.DataFrame()
        self.validation_data = pd.DataFrame()
        self.test_data = pd.DataFrame()
        self.training_target = pd.Series(dtype=np.int64)
        self.validation_target = pd.Series(dtype=np.int64)
        self.test_target = pd.Series(dtype=np.int64)
        self.training_prediction = None
        self.validation_prediction = None
        self.test_prediction = None
        self.feature_names: List[str] = []
        self.categorical_features: List[str] = []
        self.continuous_features: List[str] = []
        self.date_features: List[str] = []
        self.id_features: List[str] = []
        self.target_name = ""
        self.prediction_name: Optional[str] = None
        self.target_categorical = True
        self.prediction_categorical = True
        self.splits: Tuple[float, ...] = ()
        return self

    # ------------------------------------------------------------ plain setters

    def add_name(self, dataset_name: str) -> "SimpleDatasetBuilder":
        self.name = dataset_name
        return self

    def add_target_name(self, target_name: str) -> "SimpleDatasetBuilder":
        self.target_name = target_name
        return self

    def add_prediction_name(self, prediction_name: str) -> "SimpleDatasetBuilder":
        self.prediction_name = prediction_name
        return self

    def add_feature_names(self, feature_names: List[str]) -> "SimpleDatasetBuilder":
        self.feature_names = feature_names
        return self

    def add_feature_training_data(self, training_data: pd.DataFrame) -> "SimpleDatasetBuilder":
        self.training_data = training_data
        return self

    def add_target_training_data(self, target_training_data: pd.Series) -> "SimpleDatasetBuilder":
        self.training_target = target_training_data
        return self

    def add_prediction_training_data(self, training_data: pd.Series) -> "SimpleDatasetBuilder":
        self.training_prediction = training_data
        return self

    def add_feature_validation_data(self, validation_data: pd.DataFrame) -> "SimpleDatasetBuilder":
        self.validation_data = validation_data
        return self

    def add_target_validation_data(self, target_validation_data: pd.Series) -> "SimpleDatasetBuilder":
        self.validation_target = target_validation_data
        return self

    def add_prediction_validation_data(self, validation_data: pd.Series) -> "SimpleDatasetBuilder":
        self.validation_prediction = validation_data
        return self

    def add_feature_test_data(self, test_data: pd.DataFrame) -> "SimpleDatasetBuilder":
        self.test_data = test_data
        return self

    def add_target_test_data(self, target_test_data: pd.Series) -> "SimpleDatasetBuilder":
        self.test_target = target_test_data
        return self

    def add_prediction_test_data(self, test_data: pd.Series) -> "SimpleDatasetBuilder":
        self.test_prediction = test_data
        return self

    def add_feature_data(self, feature_data: pd.DataFrame) -> "SimpleDatasetBuilder":
        self.feature_data = feature_data
        return self

    def add_target_data(self, target_data: pd.Series) -> "SimpleDatasetBuilder":
        self.target_data = target_data
        return self

    def add_prediction_data(self, prediction_data: pd.Series) -> "SimpleDatasetBuilder":
        self.prediction_data = prediction_data
        return self

    # ------------------------------------------------------------ split fractions and column roles

    def add_train_test_valid_splits(
        self, train_valid_test_splits: Tuple[float, float, float] = (0.6, 0.2, 0.2), random_seed: int = 2
    ) -> "SimpleDatasetBuilder":
        """Set the shares of the rows that `build` draws at random into the training, validation and
        testing parts, and the seed of that draw. Shares that do not sum to one are rescaled to do so:
        (80, 20, 0) is (0.8, 0.2, 0.0), and (0.8, 0.3, 0.0) is (0.8 / 1.1, 0.3 / 1.1, 0.0). Three shares
        are needed, one for each part; any other number of values is refused."""
        require_three_shares(train_valid_test_splits)
        # Plain left-to-right additions: the built-in sum may compensate float rounding.
        split_sum: float = 0
        for fraction in train_valid_test_splits:
            split_sum = split_sum + fraction
        if split_sum != 1.0:
            quotients = [fraction / split_sum for fraction in train_valid_test_splits]
            splits = (quotients[0], quotients[1], quotients[2])
        else:
            splits = train_valid_test_splits
        self.splits = splits
        self.random_seed = random_seed
        return self

    def _set_role(self, argument: str, role: List[Any], names: Any, cleaned: List[List[Any]],
                  distinct: bool = False) -> None:
        """Give `names` (the setter's `argument`) the role of the list `role`, taking them away from the
        `cleaned` lists."""
        require_name_lists(**{argument: names})
        names = names.tolist() if isinstance(names, np.ndarray) else list(names)
        unknown = set(names) - set(self.feature_names)
        if unknown:
            near = [(name, nearest(name, self.feature_names)) for name in names if name in unknown]
            hints = ", ".join(repr(nearest) + " for " + repr(name) for name, nearest in dict(near).items()
                              if nearest is not None)
            raise DatasetError("The features " + str(unknown) + " are not in the set"
                               + ("" if not hints else ". Did you mean " + hints + "?"))
        role[:] = list(dict.fromkeys(names)) if distinct else names
        ensure_mutual_exclusion(role, cleaned)

    def _complete_roles(self, assigned: List[Any], complementary: List[Any]) -> None:
        """Every feature without a role gets the other of the categorical and continuous roles."""
        taken = set(assigned) | set(self.id_features) | set(self.date_features)
        complementary[:] = [name for name in dict.fromkeys(self.feature_names) if name not in taken]

    def add_continuous_features(self, continuous_features: List[str]) -> "SimpleDatasetBuilder":
        self._set_role(
            "continuous_features",
            self.continuous_features,
            continuous_features,
            [self.categorical_features, self.id_features, self.date_features],
            distinct=True,
        )
        self._complete_roles(self.continuous_features, self.categorical_features)
        return self

    def add_categorical_features(self, categorical_features: List[str]) -> "SimpleDatasetBuilder":
        self._set_role(
            "categorical_features",
            self.categorical_features,
            categorical_features,
            [self.continuous_features, self.id_features, self.date_features],
        )
        self._complete_roles(self.categorical_features, self.continuous_features)
        return self

    def add_id_features(self, id_features: List[str]) -> "SimpleDatasetBuilder":
        self._set_role(
            "id_features", self.id_features, id_features, [self.continuous_features, self.categorical_features, self.date_features]
        )
        return self

    def add_date_features(self, date_features: List[str]) -> "SimpleDatasetBuilder":
        self._set_role(
            "date_features", self.date_features, date_features, [self.continuous_features, self.categorical_features, self.id_features]
        )
        return self

    # ------------------------------------------------------------ kind setters

    def set_categorical_target(self) -> "SimpleDatasetBuilder":
        self.target_categorical = True
        return self

    def set_continuous_target(self) -> "SimpleDatasetBuilder":
        self.target_categorical = False
        return self

    def set_categorical_prediction(self) -> "SimpleDatasetBuilder":
        self.prediction_categorical = True
        return self

    def set_continuous_prediction(self) -> "SimpleDatasetBuilder":
        self.prediction_categorical = False
        return self

    # ------------------------------------------------------------ building

    def _whole_data(self) -> List[Tuple[str, Any]]:
        """The whole data that a random split cuts, each with the keyword prefix of its parts."""
        return [("x", self.feature_data), ("y", self.target_data), ("prediction", self.prediction_data)]

    def _given_parts(self) -> Dict[str, Any]:
        """The parts as they were given, by keyword."""
        return {
            "x_train": self.training_data,
            "y_train": self.training_target,
            "prediction_train": self.training_prediction,
            "x_valid": self.validation_data,
            "y_valid": self.validation_target,
            "prediction_valid": self.validation_prediction,
            "x_test": self.test_data,
            "y_test": self.test_target,
            "prediction_test": self.test_prediction,
        }

    def _parts(self) -> Dict[str, Any]:
        """The dataset's parts by keyword: a random split of the whole data, else the given parts."""
        # The seed is set with the shares: a builder without them has none.
        seed = self.random_seed if self.splits else None
        positions = split_positions(self.feature_data, self.splits, seed,
                                    (self.training_data, self.validation_data, self.test_data))
        if positions is None:
            return self._given_parts()
        return whole_data_parts(positions, *self._whole_data())

    def build(self) -> SimpleDataset:
        return SimplePandasDataset(
            **self._parts(),
            feature_names=self.feature_names,
            categorical_features=self.categorical_features,
            continuous_features=self.continuous_features,
            id_features=self.id_features,
            date_features=self.date_features,
            target_name=self.target_name,
            prediction_name=self.prediction_name,
            name=self.name,
            target_categorical=self.target_categorical,
            prediction_categorical=self.prediction_categorical,
        )

    # ------------------------------------------------------------ frames and arrays

    @staticmethod
    def smart_convert_dataframe(
        df: pd.DataFrame, date_features: Optional[List[str]], convert_date_cols: bool = False, datetime_format: str = ""
    ) -> None:
        for position, (name, dtype) in enumerate(zip(list(df.columns), list(df.dtypes))):
            as_date = convert_date_cols and date_features is not None and name in date_features
            # A date column goes straight to the date parser: digit-only dates such as
            # 20240131 would otherwise become numbers and then nanoseconds after 1970.
            # Numbers are left as they are, column blocks included: parsing them changes nothing, and
            # setting them back one by one would split the frame into a block per column, which every
            # later copy of the dataset's frames pays for. Their columns are not even taken out.
            left_alone = pd.api.types.is_datetime64_any_dtype(dtype) or pd.api.types.is_numeric_dtype(dtype)
            if left_alone and not as_date:
                continue
            column = df.iloc[:, position]
            if not as_date:
                numbers = as_numbers(column)
                if numbers is not None:
                    df.isetitem(position, numbers)
            if as_date:
                if datetime_format == "":
                    converted = pd.to_datetime(column, errors="coerce", exact=True)
                else:
                    converted = pd.to_datetime(column, errors="coerce", exact=True, format=datetime_format)
                df.isetitem(position, converted)

    @classmethod
    def _builder_with_roles(cls, source_roles: Roles, options: Dict[str, Any]) -> "SimpleDatasetBuilder":
        """A new builder holding the names and kinds of the columns; the data is added by the caller."""
        builder = (
            cls()
            .add_feature_names(list(source_roles.feature_frame.columns))
            .add_target_name(source_roles.target.name)
            .add_id_features([] if options["id_features"] is None else options["id_features"])
            .add_date_features([] if options["date_features"] is None else options["date_features"])
            .add_categorical_features(list(source_roles.categorical))
        )
        if source_roles.prediction_name is not None:
            builder = builder.add_prediction_name(source_roles.prediction_name)
        if source_roles.target_continuous:
            builder = builder.set_continuous_target()
        if options["dataset_name"] is not None:
            builder = builder.add_name(options["dataset_name"])
        return builder

    @classmethod
    def from_dataframe(
        cls: Type[_Builder],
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
    ) -> _Builder:
        require_frame(x, "x")
        require_name_lists(cat_features=cat_features, cont_features=cont_features, id_features=id_features,
                           date_features=date_features)
        return cls._from_whole(x, None, handed_on(locals(), "x"))

    @classmethod
    def _from_whole(cls: Type[_Builder], x: pd.DataFrame, target: Any, options: Dict[str, Any]) -> _Builder:
        """`from_dataframe` of the features `x` and the target paired with them (None: the target is
        among the columns of `x`), `options` the other arguments of `from_dataframe`; a target kept
        apart is taken as it is, never cut from a joined frame."""
        target_feature, prediction_feature = options["target_feature"], options["prediction_feature"]
        x, apart_target = target_apart(x, target, target_feature, [prediction_feature])
        if len(x.columns.unique()) != len(x.columns):
            raise DatasetError("Duplicate columns in dataframe.")
        apart = [] if apart_target is None else [apart_target.to_frame()]
        refuse_unbuildable_values([x, *apart], " of the dataframe")
        convert = cls._conversion(options)
        # The conversion replaces converted columns of this frame and never writes into the caller's
        # arrays; the columns kept are copied once, when the random split takes the rows apart.
        data = x.copy(deep=False)
        for frame in [data, *apart]:
            convert(frame)
        refuse_text_beside_other_kinds([data, *apart], " of the dataframe")
        if not apart:
            # Any name that is not a truth (an empty one, say) leaves the target to the last column here.
            taken = data.iloc[:, target_position(data, target_feature or None, " not present in dataframe.")]
        else:
            taken = apart[0].iloc[:, 0]
        source_roles = roles(data, taken, not apart, prediction_feature, _role_lists(options))
        refuse_absent("Categorical", source_roles.categorical, list(source_roles.feature_frame.columns),
                      source_roles.feature_frame.columns)

        builder = (
            cls._builder_with_roles(source_roles, options)
            .add_feature_data(source_roles.feature_frame)
            .add_target_data(source_roles.target.copy())
            .add_train_test_valid_splits(options["train_valid_test_splits"], random_seed=options["random_seed"])
        )
        if source_roles.prediction_position is not None:
            builder = builder.add_prediction_data(data.iloc[:, source_roles.prediction_position].copy())
        # The setters hand back the builder itself, made by this class.
        return cast(_Builder, builder)

    @classmethod
    def _conversion(cls, options: Dict[str, Any]) -> Callable[[pd.DataFrame], None]:
        """This class's column type conversion with the date options of a source."""
        return functools.partial(
            cls.smart_convert_dataframe, date_features=options["date_features"],
            convert_date_cols=options["convert_date_cols"], datetime_format=options["datetime_format"],
        )

    @classmethod
    def from_split_dataframes(
        cls: Type[_Builder],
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
    ) -> _Builder:
        options = handed_on(locals(), "training", "validation", "testing")
        for part, frame in zip(PART_NAMES, (training, validation, testing)):
            require_frame(frame, part, optional=True)
        require_name_lists(cat_features=cat_features, cont_features=cont_features, id_features=id_features,
                           date_features=date_features)
        frames = (training, validation, testing)
        feature_columns = split_feature_columns(frames)
        joined, (n_training, n_validation, n_testing) = joined_split_frames(
            frames, feature_columns, cls._conversion(options)
        )
        test_offset = n_training + n_validation
        target = joined.iloc[:, target_position(joined, target_feature, " not present in dataframes.")]
        source_roles = roles(joined, target, True, prediction_feature, _role_lists(options))
        refuse_absent("Categorical", source_roles.categorical, feature_columns, source_roles.feature_frame.columns)

        rows = (slice(0, n_training), slice(n_training, test_offset), slice(test_offset, test_offset + n_testing))
        feature_frame = source_roles.feature_frame
        builder = (
            cls._builder_with_roles(source_roles, options)
            .add_feature_training_data(feature_frame.iloc[rows[0]])
            .add_target_training_data(target.iloc[rows[0]])
            .add_feature_validation_data(feature_frame.iloc[rows[1]])
            .add_target_validation_data(target.iloc[rows[1]])
            .add_feature_test_data(feature_frame.iloc[rows[2]])
            .add_target_test_data(target.iloc[rows[2]])
        )
        if source_roles.prediction_position is not None:
            prediction = joined.iloc[:, source_roles.prediction_position]
            builder = (
                builder.add_prediction_training_data(prediction.iloc[rows[0]])
                .add_prediction_validation_data(prediction.iloc[rows[1]])
                .add_prediction_test_data(prediction.iloc[rows[2]])
            )
        # The setters hand back the builder itself, made by this class.
        return cast(_Builder, builder)

    @classmethod
    def from_nparray(
        cls: Type[_Builder],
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
    ) -> _Builder:
        return cls._from_array(x, feature_names, handed_on(locals(), "x", "feature_names"))

    @classmethod
    def _from_array(cls: Type[_Builder], x: np.ndarray, feature_names: List[str], options: Dict[str, Any]) -> _Builder:
        """`from_nparray` of this class: the array becomes a frame with the given column names."""
        check_array_columns([("provided array", x)], feature_names)
        return cls.from_dataframe(x=pd.DataFrame(x, columns=feature_names), **options)

    @classmethod
    def from_split_nparrays(
        cls: Type[_Builder],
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
    ) -> _Builder:
        options = handed_on(locals(), "training", "validation", "testing", "feature_names")
        return cls._from_arrays((training, validation, testing), feature_names, options)

    @classmethod
    def _from_arrays(cls: Type[_Builder], arrays: Sequence[np.ndarray], feature_names: List[str],
                     options: Dict[str, Any]) -> _Builder:
        """`from_split_nparrays` of this class: each array becomes a frame with the given column names."""
        check_array_columns(
            [(part + " array", array) for part, array in zip(("training", "validation", "testing"), arrays)],
            feature_names,
        )
        training, validation, testing = (pd.DataFrame(array, columns=feature_names) for array in arrays)
        return cls.from_split_dataframes(training=training, validation=validation, testing=testing, **options)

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
        id_col: Optional[List[str]] = None,
        date_col: Optional[List[str]] = None,
        train_valid_test_splits: Tuple[float, float, float] = (0.8, 0.2, 0.0),
        random_seed: int = 2,
        convert_date_cols: bool = False,
        datetime_format: str = "",
        name: Optional[str] = None,
        register_creation: bool = True,
    ) -> SimpleDataset:
        """A dataset from one data frame: its target, its features and how its rows are split.

        The target is paired with the features row by row, never by an outer join. The builder checks
        the columns it is given (naming any it cannot find, and the nearest it has), converts text of
        numbers to numbers, and refuses a column holding text beside numbers.

        Parameters
        ----------
        {dataset_arguments}

        Returns
        -------
        SimpleDataset

        Examples
        --------
        >>> import vorq
        >>> frame = vorq.load_sample("loan_applications")[["age", "income", "credit_score", "approved"]]
        >>> dataset = vorq.SimpleDatasetBuilder.dataset(features=frame, label="approved")
        >>> dataset.target_name, dataset.feature_names
        ('approved', ('age', 'income', 'credit_score'))
        """
        options = source_options(locals(), "features", "target")
        require_whole_inputs(locals())
        features, paired = whole_to_hand_on(features, target, label)
        return registered(SimpleDatasetBuilder._from_whole(features, paired, options).build(), register_creation)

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
        id_col: Optional[List[str]] = None,
        date_col: Optional[List[str]] = None,
        convert_date_cols: bool = False,
        datetime_format: str = "",
        name: Optional[str] = None,
        register_creation: bool = True,
    ) -> SimpleDataset:
        """A dataset from frames already split into training, validation and testing parts, each of
        features and, optionally, a target given apart from them: a series or data frame whose column(s)
        are set beside that part's features, or a NumPy array or list of one value per row. A series
        without a name, an array and a list are named `label` (an array or list without it "target").

        Each target is paired with its part's features row by row, never by an outer join: a series or
        frame pairs by index label, and its index must hold the same labels as the features' (in any
        order); indexes that hold other labels, or that repeat labels without being the very same, are
        refused with a `ValueError` naming the part and the labels that differ. Call
        `reset_index(drop=True)` on both to pair them by position instead. An array or list pairs by
        position and must hold one value for each row of its part's features."""
        options = source_options(locals(), *SPLIT_INPUTS)
        require_split_inputs(locals())
        training, validation, testing = parts_to_hand_on(locals())
        builder = SimpleDatasetBuilder.from_split_dataframes(
            training=training, validation=validation, testing=testing, **options
        )
        return registered(builder.build(), register_creation)
