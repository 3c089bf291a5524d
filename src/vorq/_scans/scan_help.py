"""The help text the scan operations share: the arguments that several scans take, what the three frames
of every scan hold, and the snapshot their examples start from. Each operation's docstring names these
pieces as `{name}` fields, and `completed` fills them in when the operation is declared, so `help()` of
a snapshot's scan reads whole while each text is written once.
"""
from __future__ import annotations

import re
from typing import Dict

__all__ = ["EXAMPLE_SNAPSHOT", "completed"]

# The snapshot every example starts from: the README's loan sample with the shifted sample beside it for
# the comparison scans. The lines are run as they stand by the tests.
EXAMPLE_SNAPSHOT = """\
>>> import vorq
>>> from sklearn.ensemble import RandomForestClassifier
>>> columns = ["age", "income", "credit_score", "debt_to_income", "gender", "approved"]
>>> bias = vorq.BiasDatasetBuilder.bias_params(protected="gender", privileged="male",
...     unprivileged="female", positive_outcome_label=1, negative_outcome_label=0)
>>> dataset, comparison = (vorq.BiasDatasetBuilder.dataset(features=vorq.load_sample(sample)[columns],
...     label="approved", bias_params=bias) for sample in ("loan_applications", "loan_applications_shifted"))
>>> snapshot = vorq.projects.open("my project").snapshots.create(name="first look", dataset=dataset,
...     comparison_dataset=comparison, model=vorq.Model(model_architecture=RandomForestClassifier()),
...     bias_params=bias)"""

_RETURNS = """\
Returns
-------
segments, issues, aggregated_issues : three pandas.DataFrame
    ``segments``: one row per segment of the data looked at (``name``, ``business_rule``, the rows it
    holds as ``mask`` and ``number_of_samples``); the whole dataset is the segment "all", and a root-cause
    scan adds one per rule it found, such as ```age` <= 42.5 and `region` == "north"``.
    ``issues``: one row per test that failed (``name``, ``feature``, ``segment``, the measured
    ``measure_value`` or ``metric_value`` and the ``threshold`` it left).
    ``aggregated_issues``: one row per kind of test, with ``total_issues_tested`` and
    ``issues_found``. The scan is also stored in the database (``VORQ_DSN``)."""

# What a drift measure is tested against: a distance as the flags say, the Kolmogorov-Smirnov p-value
# (small where the samples differ) on its lower side.
_DRIFT_INTERVALS = """\
    The interval (lower, upper) each measure must lie in, by measure name. "psi", "jensen_shannon" and
    a measure of your own that it does not name are tested against (0.0, 0.2), on the sides the ignore
    flags leave. "kolmogorov_smirnov" gives the test's p-value, small where the samples differ: it is
    tested against (0.05, 1.0), or the interval given for it, on its lower side whatever the flags say;
    an interval given for it is tested on both sides when both ignore flags are False."""

_PIECES: Dict[str, str] = {
    "metric_thresholds": """\
thresholds : dict of str to (float, float)
    The interval (lower, upper) each metric must lie in, by metric name; a metric it does not name is
    tested against (0.5, 1.0).""",
    "rca_metric_thresholds": """\
thresholds : dict of str to (float, float), optional
    The interval (lower, upper) each metric must lie in, by metric name; a metric it does not name, and
    every metric when it is None, is tested against (0.5, 1.0).""",
    "measure_thresholds": """\
thresholds : dict of str to (float, float), optional
    The interval (lower, upper) each measure must lie in, by measure name; a measure it does not name
    is tested against (0.0, 0.2).""",
    "drift_thresholds": """\
thresholds : dict of str to (float, float), optional
""" + _DRIFT_INTERVALS,
    "required_drift_thresholds": """\
thresholds : dict of str to (float, float)
""" + _DRIFT_INTERVALS,
    "ignore_thresholds": """\
ignore_lower_threshold, ignore_upper_threshold : bool
    Leave out the test against that bound of the interval.""",
    "accuracy_metric_filter": """\
metric_filter : list of str, optional
    The accuracy metrics to compute, by name: "accuracy", "true_pos_rate", "true_neg_rate" and those
    registered with ``@vorq.metrics.accuracy_metric``; None computes them all. A threshold must name one
    of those computed.""",
    "bias_metric_filter": """\
metric_filter : list of str, optional
    The bias metrics to compute, by name: "demographic_parity", "equal_odds_tpr", "equal_odds_tnr",
    "equal_opportunity", "individual_fairness" and those registered with ``@vorq.metrics.bias_metric``;
    None computes them all. A threshold must name one of those computed.""",
    "drift_measures": """\
drift_measures : list of str, optional
    The drift measures to use: "psi", "jensen_shannon", "kolmogorov_smirnov" and any registered with
    ``@vorq.drift_measure``; None uses them all. A threshold must name one of those given.""",
    "features": """\
features : list of str, optional
    The features to measure, by name; None takes the snapshot's significant features, else every
    feature.""",
    "tree_arguments": """\
minimum_segment_size : int, optional
    The fewest rows a segment may hold; None takes 2% of the rows the tree grows on.
find_most_granular : bool, default False
    Report the deepest segments where an issue holds rather than the widest.
encoders : dict of str to a fitted LabelEncoder, optional
    The encoders the tree reads categorical features through, by feature name.""",
    "issue_storage_limit": """\
issue_storage_limit : int, default 10000
    The most issues the scan keeps.""",
    "correlation_measures": """\
continuous_continuous_measure, categorical_categorical_measure, categorical_continuous_measure, \
binary_continuous_measure : str
    The correlation measure, by name, for each pair of column kinds: two continuous columns
    ("pearsons"), two categorical ones ("cramersv"), a categorical and a continuous one
    ("rankbiserial"), a two-valued and a continuous one ("pointbiserial"). Any of "pearsons",
    "spearmans", "cramersv", "pointbiserial", "rankbiserial", "epsilonSquare" and those registered
    with ``@vorq.correlation_measure``.""",
    "rca_search_features": """\
rca_search_features : list of str, optional
    The features the tree may split on; None lets it split on every feature.""",
    # What every scan's help ends with: the frames it returns and the snapshot its example starts from.
    "returns_and_example": _RETURNS + "\n\nExamples\n--------\n" + EXAMPLE_SNAPSHOT,
}


_FIELD = re.compile(r"\{(" + "|".join(_PIECES) + r")\}")


def completed(doc: "str | None") -> "str | None":
    """The operation's docstring with the shared pieces filled in."""
    if doc is None:
        return None
    # Only the pieces' own fields are filled: the examples hold braces of their own.
    return _FIELD.sub(lambda field: _indented(_PIECES[field.group(1)], _indent_of(doc, field.group(0))), doc)


def _indent_of(doc: str, field: str) -> str:
    """The indentation of the line that holds `field`, which every line of its piece takes."""
    for line in doc.splitlines():
        if field in line:
            return line[: len(line) - len(line.lstrip())]
    return ""


def _indented(text: str, indent: str) -> str:
    lines = text.splitlines()
    return "\n".join([lines[0]] + [indent + line if line else line for line in lines[1:]])
