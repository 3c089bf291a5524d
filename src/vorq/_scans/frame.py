"""The frame every scan operation of a snapshot runs in.

A scan operation is a method of `vorq.snapshots.Snapshot` wrapped by `use_config_for_missing_args`;
after its own checks it opens the scan record, builds and runs its pipelines, closes the record with
every pipeline it ran and returns the frames of the one that reports. A scan operation is declared
with `scan_operation`: when it raises after its record opened, the record is closed as failed and the
same exception goes on to the caller. The snapshot is only handed in: nothing here imports
`vorq.snapshots`.
"""
from __future__ import annotations

import copy
import dataclasses
import functools
import logging
import numbers
import types
from contextvars import ContextVar
from typing import TYPE_CHECKING, Any, Callable, Dict, List, Mapping, Optional, Protocol, Sequence, Tuple, TypeVar

import numpy as np
import pandas as pd

from vorq._kernel_inputs import python_scalar
from vorq._scans.fit_inputs import text_fit_cause
from vorq.biasparams import require_distinct_groups
from vorq.datasets import BiasDataset, DataBackend
from vorq.db.events import Events, handle_event
from vorq.db.models import Scan as ScanRecord
from vorq.db.models.scan import ScanType_
from vorq.db.models.session import store_use
from vorq.pipeline import Pipeline
from vorq.pipelines._shared.class_predictions import shown_values
from vorq.pipelines._shared.thresholds import is_nan
from vorq._scans.scan_help import completed
from vorq.utils import thread_count

if TYPE_CHECKING:
    from typing import TypeAlias

    from vorq.biasparams import BiasParams

__all__ = [
    "ScanSnapshot",
    "SegmentsType",
    "IssuesType",
    "AggregateIssuesType",
    "ScanResult",
    "output_to_dataframe",
    "scan_operation",
    "open_scan",
    "close_scan",
    "pipeline_result",
    "run_scan",
    "require_bias_dataset",
    "require_dataset",
    "require_comparison_dataset",
    "require_group_values",
    "require_bias_params",
    "require_bias_inputs",
    "LABELS_OF_BIAS_PARAMS",
    "require_outcome_labels",
    "require_fitted_model",
    "require_model_or_predictions",
    "require_pandas_backend",
    "require_threshold_bounds",
    "require_known_thresholds",
    "require_computed_thresholds",
    "require_known_names",
    "require_some_names",
    "require_comparison_columns",
    "chosen_features",
    "chosen_measures",
]

SegmentsType: TypeAlias = pd.DataFrame
IssuesType: TypeAlias = pd.DataFrame
AggregateIssuesType: TypeAlias = pd.DataFrame
ScanResult = Tuple[SegmentsType, IssuesType, AggregateIssuesType]

log = logging.getLogger(__name__)

_Operation = TypeVar("_Operation", bound=Callable[..., Any])

# The scan records opened and not yet closed during the innermost running scan operation, each with
# its snapshot; None outside any. A scan that runs another (the data-change scan runs the expectation
# scan) gives the inner one a list of its own, so each fails only the records it opened.
_unclosed_scans: ContextVar[Optional[List[Tuple[Any, ScanRecord]]]] = ContextVar("_unclosed_scans", default=None)


class ScanSnapshot(Protocol):
    """What a scan reads from the snapshot it runs on (a `vorq.snapshots.Snapshot`, which this
    package does not import). The datasets and the model (any `vorq.model.BaseModel`, or None) stay
    untyped: the checks of this module tell a bias dataset or a back end apart at run time."""

    @property
    def name(self) -> str: ...

    @property
    def dataset(self) -> Any: ...

    @property
    def comparison_dataset(self) -> Any: ...

    @property
    def model(self) -> Any: ...

    @property
    def bias_params(self) -> Optional[BiasParams]: ...

    @property
    def significant_features(self) -> List[str]: ...

    @property
    def project(self) -> Any: ...

    def scan_expectations(self, *, json_suite: Optional[List[Dict[str, Any]]] = None) -> ScanResult: ...


# Values a deep copy hands back as they are (functions among them: an issue's measure): taken over
# without the copy machinery.
_ATOMIC = frozenset({str, int, float, bool, complex, bytes, type(None), types.FunctionType, types.BuiltinFunctionType})


