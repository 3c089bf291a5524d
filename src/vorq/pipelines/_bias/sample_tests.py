"""The sample and skew tests of the protected statistics: per segment, its rows in the four cells
(privileged or unprivileged, positive or negative outcome), then whether a cell is empty, whether one
group makes up too large a share, and whether the groups' positive rates differ too much."""
from __future__ import annotations

from typing import Any, Dict, List, Sequence, Tuple

import numpy as np
import pandas as pd

from vorq import _core
from vorq.pipelines._bias.protected_issues import IssueRecorder

__all__ = ["cell_masks", "sample_cell_counts", "sample_tests", "sampling_columns"]

sampling_columns = [
    "segment",
    "vol_priv_pos",
    "vol_priv_neg",
    "vol_unpriv_pos",
    "vol_unpriv_neg",
    "sample_issue1",
    "sample_issue2",
    "sample_issue3",
    "group_volume",
]

CellMasks = Tuple[np.ndarray, np.ndarray, np.ndarray, np.ndarray]


def _equal(values: np.ndarray, label: Any) -> np.ndarray:
    # A comparison NumPy cannot make element-wise (text against a number) answers one False.
    result = values == label
    if np.ndim(result) == 0:
        return np.full(len(values), bool(result))
    return np.asarray(result, dtype=bool)


def cell_masks(target: np.ndarray, protected: np.ndarray, bias_params: Any) -> CellMasks:
    """Over all rows of the part: privileged positive, privileged negative, unprivileged positive and
    unprivileged negative. Groups are chosen by membership; a row may be in several cells or none."""
    privileged = np.isin(protected, bias_params.privileged)
    unprivileged = np.isin(protected, bias_params.unprivileged)
    positive = _equal(target, bias_params.positive_outcome_label)
    negative = _equal(target, bias_params.negative_outcome_label)
    return privileged & positive, privileged & negative, unprivileged & positive, unprivileged & negative


def sample_cell_counts(cells: CellMasks, masks: Sequence[np.ndarray]) -> np.ndarray:
    """Per segment mask: (its rows, then its rows in each of the four cells), one counting pass each."""
    flags = np.zeros(len(cells[0]), dtype=np.uint8)
    for bit, cell in enumerate(cells):
        flags |= cell.view(np.uint8) << np.uint8(bit)
    return _core.sample_cell_counts(flags, [mask.view(np.uint8) for mask in masks])


def _sample_cell_counts_reference(cells: CellMasks, masks: Sequence[np.ndarray]) -> np.ndarray:
    counts = [[np.count_nonzero(mask)] + [np.count_nonzero(cell & mask) for cell in cells] for mask in masks]
    return np.array(counts, dtype=np.int64).reshape(len(masks), 1 + len(cells))


def sample_tests(recorder: IssueRecorder, step: Any, aggregates: Dict[str, Any], labels: Sequence[Any],
                 masks: Sequence[np.ndarray], cells: CellMasks) -> pd.DataFrame:
    """The three tests on every segment, in label order, and the sampling table (one row per segment)."""
    sampling_data: List[list] = []
    for label, counts in zip(labels, sample_cell_counts(cells, masks).tolist()):
        group_volume, priv_pos, priv_neg, unpriv_pos, unpriv_neg = counts
        volume_priv, volume_unpriv = priv_pos + priv_neg, unpriv_pos + unpriv_neg
        if 0 in (priv_pos, priv_neg, unpriv_pos, unpriv_neg):
            recorder.found(aggregates["missing_sample"], "missing_sample", segment=label)
            outcomes = ["missing_sample"] * 3
        else:
            aggregates["missing_sample"].add_issue_tested()
            outcomes = [
                "no_issue",
                _share_test(recorder, step, aggregates, label, volume_priv, volume_unpriv),
                _skew_test(recorder, step, aggregates, label, priv_pos / volume_priv, unpriv_pos / volume_unpriv),
            ]
        sampling_data.append([label, priv_pos, priv_neg, unpriv_pos, unpriv_neg] + outcomes + [group_volume])
    return pd.DataFrame(sampling_data, columns=sampling_columns)


def _share_test(recorder: IssueRecorder, step: Any, aggregates: Dict[str, Any], label: Any, volume_priv: int,
                volume_unpriv: int) -> str:
    total = volume_unpriv + volume_priv
    if volume_priv / total > step.low_unpriv_sample_threshold:
        found, other = "low_unpriv_sample", "low_priv_sample"
    elif volume_unpriv / total > step.low_priv_sample_threshold:
        found, other = "low_priv_sample", "low_unpriv_sample"
    else:
        aggregates["low_priv_sample"].add_issue_tested()
        aggregates["low_unpriv_sample"].add_issue_tested()
        return "no_issue"
    # The other share is counted as tested before the issue reaches the pipeline.
    issue = recorder.build(found, segment=label)
    aggregates[found].add_issue_found(issue)
    aggregates[other].add_issue_tested()
    recorder.pipeline.add_issue(issue)
    return found


def _skew_test(recorder: IssueRecorder, step: Any, aggregates: Dict[str, Any], label: Any, priv_rate: float,
               unpriv_rate: float) -> str:
    if unpriv_rate - priv_rate > step.priv_skew_threshold:
        found = "skewed_priv_sample"
    elif priv_rate - unpriv_rate > step.unpriv_skew_threshold:
        found = "skewed_unpriv_sample"
    else:
        aggregates["skewed_priv_sample"].add_issue_tested()
        aggregates["skewed_unpriv_sample"].add_issue_tested()
        return "no_issue"
    recorder.found(aggregates[found], found, segment=label)
    return found
