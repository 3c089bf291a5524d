"""The threshold test, the stop rules, the comparison of split scores, the side rules of a split
and the expansion step of the tree families.

A node passes the threshold when its score lies strictly beyond it on the side that `maximize`
names and it holds at least `min_samples` rows; growth stops below `min_samples` rows, at the
depth limit, at an infinite or not-a-number score and at a node that passes (unless the tree looks
for the most granular segments). The engines read these rules from here, so that they cannot drift
apart; each adds only what is its own (the query engine's stop scores and its tie rule). A split
is scored only with two rows on each side; the measured issue trees score a threshold as the larger
of 0 and its counted sides. The rows without a value of a threshold split's column take the right
side, which is then the rest of the node (`MISSING_ON_RIGHT`), or neither side
(`MISSING_ON_NEITHER`), as each tree hands the kernels its rule.
"""
from __future__ import annotations

import math
from typing import Any, Callable, List, Optional, Protocol, Sequence, Tuple, TypeVar

import numpy as np

from vorq import _core

__all__ = [
    "DEFAULT_SEGMENT_SHARE",
    "MIN_SIDE_ROWS",
    "MISSING_ON_NEITHER",
    "MISSING_ON_RIGHT",
    "ScoredNode",
    "TreeSettings",
    "best_split_to_grow",
    "better_score",
    "counts_side",
    "divides",
    "divides_rows",
    "divides_rows_at_once",
    "exceeds_threshold",
    "has_passing_descendant",
    "holds_rows_a_side",
    "first_best_at_once",
    "holds_rows_a_side_at_once",
    "larger_score",
    "measured_split_score",
    "measured_split_scores",
    "passes_threshold",
    "side_score",
    "side_scores_at_once",
    "sides_to_score",
    "split_scores_at_once",
    "stops_growth",
]

# Without a minimum segment size from the caller, the share of the rows below which a segment is
# too small to be reported.
DEFAULT_SEGMENT_SHARE = 0.02

# Where the rows without a value of a threshold split's column go, by the numbers the kernels take:
# the right side is the rest of the node, those rows included, or the rows above the threshold, so
# that those rows lie on neither side. (The right side of an equality split is every other row.)
MISSING_ON_RIGHT = _core.MISSING_ON_RIGHT
MISSING_ON_NEITHER = _core.MISSING_ON_NEITHER

# A split is scored only with at least this many rows on each side: a side of one row has no
# spread for a measure to read.
MIN_SIDE_ROWS = 2


class TreeSettings(Protocol):
    """What the rules read of a tree."""

    @property
    def threshold(self) -> float: ...

    @property
    def maximize(self) -> bool: ...

    @property
    def min_samples(self) -> int: ...

    @property
    def max_depth(self) -> int: ...

    @property
    def find_most_granular(self) -> bool: ...


class ScoredNode(Protocol):
    """What the rules read of a node."""

    @property
    def score(self) -> Any: ...

    @property
    def number_of_samples(self) -> int: ...

    @property
    def depth(self) -> int: ...

    @property
    def child_indices(self) -> List[int]: ...

    @property
    def segment_name(self) -> str: ...


NodeT = TypeVar("NodeT", bound=ScoredNode)


def passes_threshold(tree: TreeSettings, score: Any) -> bool:
    """Whether a score lies strictly beyond the threshold on the tree's side."""
    return bool(score > tree.threshold) if tree.maximize else bool(score < tree.threshold)


def exceeds_threshold(tree: TreeSettings, anode: ScoredNode) -> bool:
    """The threshold test: a scored node beyond the threshold with at least `min_samples` rows."""
    if anode.score is None:
        return False
    return passes_threshold(tree, anode.score) and anode.number_of_samples >= tree.min_samples


def stops_growth(tree: TreeSettings, anode: ScoredNode) -> bool:
    """The stop rules that follow each engine's own tests of a scored node, in their order."""
    score = anode.score
    if tree.min_samples > 0 and anode.number_of_samples < tree.min_samples:
        return True
    if tree.max_depth > 0 and anode.depth >= tree.max_depth:
        return True
    if score == math.inf:
        return True
    if score != score:  # NaN
        return True
    return passes_threshold(tree, score) and not tree.find_most_granular


