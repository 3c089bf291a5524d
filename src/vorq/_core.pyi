"""Type stubs of the compiled kernels in vorq._core, one section per binding area, in the order of
the files cpp/bindings/register_<area>.cpp; tests hold the stub and the built module to the same
functions and parameters."""
from typing import Any, List, Optional, Tuple, Union

import numpy as np

# --- binning: percentiles, histogram counts, pooled range and spread (cpp/bindings/register_binning.cpp)
def percentiles_linear(values: np.ndarray, percents: np.ndarray) -> np.ndarray: ...
def histogram_counts(values: np.ndarray, edges: np.ndarray) -> np.ndarray: ...
def histogram_counts_of_samples(samples: List[np.ndarray], edges: np.ndarray, threads: int = 0) -> List[np.ndarray]: ...
def pooled_range_and_spread(
    first: np.ndarray, second: np.ndarray, with_spread: bool = True, threads: int = 0
) -> Tuple[float, float, float]: ...

# --- conditional probabilities (cpp/bindings/register_condprob.cpp)
def conditional_matrix(
    target_codes: np.ndarray, feature_codes: np.ndarray, n_target_classes: int, feature_counts: np.ndarray
) -> np.ndarray: ...

# --- confusion counts (cpp/bindings/register_confusion.cpp)
def confusion_counts(
    pred: np.ndarray,
    label: np.ndarray,
    positive: Optional[Union[int, float]],
    negative: Optional[Union[int, float]],
    masks: List[Optional[np.ndarray]],
) -> np.ndarray: ...

# --- contingency tables (cpp/bindings/register_contingency.cpp)
def contingency_counts(row_codes: np.ndarray, col_codes: np.ndarray, n_rows: int, n_cols: int) -> np.ndarray: ...
def chi_square(counts: np.ndarray) -> float: ...
def node_codes(codes: np.ndarray, rows: np.ndarray, n_codes: int) -> Tuple[np.ndarray, np.ndarray, np.ndarray, bool]: ...
def cramers_v_code_sides(
    groups: np.ndarray, first: np.ndarray, n_first: int, second: np.ndarray, n_second: int, buckets: np.ndarray,
    n_buckets: int, n_groups: int, k: int, cumulative: bool, greater: bool
) -> Tuple[np.ndarray, np.ndarray]: ...

# --- distinct-value counts that stop early (cpp/bindings/register_distinct.cpp)
def distinct_counts_bounded(columns: List[np.ndarray], bound: int, threads: int = 0) -> np.ndarray: ...

# --- row checksums (cpp/bindings/register_hashing.cpp)
def hash_rows_sum(
    columns: List[Union[np.ndarray, List[str], Tuple[np.ndarray, List[str]]]], n_rows: int, threads: int = 1, integers_as_floats: bool = False
) -> Tuple[int, int]: ...
def hash_parts_sums(
    columns: List[Union[np.ndarray, List[str], Tuple[np.ndarray, List[str]]]], part_rows: List[int], threads: int = 1, integers_as_floats: bool = False
) -> List[Tuple[int, int]]: ...

def row_texts(
    columns: List[Union[np.ndarray, List[str], Tuple[np.ndarray, List[str]]]], n_rows: int, integers_as_floats: bool = False
) -> Tuple[np.ndarray, np.ndarray]: ...
def digest_rows_sum(bytes: np.ndarray, offsets: np.ndarray, threads: int = 1) -> Tuple[int, int]: ...

# --- rank statistics (cpp/bindings/register_ranks.cpp)
def pairwise_mann_whitney_u(values: np.ndarray, groups: np.ndarray, n_groups: int) -> np.ndarray: ...
def kruskal_h(values: np.ndarray, groups: np.ndarray, n_groups: int) -> float: ...

# --- split search of the segment trees (cpp/bindings/register_split_search.cpp)
SPLIT_COUNTING_SPAN: int
def split_sorted_order(values: np.ndarray) -> np.ndarray: ...
def split_distinct_small_integers(values: np.ndarray, max_span: int) -> Optional[Tuple[np.ndarray, np.ndarray]]: ...
def split_distinct_sorted(sorted: np.ndarray) -> Tuple[np.ndarray, np.ndarray]: ...
def split_quantile_candidates(sorted: np.ndarray, levels: np.ndarray) -> np.ndarray: ...
def split_median_fallback(sorted: np.ndarray) -> Tuple[float, bool]: ...
def split_side_counts(sorted: np.ndarray, candidates: np.ndarray, categorical: bool) -> Tuple[np.ndarray, np.ndarray]: ...
def split_child_mask(column: np.ndarray, parent: np.ndarray, op: int, value: Union[int, float]) -> Tuple[np.ndarray, int]: ...
def split_child_rows(column: np.ndarray, rows: np.ndarray, op: int, value: Union[int, float]) -> Tuple[np.ndarray, np.ndarray]: ...