def _row_value(value: Any) -> Any:
    """The value as `dataclasses.asdict` would hold it: nested records, lists, tuples and dictionaries
    rebuilt, anything else deep-copied, so that a frame never shares a mask or a set with the segments
    and issues a scan keeps. Plain scalars and sets of them skip the copy machinery; the result is equal
    to, and of the same types as, what `asdict` gives."""
    kind = type(value)
    if kind in _ATOMIC:
        return value
    if kind is np.ndarray:
        # A mask: its own copy in the same memory order, as a deep copy makes it; only an array of
        # objects needs its items copied as well.
        return copy.deepcopy(value) if value.dtype.hasobject else value.copy(order="K")
    if kind is set and all(type(item) in _ATOMIC for item in value):
        return set(value)
    if kind is tuple:
        return tuple(_row_value(item) for item in value)
    if kind is list:
        return [_row_value(item) for item in value]
    if dataclasses.is_dataclass(value) and not isinstance(value, type):
        return _row(value)
    if isinstance(value, tuple) and hasattr(value, "_fields"):
        return kind(*[_row_value(item) for item in value])
    if isinstance(value, (list, tuple)):
        return kind(_row_value(item) for item in value)
    if isinstance(value, dict):
        return kind((_row_value(key), _row_value(item)) for key, item in value.items())
    return copy.deepcopy(value)


def _row(record: Any, names: Optional[Sequence[str]] = None) -> Dict[str, Any]:
    """The record's `asdict` dictionary; `names`, its fields' names, when the caller knows them."""
    if names is None:
        names = [field.name for field in dataclasses.fields(record)]
    return {name: _row_value(getattr(record, name)) for name in names}


def _frame(records: Any) -> pd.DataFrame:
    # A frame of records is the frame of their `asdict` dictionaries; built here, each record costs
    # a few calls rather than one deep copy per field.
    if isinstance(records, list) and records and dataclasses.is_dataclass(records[0]):
        # The records of a list are mostly of one type: its fields are looked up once.
        names: Dict[type, List[str]] = {}
        rows = []
        for record in records:
            kind = type(record)
            if kind not in names:
                names[kind] = [field.name for field in dataclasses.fields(record)]
            rows.append(_row(record, names[kind]))
        return _objects_kept(pd.DataFrame(rows), rows)
    if isinstance(records, list) and records and all(isinstance(record, dict) for record in records):
        return _objects_kept(pd.DataFrame(records), records)
    return pd.DataFrame(records)


def _objects_kept(frame: pd.DataFrame, rows: List[Dict[str, Any]]) -> pd.DataFrame:
    """The frame with every column pandas took for its text type holding the records' own values as
    objects. Pandas 3 makes a column of texts its `str` type and writes a None among them (the parent
    rule of the root segment, say) as NaN; results read the same whatever pandas is installed."""
    for name in frame.columns:
        if isinstance(frame[name].dtype, pd.StringDtype):
            frame[name] = pd.Series([row.get(name) for row in rows], index=frame.index, dtype=object)
    return frame


def output_to_dataframe(output: Tuple[Any, Any, Any]) -> ScanResult:
    segments, issues, aggregates = output
    return _frame(segments), _frame(issues), _frame(aggregates)


def _require_run_permission(project: Any) -> None:
    handle_event(Events.VALIDATE_PERMISSIONS_TO_RUN_PIPELINE, project)
    # The check decides only for a project with an id; one without is not held back here.
    if project.id and not project.run_validated:
        raise PermissionError(
            "The current user may not run scans in project '" + str(project.name) + "': it is neither "
            "the project's owner nor a contributor with write access."
        )


def scan_operation(operation: _Operation) -> _Operation:
    """Declare a scan operation, its help completed with the pieces every scan shares: should it raise
    once its scan record is open, the record is stored as failed with its end time instead of reading
    as running for ever, and the very exception (same object, same traceback) goes on to the caller. An interruption counts as a failure; a process
    killed outright runs nothing more, and its row stays started. The whole operation is one use of
    the store (`store_use`), so that its scan record stays in one session from start to end."""

    @functools.wraps(operation)
    @store_use()
    def run(*args: Any, **kwargs: Any) -> Any:
        unclosed: List[Tuple[Any, ScanRecord]] = []
        token = _unclosed_scans.set(unclosed)
        try:
            return operation(*args, **kwargs)
        except BaseException:
            for snapshot, scan_record in unclosed:
                _record_failure(snapshot, scan_record)
            raise
        finally:
            _unclosed_scans.reset(token)

    run.__doc__ = completed(operation.__doc__)
    return run  # type: ignore[return-value]