def better_score(maximize: bool, ascore1: Any, ascore2: Any) -> bool:
    """Whether a candidate's score beats the best so far: a missing candidate never does, anything
    beats a missing best, else strictly larger (maximizing) or smaller; so a NaN never wins and a
    NaN best is never replaced."""
    if ascore1 is None:
        return False
    if ascore2 is None:
        return True
    return bool(ascore1 > ascore2) if maximize else bool(ascore1 < ascore2)


def sides_to_score(num_lhs: int, num_rhs: int, min_samples: Any) -> Tuple[bool, bool]:
    """Which sides of a split could become a segment and so need a score: the one side that has
    `min_samples` rows when only one has, else both."""
    left_big, right_big = num_lhs >= min_samples, num_rhs >= min_samples
    if left_big == right_big:
        return True, True
    return left_big, right_big


def side_score(left: Any, right: Any, num_lhs: int, num_rhs: int, min_samples: Any, maximize: bool) -> Any:
    """The score of a split from its sides' scores: the side that could become a segment.

    When both sides or neither reach `min_samples` rows, the better of the two (a None side gives
    way; on a tie or a NaN the left stays); otherwise the score of the one side that does.
    """
    left_wanted, right_wanted = sides_to_score(num_lhs, num_rhs, min_samples)
    if not right_wanted:
        return left
    if not left_wanted:
        return right
    if left is None:
        return right
    if right is None:
        return left
    right_wins = right > left if maximize else right < left
    return right if right_wins else left


def side_scores_at_once(
    left: np.ndarray, right: np.ndarray, left_present: np.ndarray, right_present: np.ndarray, num_lhs: np.ndarray,
    num_rhs: np.ndarray, min_samples: Any, maximize: bool,
) -> Tuple[np.ndarray, np.ndarray]:
    """`side_score` of every split at once: each side's score as a value and whether it has one (a
    side without is None to `side_score`); the chosen scores, and whether each has one."""
    left_big, right_big = num_lhs >= min_samples, num_rhs >= min_samples
    with np.errstate(invalid="ignore"):
        right_wins = right > left if maximize else right < left
    # Both sides or neither wanted: a side without a score gives way, else the right one when better.
    take_right = ~left_present | (right_present & right_wins)
    take_right = np.where(left_big == right_big, take_right, right_big)
    return np.where(take_right, right, left), np.where(take_right, right_present, left_present)


def divides(parent: ScoredNode, left: ScoredNode, right: ScoredNode) -> bool:
    """Whether a split's children divide their parent: neither holds every row of it. A child that
    held them all would be its parent again, so the same split would repeat below it without end;
    such a split is never made. (A child may be empty: its own children would hold all its rows.)"""
    rows = parent.number_of_samples
    return left.number_of_samples < rows and right.number_of_samples < rows


def divides_rows(num_lhs: int, num_rhs: int) -> bool:
    """`divides` of a split by the rows on its sides, which make up the node: a side left empty is
    no split."""
    return num_lhs > 0 and num_rhs > 0


def divides_rows_at_once(num_lhs: np.ndarray, num_rhs: np.ndarray) -> np.ndarray:
    """`divides_rows` of every split at once."""
    return (num_lhs > 0) & (num_rhs > 0)


def holds_rows_a_side(num_lhs: int, num_rhs: int, least: int = MIN_SIDE_ROWS) -> bool:
    """Whether a split leaves `least` rows (`MIN_SIDE_ROWS` unless a kernel's reference is handed
    another) on each side, so that it is scored at all."""
    return num_lhs >= least and num_rhs >= least


def holds_rows_a_side_at_once(num_lhs: np.ndarray, num_rhs: np.ndarray, least: int = MIN_SIDE_ROWS) -> np.ndarray:
    """`holds_rows_a_side` of every split at once."""
    return (num_lhs >= least) & (num_rhs >= least)


