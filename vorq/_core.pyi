"""Type stubs of the compiled kernels in vorq._core."""
from typing import List, Tuple, Union

import numpy as np

def hash_rows_sum(columns: List[Union[np.ndarray, List[str]]], n_rows: int, threads: int = 1) -> Tuple[int, int]: ...

# Conditional probabilities
def conditional_matrix(target_codes: np.ndarray, feature_codes: np.ndarray, n_target_classes: int, feature_counts: np.ndarray) -> np.ndarray: ...