def _record_failure(snapshot: Any, scan_record: ScanRecord) -> None:
    # The scan's own exception is what the caller must see: a failure to store the failed state is
    # only logged, never put in its place.
    try:
        handle_event(Events.SCAN_FAILED, snapshot, scan_record)
    except Exception:
        log.error("Could not store scan %s as failed", getattr(scan_record, "id", None), exc_info=True)


def open_scan(snapshot: ScanSnapshot, scan_type: ScanType_) -> ScanRecord:
    """Check the thread count the scan's steps will read and that the current user may scan in the
    snapshot's project, then announce the scan's start; returns the stored scan record that the
    scan-started handler hands back."""
    # Read here, before the record exists: a step that found it invalid would leave a failed scan behind.
    thread_count()
    # A project whose row is gone would hold the scan under an id that exists nowhere.
    snapshot.project.require_stored()
    _require_run_permission(snapshot.project)
    scan_ref: Dict[str, Any] = {}
    try:
        handle_event(Events.SCAN_STARTED, snapshot, scan_ref, scan_type)
    finally:
        # A record that was stored counts as open even when a later handler of the start failed.
        unclosed = _unclosed_scans.get()
        if unclosed is not None and "scan" in scan_ref:
            unclosed.append((snapshot, scan_ref["scan"]))
    return scan_ref["scan"]


def close_scan(
    snapshot: Any, scan_record: ScanRecord, pipelines: Sequence[Pipeline], scan_function: Optional[str]
) -> None:
    """Announce the end of a scan with every pipeline it ran. With the scan method's name the
    stored configuration is that method's effective arguments; without it, the whole
    configuration document in force."""
    try:
        if scan_function is None:
            handle_event(Events.SCAN_FINISHED, snapshot, scan_record, list(pipelines))
        else:
            handle_event(Events.SCAN_FINISHED, snapshot, scan_record, list(pipelines), scan_function)
    finally:
        # The finish settles the record either way: a finish that fails closes it as failed itself.
        unclosed = _unclosed_scans.get()
        if unclosed is not None:
            unclosed[:] = [entry for entry in unclosed if entry[1] is not scan_record]


def pipeline_result(pipeline: Pipeline) -> ScanResult:
    return output_to_dataframe(
        (pipeline.get_segments(), pipeline.get_issues_output(), pipeline.get_aggregate_issues())
    )


def run_scan(
    snapshot: Any,
    scan_type: ScanType_,
    make_pipeline: Callable[[], Pipeline],
    scan_function: Optional[str],
) -> ScanResult:
    """The frame of a scan operation with one pipeline, once its checks have passed. The pipeline is
    made only after the scan record is open, so that a failing constructor leaves the row started."""
    scan_record = open_scan(snapshot, scan_type)
    pipeline = make_pipeline()
    pipeline.run()
    close_scan(snapshot, scan_record, [pipeline], scan_function)
    return pipeline_result(pipeline)


def require_dataset(snapshot: ScanSnapshot) -> None:
    """A snapshot read back from the store (a snapshot manager's `get_by_id`, `get_by_name`, `get_all`)
    is rebuilt from its record alone: its datasets and model stay with the objects of the process that
    created it. Say so, and how to give them back, before anything is stored."""
    if snapshot.dataset is None:
        raise ValueError(
            "The snapshot " + repr(snapshot.name) + " holds no dataset in this process: a snapshot read back from "
            "the store brings back its record, not its data or its model. Attach them before scanning: "
            "snapshot.dataset = dataset, and snapshot.comparison_dataset and snapshot.model where the scan uses "
            "them."
        )


def require_bias_dataset(snapshot: ScanSnapshot) -> None:
    if not isinstance(snapshot.dataset, BiasDataset):
        raise ValueError(
            "The snapshot (class " + str(type(snapshot.dataset)) + ") does  not contain an appropriate dataset for "
            "this scan."
        )