# --- class counts on the left side of every candidate split (cpp/bindings/register_side_class_counts.cpp)
def threshold_side_counts(
    values: np.ndarray,
    target_codes: np.ndarray,
    feature_codes: np.ndarray,
    thresholds: np.ndarray,
    n_target_classes: int,
    n_feature_classes: int,
) -> Tuple[np.ndarray, np.ndarray]: ...
def category_side_counts(
    candidate_of_row: np.ndarray,
    target_codes: np.ndarray,
    feature_codes: np.ndarray,
    n_candidates: int,
    n_target_classes: int,
    n_feature_classes: int,
) -> Tuple[np.ndarray, np.ndarray]: ...

# --- concept-drift side scores (cpp/bindings/register_class_drift_scores.cpp)
DRIFT_KL_DIVERGENCE: int
DRIFT_JENSEN_SHANNON_DISTANCE: int
DRIFT_EARTH_MOVER_DISTANCE: int
def class_drift_side_scores(
    base_counts: np.ndarray,
    base_counted: np.ndarray,
    comparison_counts: np.ndarray,
    comparison_counted: np.ndarray,
    measure: int,
) -> Tuple[np.ndarray, np.ndarray]: ...
class ClassDriftSplitInputs:
    base_target: np.ndarray
    base_feature: np.ndarray
    comparison_target: np.ndarray
    comparison_feature: np.ndarray
    continuous: List[Tuple[np.ndarray, np.ndarray, np.ndarray]]
    categorical: List[Tuple[np.ndarray, np.ndarray, int]]
    n_target_classes: int
    n_feature_classes: int
    def __init__(self) -> None: ...

def class_drift_node_split_scores(node: ClassDriftSplitInputs, measure: int, threads: int) -> Tuple[List[Tuple[np.ndarray, np.ndarray, np.ndarray]], List[Tuple[np.ndarray, np.ndarray, np.ndarray]]]: ...

class ClassDriftNodeInputs:
    base_target: np.ndarray
    base_feature: np.ndarray
    comparison_target: np.ndarray
    comparison_feature: np.ndarray
    base_rows: np.ndarray
    comparison_rows: np.ndarray
    sample_cells: Optional[Tuple[np.ndarray, np.ndarray]]
    threshold_columns: List[Tuple[np.ndarray, np.ndarray]]
    levels: np.ndarray
    threshold_ranks: List[Optional[Tuple[np.ndarray, np.ndarray, np.ndarray]]]
    tabled_ranks: List[int]
    category_columns: List[Tuple[np.ndarray, np.ndarray, np.ndarray, int]]
    held_columns: List[Tuple[np.ndarray, np.ndarray, int]]
    held_tables: Optional[Tuple[np.ndarray, np.ndarray, Optional[Tuple[np.ndarray, np.ndarray]]]]
    n_target_classes: int
    n_feature_classes: int
    def __init__(self) -> None: ...

def class_drift_node_column_scores(node: ClassDriftNodeInputs, measure: int, threads: int) -> Tuple[
    List[Tuple[int, np.ndarray, Tuple[np.ndarray, np.ndarray, np.ndarray]]],
    List[Tuple[np.ndarray, np.ndarray, np.ndarray]],
    List[Tuple[np.ndarray, bool, Tuple[np.ndarray, np.ndarray, np.ndarray]]],
    Tuple[np.ndarray, np.ndarray],
    Optional[Tuple[np.ndarray, np.ndarray]],
]: ...

# --- the codes of a tree node's rows (cpp/bindings/register_node_codes.cpp)
def node_gather_codes(
    columns: List[np.ndarray], cells: np.ndarray, rows: np.ndarray, n_cells: int
) -> Tuple[Tuple[np.ndarray, ...], np.ndarray, int]: ...

def node_present_codes(column: np.ndarray, rows: np.ndarray, n_codes: int) -> Tuple[np.ndarray, np.ndarray, bool]: ...

# --- category shares of the candidate sides of a node (cpp/bindings/register_category_shares.cpp)
def category_side_shares(
    first_groups: np.ndarray,
    first_codes: np.ndarray,
    first_rows: np.ndarray,
    second_groups: np.ndarray,
    second_codes: np.ndarray,
    second_rows: np.ndarray,
    candidates: int,
    width: int,
    cumulative: bool,
    offset: int,
    nan_code: int,
) -> Tuple[np.ndarray, np.ndarray, np.ndarray, np.ndarray, np.ndarray, np.ndarray, np.ndarray]: ...
def category_row_sums(values: np.ndarray, places: np.ndarray, listed: np.ndarray, lengths: np.ndarray) -> np.ndarray: ...

