"""Row checksums: the C++ kernel against the row-by-row reference on a mixed frame, and the kernel's rate
beside the digest's own over the same bytes (the rows' texts written beforehand), on the threads the
scans use.

Run: python3 benchmarks/bench_hashing.py [rows]   (default 1,000,000 rows, 8 columns)
"""
import sys
import time

import numpy as np
import pandas as pd

from vorq import _core
from vorq.datasets.utils import _hash_pandas_df_reference, _row_text_columns, hash_pandas_df
from vorq.utils import thread_count


def mixed_frame(n_rows: int) -> pd.DataFrame:
    rng = np.random.default_rng(0)
    return pd.DataFrame(
        {
            "age": rng.integers(18, 90, n_rows),
            "income": rng.lognormal(10, 1, n_rows),
            "score": rng.standard_normal(n_rows),
            "city": rng.choice(["Paris", "Zürich", "New York", "Tokyo"], n_rows),
            "member": rng.random(n_rows) < 0.3,
            "visits": rng.poisson(3, n_rows),
            "ratio": rng.random(n_rows).astype(np.float32),
            "segment": rng.choice(["a", "b", "c"], n_rows),
        }
    )


def timed(function, frame):
    start = time.perf_counter()
    result = function(frame)
    return result, time.perf_counter() - start


def main() -> None:
    n_rows = int(sys.argv[1]) if len(sys.argv) > 1 else 1_000_000
    frame = mixed_frame(n_rows)
    fast, fast_seconds = timed(hash_pandas_df, frame)
    reference, reference_seconds = timed(_hash_pandas_df_reference, frame)
    assert fast == reference, "kernel and reference disagree"
    print(f"hash_pandas_df rows={n_rows}: kernel {fast_seconds:.3f} s, reference {reference_seconds:.3f} s")
    print(f"hash_pandas_df: {reference_seconds / fast_seconds:.1f}")
    columns, integers_as_floats = _row_text_columns(frame)
    threads = thread_count()
    text, offsets = _core.row_texts(columns, n_rows, integers_as_floats)
    start = time.perf_counter()
    _core.hash_rows_sum(columns, n_rows, threads, integers_as_floats)
    kernel_seconds = time.perf_counter() - start
    start = time.perf_counter()
    _core.digest_rows_sum(text, offsets, threads)
    digest_seconds = time.perf_counter() - start
    megabytes = len(text) / 1e6
    print(f"kernel_values_per_second ({threads} threads): {frame.size / kernel_seconds:.3g}")
    print(f"kernel_megabytes_per_second: {megabytes / kernel_seconds:.0f}, "
          f"digest_megabytes_per_second: {megabytes / digest_seconds:.0f}")
    print(f"kernel_vs_digest: {kernel_seconds / digest_seconds:.2f}")


if __name__ == "__main__":
    main()