def require_model_or_predictions(snapshot: ScanSnapshot, kind: str, lacking: str = "does not provide predictions") -> None:
    """The check of the metric scans; the root-cause variants say the dataset "has no predictions"."""
    if snapshot.model is None and not snapshot.dataset.has_predictions:
        raise ValueError(
            "Unable to scan for " + kind + " issues on this snapshot as it has no model and the dataset " + lacking
            + "."
        )


def require_fitted_model(snapshot: ScanSnapshot, kind: str, fitting_scan: str) -> None:
    """The root-cause scans predict with the snapshot's model as it is and fit nothing: a model that
    holds no fitted estimator yet has no predictions to score."""
    if snapshot.model is not None and snapshot.model.model_fitted is None:
        raise ValueError(
            "Unable to scan for " + kind + " issues on this snapshot as its model holds no fitted estimator: pass a "
            "fitted one (vorq.Model(model_fitted=...)) or run " + fitting_scan + " first, which fits it."
            + text_fit_cause(snapshot.model, snapshot.dataset)
        )


def require_pandas_backend(snapshot: ScanSnapshot, scan_function: str) -> None:
    if snapshot.dataset.data_backend != DataBackend.PANDAS:
        raise NotImplementedError(
            scan_function + " not implemented for " + str(snapshot.dataset.data_backend) + " backend."
        )


def require_known_thresholds(
    thresholds: Optional[Mapping[str, Any]], registry: Sequence[Callable], kind: str
) -> None:
    """Refuse a threshold whose key names none of the registered metrics or measures the scan tests
    (`kind` says which): a misspelt key would leave its metric at the default interval and report the
    typo as a clean result. Refuse too thresholds that are no map, and an interval that is not a
    (lower, upper) pair. The registry is read at each call, so that metrics and measures registered
    before the scan are known."""
    known = [entry.__name__ for entry in registry]
    if thresholds is not None and not isinstance(thresholds, Mapping):
        raise TypeError(
            "thresholds map each " + kind + "'s name to its (lower, upper) pair, as in {" + repr(known[0])
            + ": (0.0, 0.2)}, not " + repr(thresholds) + ". The known names are " + ", ".join(known) + "."
        )
    for name, bounds in (thresholds or {}).items():
        _require_known_name("threshold", name, known, kind)
        if not _is_pair(bounds):
            raise ValueError("The threshold of " + repr(name) + " must be a (lower, upper) pair, not " + repr(bounds)
                             + ".")
        _require_ordered(name, bounds)


def _require_ordered(name: str, bounds: Any) -> None:
    """Bounds that are no numbers could not be compared with a value, and the first issue found outside
    a reversed interval could not be made: both only after the model was fitted and the record opened."""
    lower, upper = bounds[0], bounds[1]
    not_numbers = [side for side, bound in (("lower", lower), ("upper", upper)) if not _is_number(bound)]
    if not_numbers:
        raise TypeError(
            "The threshold of " + repr(name) + " is " + repr(bounds) + ", whose " + " and ".join(not_numbers) + " bound"
            + (" is not a number" if len(not_numbers) == 1 else "s are not numbers") + ": give both bounds as numbers"
            + _numbers_hint(lower, upper) + "."
        )
    if lower > upper:
        raise ValueError(
            "The lower threshold cannot be greater than the upper threshold. The threshold of " + repr(name) + " is "
            + repr(bounds) + ": give it as (lower, upper), as in " + repr((python_scalar(upper), python_scalar(lower)))
            + "."
        )


def _is_number(bound: Any) -> bool:
    # NumPy's numbers are registered as real numbers.
    return isinstance(bound, numbers.Real)


def _numbers_hint(lower: Any, upper: Any) -> str:
    """How the pair reads with numbers: text that reads as numbers written as them; a bound left None
    stands for a side not to test, which its ignore flag leaves out."""
    if None in (lower, upper):
        side = "lower" if lower is None else "upper"
        return ", and leave out a side not to test with ignore_" + side + "_threshold=True"
    try:
        return ", as in " + repr((float(lower), float(upper)))
    except (TypeError, ValueError):
        return ""