# --- candidate sweeps of the segment trees (cpp/bindings/register_candidate_sweep.cpp)
class SweepNodeInputs:
    continuous: List[Tuple[Any, ...]]
    categorical: List[Tuple[Any, ...]]
    x_rows: np.ndarray
    x_payload: np.ndarray
    x_codes: int
    y_rows: Optional[np.ndarray]
    y_payload: Optional[np.ndarray]
    y_codes: int
    levels: np.ndarray
    def __init__(self) -> None: ...

def sweep_features(node: SweepNodeInputs, threads: int) -> Tuple[List[Optional[Tuple[Any, ...]]], List[Tuple[Any, ...]]]: ...
def ks_sweep_statistics(node: SweepNodeInputs, threads: int) -> Tuple[list, list]: ...
def category_sweep_shares(
    node: SweepNodeInputs, threads: int, nan_code: int
) -> Tuple[list, list, np.ndarray, np.ndarray, np.ndarray, np.ndarray, np.ndarray, np.ndarray, np.ndarray]: ...
def sweep_partition_orders(
    orders: List[np.ndarray], codes: List[np.ndarray], left: np.ndarray, right: np.ndarray, threads: int
) -> Tuple[List[np.ndarray], List[np.ndarray], List[np.ndarray], List[np.ndarray]]: ...

# --- quantile binning of features, threshold buckets of a node (cpp/bindings/register_bin_search.cpp)
def quantile_thresholds(sample: np.ndarray, levels: np.ndarray) -> np.ndarray: ...
def digitize_right(values: np.ndarray, thresholds: np.ndarray) -> np.ndarray: ...
def side_threshold_buckets(values: np.ndarray, thresholds: np.ndarray) -> np.ndarray: ...

# --- cell counts of the sample and skew tests (cpp/bindings/register_sample_cells.cpp)
SAMPLE_CELLS: int
def sample_cell_counts(flags: np.ndarray, masks: List[np.ndarray]) -> np.ndarray: ...

# --- two-sample statistics of sorted samples (cpp/bindings/register_two_sample.cpp)
def ks_statistic_sorted(first: np.ndarray, second: np.ndarray) -> float: ...
def ks_2samp_statistic_sorted(first: np.ndarray, second: np.ndarray) -> float: ...
def ks_count_statistics(
    first: np.ndarray, second: np.ndarray, threads: int = 0
) -> Tuple[np.ndarray, np.ndarray, np.ndarray]: ...

# --- exact p-values of the two-sample Kolmogorov-Smirnov statistic (cpp/bindings/register_ks_exact.cpp)
def ks_exact_pvalues(
    n1: np.ndarray, n2: np.ndarray, d: np.ndarray, threads: int = 0
) -> Tuple[np.ndarray, np.ndarray]: ...

# --- distribution of the two-sided one-sample Kolmogorov-Smirnov statistic (cpp/bindings/register_ks_distribution.cpp)
def ks_two_sided_sf(n: np.ndarray, d: np.ndarray, threads: int = 0) -> np.ndarray: ...
def ks_two_sided_sf_bounds(n: np.ndarray, d: np.ndarray, most_steps: float, threads: int = 0) -> Tuple[np.ndarray, np.ndarray]: ...

# --- skew split scores of the bias trees (cpp/bindings/register_skew.cpp)
SKEW_PRIVILEGED: int
SKEW_UNPRIVILEGED: int
SKEW_POSITIVE: int
def skew_threshold_scores(values: np.ndarray, flags: np.ndarray, candidates: np.ndarray, missing_side: int) -> Tuple[np.ndarray, np.ndarray, np.ndarray, np.ndarray]: ...
def skew_code_scores(codes: np.ndarray, flags: np.ndarray, n_codes: int) -> Tuple[np.ndarray, np.ndarray, np.ndarray, np.ndarray]: ...

# --- nearest neighbours through a ball tree (cpp/bindings/register_neighbours.cpp)
def ball_tree_neighbours(points: np.ndarray, k: int, leaf_size: int, threads: int) -> np.ndarray: ...
def gather_first_seen(values: np.ndarray, rows: np.ndarray, text: np.ndarray, n_codes: int) -> np.ndarray: ...
def group_consistencies(values: np.ndarray, groups: np.ndarray, pred: np.ndarray, rows: np.ndarray, offsets: np.ndarray, n_groups: int, text: np.ndarray, n_codes: int, neighbours: int, first: int, leaf_size: int, threads: int) -> np.ndarray: ...

# --- side rules of the trees' splits (cpp/bindings/register_side_rules.cpp)
MISSING_ON_RIGHT: int
MISSING_ON_NEITHER: int

