"""How the query-engine metric and drift trees score one candidate split of a node.

The dataset counts the node's rows on each side; sides with fewer than two rows leave the
candidate unscored. Otherwise the side or sides that the `min_samples` rule picks are scored by the
tree's rule score, and the split takes the better side's score. Each side is written as the rule of
the child it would become (`f` == v and `f` != v, `f` <= t and `f` > t, after the node's own
rule), so a side's rows and score are exactly the child's. The rows without a value of a continuous
feature go with the right side, as the right child takes them: where the node holds such rows (of
either dataset), that side is written `not f <= t`, the rest of the node.
"""
from __future__ import annotations

from typing import Any, Callable, Tuple

from vorq._kernel_inputs import python_scalar
from vorq._trees import split_search
from vorq._trees.rule_clauses import join_rule, write_mask_clause
from vorq._trees.tree_rules import holds_rows_a_side, side_score, sides_to_score
from vorq.algorithms.abstract_dataset_decision_tree import SplitResult, TreeNode, VorqBaseDecisionTree
from vorq.datasets.abstract_dataset import DatasetSegment

__all__ = ["score_split_sides", "side_rules"]

# The right child's symbol for each symbol the split search scores.
_RIGHT_SYMBOL = {"==": "!=", "<=": ">"}


def side_rules(parent_condition: str, split_feature: str, split_symbol: str, split_value: Any) -> Tuple[str, str]:
    """The rules of the split's left and right side: the node's rule and each child's clause."""
    left = write_mask_clause(split_feature, split_symbol, split_value)
    right = write_mask_clause(split_feature, _RIGHT_SYMBOL[split_symbol], split_value)
    return join_rule(parent_condition, left), join_rule(parent_condition, right)


def score_split_sides(
    tree: VorqBaseDecisionTree,
    anode: TreeNode,
    split_value: Any,
    split_feature: str,
    split_symbol: str,
    dataset_segment: DatasetSegment,
    score_condition: Callable[[str], Any],
    log_rules: bool,
) -> SplitResult:
    """The split result of one candidate; `log_rules` adds each side's rule to the debug lines."""
    full_condition_lhs, full_condition_rhs = side_rules(anode.x_mask, split_feature, split_symbol, split_value)
    right_symbol = _RIGHT_SYMBOL[split_symbol]
    num_lhs = anode.x_dataset.filter_count(full_condition_lhs, dataset_segment)
    if split_symbol == "==":
        num_rhs = anode.number_of_samples - num_lhs  # every row not equal, missing values included
    else:
        num_rhs = anode.x_dataset.filter_count(full_condition_rhs, dataset_segment)
        # Rows on neither side have no value of the feature; the comparison rows are asked once a node.
        missing = num_lhs + num_rhs < anode.number_of_samples or tree.comparison_holds_missing(anode, split_feature)
        if missing:
            right_symbol = split_search.threshold_sides(True)[1][1]
            full_condition_rhs = join_rule(anode.x_mask, write_mask_clause(split_feature, right_symbol, split_value))
            num_rhs = anode.number_of_samples - num_lhs
    if not holds_rows_a_side(num_lhs, num_rhs):
        return (num_lhs, num_rhs), None, (None, None), None
    log = tree.logger
    log.debug(
        "%s %s %s = %s members %s %s %s = %s members",
        split_feature, split_symbol, split_value, num_lhs, split_feature, right_symbol, split_value, num_rhs,
    )
    left_wanted, right_wanted = sides_to_score(num_lhs, num_rhs, tree.min_samples)
    both = left_wanted and right_wanted
    left_score = python_scalar(score_condition(full_condition_lhs)) if both or left_wanted else None
    right_score = python_scalar(score_condition(full_condition_rhs)) if both or right_wanted else None
    if both or left_wanted:
        log.debug("Score where %s %s %s is %s", split_feature, split_symbol, split_value, left_score)
        if both and log_rules:
            log.debug("Filter = %s", full_condition_lhs)
    if both or right_wanted:
        log.debug("Score where %s %s %s is %s", split_feature, right_symbol, split_value, right_score)
        if both and log_rules:
            log.debug("Filter = %s", full_condition_rhs)
    return (num_lhs, num_rhs), None, (left_score, right_score), side_score(left_score, right_score, num_lhs, num_rhs, tree.min_samples, tree.maximize)