def require_computed_thresholds(
    thresholds: Optional[Mapping[str, Any]], computed: Optional[Sequence[str]], argument: str, kind: str
) -> None:
    """Refuse a threshold for a registered name that the scan's `argument` (the list of names it
    computes) leaves out: nothing would be tested against it, and the scan would say nothing of that.
    No list, or an empty one, computes every registered name."""
    if not computed or isinstance(computed, (str, bytes)):
        return
    for name in thresholds or {}:
        if name not in computed:
            raise ValueError(
                "A threshold is given for the " + kind + " " + repr(name) + ", which the scan does not compute: "
                + argument + "=" + repr(list(computed)) + " computes " + ", ".join(str(item) for item in computed)
                + ". Add " + repr(name) + " to " + argument + ", or leave its threshold out."
            )


def require_known_names(
    names: Optional[Sequence[str]], registry: Sequence[Callable], argument: str, word: str, kind: str, registrar: str
) -> None:
    """Refuse a list of names (`argument`, each a `word` such as "metric") in which one names none of
    the registered entries the scan runs (`kind` says which): a scan passes over a name it does not
    know, so a typo would run fewer metrics or measures, or none, and report that as a clean result.
    Refuse too a text in place of the list, whose letters would be taken for names. The registry is
    read at each call, so that entries registered before the scan are known; `registrar` says how one
    of the user's own joins them."""
    if names is None:
        return
    if isinstance(names, (str, bytes)):
        raise TypeError(
            argument + " is a list of names, as in [" + repr(names) + "], not the text " + repr(names) + "."
        )
    known = [entry.__name__ for entry in registry]
    for name in names:
        _require_known_name(word, name, known, kind,
                            "; a " + word + " of your own joins them once decorated with " + registrar)


def require_some_names(names: Optional[Sequence[str]], argument: str, kind: str) -> None:
    """Refuse an empty list where the scan would take it for no entry at all, and so test nothing."""
    if names is not None and not isinstance(names, (str, bytes)) and len(names) == 0:
        raise ValueError(
            argument + "=[] names no " + kind + ", so the scan would test nothing: leave it out to test every "
            + kind + ", or name those to test."
        )


def _require_known_name(word: str, name: Any, known: Sequence[str], kind: str, joining: str = "") -> None:
    if name not in known:
        raise ValueError(
            "Unknown " + word + " " + repr(name) + ": no " + kind + " has that name. The known names are "
            + ", ".join(known) + joining + "."
        )


def _is_pair(bounds: Any) -> bool:
    # A list is what a configuration document gives; text is a sequence too, but never a pair of bounds.
    if isinstance(bounds, np.ndarray):
        return bounds.shape == (2,)
    return isinstance(bounds, Sequence) and not isinstance(bounds, (str, bytes)) and len(bounds) == 2


def require_threshold_bounds(
    thresholds: Optional[Mapping[str, Sequence[Any]]], ignore_lower: bool, ignore_upper: bool
) -> None:
    """Refuse a NaN bound on a side the scan tests: no value lies beyond NaN, so the scan would find
    nothing and report that as its finding. A side that is ignored is never read."""
    for name, bounds in (thresholds or {}).items():
        for position, side, ignored in ((0, "lower", ignore_lower), (1, "upper", ignore_upper)):
            if not ignored and is_nan(bounds[position]):
                raise ValueError(
                    "The " + side + " threshold of '" + str(name) + "' is NaN, beyond which no value lies: give it "
                    "a number, or set ignore_" + side + "_threshold=True."
                )


def chosen_features(snapshot: ScanSnapshot, features: Optional[List[str]]) -> Optional[List[str]]:
    """The features a feature-wise scan reads: those given, else the snapshot's significant ones when it
    has any; None stands for every feature."""
    if features is None and len(snapshot.significant_features) > 0:
        return snapshot.significant_features
    return features


def chosen_measures(registry: List[Callable], names: Optional[List[str]], missing_message: str) -> List[Callable]:
    """The registered measures named in `names`, in registry order; the registry itself when no name
    is given. `missing_message` is raised when none is left."""
    if not names:
        return registry
    chosen = [measure for measure in registry if measure.__name__ in names]
    if not chosen:
        raise ValueError(missing_message)
    return chosen


def require_comparison_dataset(snapshot: ScanSnapshot) -> None:
    """Drift is measured against the comparison dataset: without one there is nothing to compare."""
    if snapshot.comparison_dataset is None:
        raise ValueError(
            "Unable to scan for drift on this snapshot as it has no comparison dataset. The snapshot "
            + repr(snapshot.name) + " has comparison_dataset=None: create it with comparison_dataset=, the dataset "
            "to compare with, or set snapshot.comparison_dataset before scanning."
        )