# --- Pearson's coefficient on the sides of candidate splits (cpp/bindings/register_pearson_sides.cpp)
def pearson_side_correlations(a: np.ndarray, b: np.ndarray, buckets: np.ndarray, groups: np.ndarray, k: int, n_groups: int, cumulative: bool, missing_side: int) -> Tuple[np.ndarray, np.ndarray]: ...

# --- best candidate split of every split column of an issue-tree node (cpp/bindings/register_node_split_scores.cpp)
COLUMN_SKIP: int
COLUMN_SCORED: int
COLUMN_FALLBACK: int
NODE_MEASURE_PEARSON: int
NODE_MEASURE_CRAMERS_V: int
NODE_MEASURE_SKEW: int
class NodeSplitInputs:
    rows: np.ndarray
    columns: List[np.ndarray]
    n_codes: List[int]
    measure: int
    a: Optional[np.ndarray]
    b: Optional[np.ndarray]
    first: Optional[np.ndarray]
    n_first: int
    second: Optional[np.ndarray]
    n_second: int
    flags: Optional[np.ndarray]
    groups: Optional[np.ndarray]
    n_groups: int
    difference: bool
    strict: bool
    min_samples: float
    levels: np.ndarray
    max_table_cells: int
    min_side_rows: int
    missing_side: int
    given: Optional[Tuple[np.ndarray, List[np.ndarray], List[np.ndarray]]]
    def __init__(self) -> None: ...

def node_split_scores(node: NodeSplitInputs, threads: int) -> Tuple[np.ndarray, np.ndarray, np.ndarray, List[np.ndarray]]: ...
def node_threshold_buckets(
    rows: np.ndarray, columns: List[np.ndarray], n_codes: List[int], levels: np.ndarray, threads: int
) -> Tuple[np.ndarray, List[np.ndarray], List[np.ndarray]]: ...

# --- segment correlations of the leakage checks (cpp/bindings/register_segment_correlation.cpp)
def segment_correlations(features: np.ndarray, compared: np.ndarray, mask: np.ndarray) -> np.ndarray: ...

# --- NumPy's legacy generator and permutation tests (cpp/bindings/register_permutation.cpp)
def legacy_skip_shuffles(key: np.ndarray, pos: int, length: int, count: int) -> Tuple[np.ndarray, int]: ...
def legacy_shuffle(key: np.ndarray, pos: int, items: np.ndarray) -> Tuple[np.ndarray, np.ndarray, int]: ...
def hellinger_null_distances(
    key: np.ndarray, pos: int, codes: np.ndarray, n_codes: int, child_size: int, num_samples: int
) -> Tuple[np.ndarray, np.ndarray, int]: ...

# --- Legacy hypergeometric draws and the Hellinger tests made of them (cpp/bindings/register_legacy_hypergeometric.cpp)
def legacy_hypergeometric(
    key: np.ndarray, pos: int, good: np.ndarray, bad: np.ndarray, sample: np.ndarray
) -> Tuple[np.ndarray, np.ndarray, int]: ...
def legacy_hypergeometric_of_one_set(
    key: np.ndarray, pos: int, good: int, bad: int, sample: int, n: int
) -> Tuple[np.ndarray, np.ndarray, int]: ...
def legacy_subset_counts(
    key: np.ndarray, pos: int, counts: np.ndarray, child_size: int, num_samples: int
) -> Tuple[np.ndarray, np.ndarray, int]: ...
def legacy_hellinger_tests(
    key: np.ndarray,
    pos: int,
    first: np.ndarray,
    second: np.ndarray,
    sample_offsets: np.ndarray,
    parent: np.ndarray,
    parent_offsets: np.ndarray,
    child_sizes: np.ndarray,
    num_samples: int,
    tie_tolerance: float,
) -> Tuple[np.ndarray, np.ndarray, np.ndarray, int]: ...

# --- Hellinger distances of counted samples (cpp/bindings/register_hellinger.cpp)
def hellinger_counts(counts1: np.ndarray, counts2: np.ndarray) -> float: ...
def hellinger_to_count_rows(counts1: np.ndarray, rows: np.ndarray, n: int) -> np.ndarray: ...

# --- Split scores of an exploratory tree node (cpp/bindings/register_eda_split_scores.cpp)
def eda_split_scores(
    target: np.ndarray,
    n_classes: int,
    reference_counts: np.ndarray,
    rows: np.ndarray,
    codes: List[Optional[np.ndarray]],
    n_codes: List[int],
    values: List[Optional[np.ndarray]],
    levels: np.ndarray,
    min_side_rows: int,
    distance: str,
    missing_side: int,
) -> Tuple[np.ndarray, np.ndarray, np.ndarray, np.ndarray, np.ndarray]: ...
