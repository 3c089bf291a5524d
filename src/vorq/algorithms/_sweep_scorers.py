"""The scorers a tree hands the candidate sweeps (`vorq.algorithms._candidate_sweep`): a code of every row
and the scores of a node's candidate sides, either swept by the core that reduces the counts itself
(`SidesScorer`) or computed from how many rows of each code the sides and nodes hold (`SweepScorer`).
"""
from __future__ import annotations

import abc
from typing import Any, List, NamedTuple, Optional, Sequence, Tuple, Union

import numpy as np

from vorq import _core

__all__ = ["FeatureSides", "ScoreArrays", "SideCounts", "SidesScorer", "SweepArguments", "SweepScorer", "score_arrays"]

# (x left, x right, y left, y right): the code counts of every candidate's sides of one feature.
SideCounts = Tuple[np.ndarray, np.ndarray, Optional[np.ndarray], Optional[np.ndarray]]


class SweepArguments(NamedTuple):
    """The arguments of the core's sweeps of a node (`_sweep_kernels.sweep_arguments` makes them): the
    node, its inputs each named, and the threads."""

    node: _core.SweepNodeInputs
    threads: int


class SidesScorer(abc.ABC):
    """What a tree supplies to be searched by sweeps: a code of every row of x (and, in disjoint-mask
    mode, of y) and every feature's candidate sides scored from a sweep of the core (`swept_sides`)."""

    # Whether the scores read a code only through its rank among the codes, the last code standing
    # for NaN (a test of ordered values, not of fixed bins). A node's sweep then counts only the codes
    # its rows hold, renumbered in order: the same scores from rows of counts as wide as the node's
    # distinct values, not the table's.
    ORDER_ONLY = False

    def __init__(self, x_payload: np.ndarray, x_codes: int, y_payload: Optional[np.ndarray] = None,
                 y_codes: int = 0):
        self.x_payload = x_payload
        self.x_codes = x_codes
        self.y_payload = y_payload
        self.y_codes = y_codes

    @abc.abstractmethod
    def swept_sides(self, arguments: SweepArguments, x_rows: int, y_rows: int, maximize: bool,
                    min_samples: Any) -> Optional[Tuple[List[Optional[FeatureSides]], List[FeatureSides]]]:
        """Every feature's candidate sides scored straight from a sweep of the core that reduces the
        counts itself (`arguments` as `sweep_arguments` makes them for a node of `x_rows` and `y_rows`
        rows; continuous features first, None for one that cannot be split), or, from a `SweepScorer`,
        None: the sides are then scored from the counts by `side_scores`.

        A side's score may be an optimistic bound of it instead, for a tree that `maximize`s (at least
        the score) or not (at most the score) and splits by `min_samples`, named by its key in `FeatureSides.bound_keys`; `resolve`
        answers the scores of such keys. A side without a score (None) or with NaN is never bounded."""

    def resolve(self, keys: np.ndarray) -> List[Any]:
        """The scores of the sides of these bound keys of the last `swept_sides`."""
        raise NotImplementedError("this scorer bounds no side")

    def children_scores(self, left: Any, right: Any) -> Optional[Tuple[Any, Any]]:
        """The scores of both children of a split (tree nodes), as the tree's `calculate_score` gives
        them, for a scorer that measures them together; None: each child is scored on its own."""
        return None


class SweepScorer(SidesScorer):
    """A scorer of the counts of codes a set of rows holds: the sides of a node's candidates and the
    node itself are scored from how many rows of each code they hold."""

    @abc.abstractmethod
    def side_scores(self, x_left: np.ndarray, x_right: np.ndarray, y_left: Optional[np.ndarray],
                    y_right: Optional[np.ndarray]) -> Tuple[List[Any], List[Any]]:
        """The scores of the left and of the right side of every candidate (one row of counts each),
        as `score_split` computes them."""

    @abc.abstractmethod
    def node_score(self, x_counts: np.ndarray, y_counts: Optional[np.ndarray]) -> Any:
        """The score of a node holding these counts, as `calculate_score` computes it."""

    def features_side_scores(self, counts: Sequence[SideCounts]) -> List[Tuple[Sequence[Any], Sequence[Any],
                                                                                 Optional[ScoreArrays]]]:
        """`side_scores` of the side counts of each of a node's features, with their `score_arrays` where
        the scorer has them; a scorer whose score of a row of counts is that row's alone may score every
        feature at once."""
        return [(*self.side_scores(*sides), None) for sides in counts]

    def swept_sides(self, arguments: SweepArguments, x_rows: int, y_rows: int, maximize: bool,
                    min_samples: Any) -> Optional[Tuple[List[Optional[FeatureSides]], List[FeatureSides]]]:
        return None


class FeatureSides(NamedTuple):
    """A feature's candidates as the choice of a node's split reads them."""

    candidates: np.ndarray  # thresholds, or the codes of the categories the node holds
    # x rows on each side, as a list or an int64 array: the choice reads them all at once, as an array
    num_lhs: Union[List[int], np.ndarray]
    num_rhs: Union[List[int], np.ndarray]
    left_scores: Sequence[Any]
    right_scores: Sequence[Any]
    # Per side (row 0 the left sides, row 1 the right ones), the scorer's key of a side whose score is
    # only a bound, -1 for an exact one; None when every score is exact.
    bound_keys: Optional[np.ndarray] = None
    # The scores as a scorer of floats has them in arrays, when it has: the left scores as float64 (NaN
    # for None) and whether each is a score (not None), then the same of the right scores.
    score_arrays: Optional[ScoreArrays] = None


# (left values, left present, right values, right present) of `FeatureSides.score_arrays`.
ScoreArrays = Tuple[np.ndarray, np.ndarray, np.ndarray, np.ndarray]


def score_arrays(scores: List[Any], values: np.ndarray, present: np.ndarray) -> Tuple[List[Any], np.ndarray,
                                                                                   np.ndarray]:
    """A scorer's float64 scores of some sides (`values`, each a score where `present`) as the choice reads
    them: their list, `scores` with None for every side without a score, and the values and flags of
    `FeatureSides.score_arrays`."""
    for side in np.flatnonzero(~present).tolist():
        scores[side] = None
    return scores, np.where(present, values, np.nan), present