def split_scores_at_once(
    left: np.ndarray, right: np.ndarray, left_present: np.ndarray, right_present: np.ndarray, num_lhs: np.ndarray,
    num_rhs: np.ndarray, min_samples: Any, maximize: bool,
) -> Tuple[np.ndarray, np.ndarray]:
    """`side_scores_at_once`, where only a split that `holds_rows_a_side` has a score at all."""
    scores, scored = side_scores_at_once(left, right, left_present, right_present, num_lhs, num_rhs, min_samples,
                                         maximize)
    return scores, scored & holds_rows_a_side_at_once(num_lhs, num_rhs)


def first_best_at_once(scores: np.ndarray, scored: np.ndarray, maximize: bool) -> Optional[int]:
    """The candidate that offering every scored candidate in turn to `better_score` leaves best, by
    position; None without a scored one. The first scored candidate is the best so far; a NaN best is
    never replaced, and otherwise only a strictly better number replaces it: so the winner is that
    first candidate when it is NaN, else the first of the best numbers."""
    if not scored.any():
        return None
    first = int(np.argmax(scored))
    numbers = scored & ~np.isnan(scores)
    if not numbers[first]:
        return first
    at = np.flatnonzero(numbers)
    return int(at[np.argmax(scores[at]) if maximize else np.argmin(scores[at])])


def counts_side(count: Any, min_samples: Any, strict: bool) -> Any:
    """Whether a side (or a categorical part) of `count` rows, a count or an array of them, takes part
    in a measured issue tree's split score: with more than `min_samples` rows (`strict`), else with at
    least as many."""
    return count > min_samples if strict else count >= min_samples


def larger_score(part_score: Any, split_score: Any) -> Any:
    """The split score after one scored part or side: the larger of the two; a NaN part is left out."""
    if math.isnan(part_score):
        return split_score
    return max(part_score, split_score)


def measured_split_score(
    num_lhs: int, num_rhs: int, lhs_score: Callable[[], Any], rhs_score: Callable[[], Any],
    counted: Callable[[int], bool],
) -> Any:
    """The measured issue trees' threshold rule: 0.0 unless the split holds rows on each side
    (`holds_rows_a_side`), else the larger of 0.0 and the scores of the sides whose rows are
    `counted`, a NaN side left out. A side is scored (`lhs_score`, `rhs_score`) only when counted."""
    if not holds_rows_a_side(num_lhs, num_rhs):
        return 0.0
    split_score = 0.0
    for count, side in ((num_lhs, lhs_score), (num_rhs, rhs_score)):
        if counted(count):
            split_score = larger_score(side(), split_score)
    return split_score


def measured_split_scores(
    num_lhs: np.ndarray, num_rhs: np.ndarray, lhs_scores: np.ndarray, rhs_scores: np.ndarray,
    counted: Callable[[np.ndarray], np.ndarray], least: int = MIN_SIDE_ROWS,
) -> np.ndarray:
    """`measured_split_score` of every threshold at once, from the rows and the scores of its sides
    (`least` rows a side, as `holds_rows_a_side` takes it)."""
    score = np.zeros(len(num_lhs))
    for counts, part in ((num_lhs, lhs_scores), (num_rhs, rhs_scores)):
        # max(part, score) as Python takes it: the part unless the score is greater.
        score = np.where(counted(counts) & ~np.isnan(part) & ~(score > part), part, score)
    score[~holds_rows_a_side_at_once(num_lhs, num_rhs, least)] = 0.0
    return score


def has_passing_descendant(nodes: Sequence[NodeT], anode: NodeT, exceeds: Callable[[NodeT], bool]) -> bool:
    """Whether some descendant of the node (not the node itself) passes `exceeds`: depth first,
    last child first, ending at the first that passes."""
    stack = [nodes[position] for position in anode.child_indices]
    while stack:
        node = stack.pop()
        if exceeds(node):
            return True
        stack.extend(nodes[position] for position in node.child_indices)
    return False


def best_split_to_grow(tree: Any, anode: ScoredNode) -> Any:
    """The split that growth makes of a node: None when the node stays a leaf (its tree's
    `stop_split` holds, or `find_best_split` finds nothing), else the best split found."""
    if tree.stop_split(anode):
        return None
    tree.logger.debug(
        "Expanding node %s with %s samples and score = %s",
        anode.segment_name or "root",
        anode.number_of_samples,
        anode.score,
    )
    return tree.find_best_split(anode)