def require_comparison_columns(snapshot: ScanSnapshot) -> None:
    """The scans that compare the datasets column by column (the concept-drift scans, the root-cause
    drift scans) read every feature of the dataset in the comparison dataset as well: refuse a
    comparison dataset without some of them, naming them, before anything is stored. A missing
    dataset is left to the scan's own check."""
    base, comparison = snapshot.dataset, snapshot.comparison_dataset
    if base is None or comparison is None:
        return
    present = set(comparison.feature_names)
    missing = [name for name in base.feature_names if name not in present]
    if missing:
        raise ValueError(
            "The comparison dataset lacks the column" + ("s " if len(missing) > 1 else " ")
            + ", ".join(repr(name) for name in missing) + " of the dataset: the scan compares each of the "
            "dataset's columns with the same column of the comparison dataset."
        )


def require_group_values(snapshot: ScanSnapshot) -> None:
    """Refuse bias parameters whose privileged or unprivileged value (or values) matches no row of the
    protected column: a misspelt value would measure every group metric as NaN and find no issue. Groups
    changed to share a value after the parameters were made are refused as they are at their making."""
    params = snapshot.bias_params
    if params is None:
        return
    require_distinct_groups(params.protected, params.privileged, params.unprivileged)
    protected = np.asarray(snapshot.dataset.protected)
    for role, value in (("privileged", params.privileged), ("unprivileged", params.unprivileged)):
        # Group rows are chosen by membership, as the metrics choose them.
        if not np.isin(protected, value).any():
            raise ValueError(
                "The " + role + " value " + repr(value) + " never occurs in the protected column '"
                + str(snapshot.dataset.protected_name) + "'."
            )


def require_bias_params(snapshot: ScanSnapshot) -> None:
    """A bias scan reads its protected attribute, groups and outcome labels from the snapshot's bias
    parameters: without them it would fail deep in its pipeline, after its record opened."""
    if snapshot.bias_params is None:
        raise ValueError(
            "The snapshot " + repr(snapshot.name) + " has no bias_params, which a bias scan reads: create it with "
            "bias_params=vorq.BiasDatasetBuilder.bias_params(protected=..., privileged=..., unprivileged=..., "
            "positive_outcome_label=..., negative_outcome_label=...), or set snapshot.bias_params."
        )


def require_bias_inputs(snapshot: ScanSnapshot, labels_read: bool = True) -> None:
    """The bias parameters a bias scan reads: present, with groups the data holds and, when the scan's
    metrics count them (`labels_read`), outcome labels the target holds."""
    require_bias_params(snapshot)
    require_group_values(snapshot)
    params = snapshot.bias_params
    if labels_read:
        require_outcome_labels(snapshot.dataset, params.positive_outcome_label,  # type: ignore[union-attr]
                               params.negative_outcome_label, LABELS_OF_BIAS_PARAMS)  # type: ignore[union-attr]


# Where the outcome labels come from when the snapshot has bias parameters.
LABELS_OF_BIAS_PARAMS = "give the snapshot's bias_params the labels as the target holds them"
# The most target values an outcome-label refusal lists.
_TARGET_VALUES_SHOWN = 10


def require_outcome_labels(dataset: Any, positive: Any, negative: Any, remedy: str) -> None:
    """Refuse an outcome label that matches no value of the target: a misspelt label, or one of
    another type than the target's (text for numbers), would leave every rate it counts NaN and find
    no issue. Labels are matched by equality, as the metrics match them; `remedy` says where the
    labels come from."""
    target = np.asarray(dataset.target)
    for role, value in (("positive", positive), ("negative", negative)):
        if not np.isin(target, value).any():
            raise ValueError(
                "The " + role + " outcome label " + repr(python_scalar(value)) + " never occurs in the target '"
                + str(dataset.target_name) + "', whose values are " + _shown_values(target) + ": " + remedy + "."
            )


def _shown_values(target: np.ndarray) -> str:
    """The first of the target's distinct values, in order where they have one, as Python values."""
    return shown_values(list(pd.unique(pd.Series(target).dropna())), _TARGET_VALUES_SHOWN)
