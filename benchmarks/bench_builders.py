"""Dataset builds: one large frame through the simple and the bias builder, timed per phase.

The phases are the row checksums of every stored part (the C++ kernel), the random split of
the rows into parts and the column type conversion; "other" is the rest of the build (role
guessing, copies, the base dataset's stacked frames). The checksum kernel is also compared with
the row-by-row reference on a slice of the same data.

Run against the installed package: python3 benchmarks/bench_builders.py [rows]   (default 1,000,000 rows)
"""
import sys
import time
from collections import defaultdict
from contextlib import contextmanager

import numpy as np
import pandas as pd

from vorq.biasparams import BiasParams
from vorq.datasets.builders import BiasDatasetBuilder, SimpleDatasetBuilder
from vorq.datasets.builders import _random_split
from vorq.datasets.pandas import base_pandas_dataset
from vorq.datasets.utils import _hash_pandas_df_reference, hash_pandas_df

REFERENCE_ROWS = 50_000


def loan_frame(n_rows: int) -> pd.DataFrame:
    rng = np.random.default_rng(0)
    return pd.DataFrame(
        {
            "age": rng.integers(18, 90, n_rows),
            "income": rng.lognormal(10, 1, n_rows),
            "city": rng.choice(["Paris", "Zürich", "New York", "Tokyo"], n_rows),
            "score": rng.standard_normal(n_rows),
            "visits": rng.poisson(3, n_rows),
            # Numbers written as text, as they come from a CSV export: the conversion parses them.
            "balance": np.round(rng.normal(500, 100, n_rows), 2).astype(str),
            "sex": rng.integers(0, 2, n_rows),
            "approved": rng.integers(0, 2, n_rows),
        }
    )


@contextmanager
def phase_timers():
    """Time the checksum, split and conversion steps of every build made inside the block."""
    seconds = defaultdict(float)
    replaced = [
        (base_pandas_dataset, "hash_pandas_df", "checksums"),
        (base_pandas_dataset, "hash_pandas_df_parts", "checksums"),
        (_random_split, "split_dataset", "splitting"),
    ]
    originals = [(module, name, getattr(module, name)) for module, name, _ in replaced]

    def timed(function, phase):
        def run(*args, **kwargs):
            start = time.perf_counter()
            try:
                return function(*args, **kwargs)
            finally:
                seconds[phase] += time.perf_counter() - start

        return run

    for (module, name, phase), (_, _, original) in zip(replaced, originals):
        setattr(module, name, timed(original, phase))
    convert = SimpleDatasetBuilder.__dict__["smart_convert_dataframe"]
    SimpleDatasetBuilder.smart_convert_dataframe = staticmethod(timed(convert.__func__, "type conversion"))
    try:
        yield seconds
    finally:
        for module, name, original in originals:
            setattr(module, name, original)
        SimpleDatasetBuilder.smart_convert_dataframe = convert


def report(label: str, build, n_rows: int) -> None:
    with phase_timers() as seconds:
        start = time.perf_counter()
        dataset = build()
        total = time.perf_counter() - start
    phases = ["checksums", "splitting", "type conversion"]
    other = total - sum(seconds[phase] for phase in phases)
    print(f"{label} rows={n_rows}: total {total:.3f} s, overall checksum {dataset.overall_checksum}")
    for phase in phases + ["other"]:
        value = other if phase == "other" else seconds[phase]
        print(f"  {phase}: {value:.3f} s ({1e6 * value / n_rows:.3f} us per row)")
    print(f"{label}_us_per_row: {1e6 * total / n_rows:.3f}")


def main() -> None:
    n_rows = int(sys.argv[1]) if len(sys.argv) > 1 else 1_000_000
    frame = loan_frame(n_rows)
    report("SimpleDatasetBuilder.dataset", lambda: SimpleDatasetBuilder.dataset(
        frame, label="approved", cat_col=["city"], train_valid_test_splits=(0.6, 0.2, 0.2), register_creation=False
    ), n_rows)
    params = BiasParams(protected="sex", privileged=1, unprivileged=0, positive_outcome_label=1, negative_outcome_label=0)
    report("BiasDatasetBuilder.dataset", lambda: BiasDatasetBuilder.dataset(
        frame, label="approved", cat_col=["city"], bias_params=params, train_valid_test_splits=(0.6, 0.2, 0.2),
        register_creation=False,
    ), n_rows)

    sample = frame.iloc[: min(n_rows, REFERENCE_ROWS)]
    start = time.perf_counter()
    fast = hash_pandas_df(sample)
    kernel_seconds = time.perf_counter() - start
    start = time.perf_counter()
    reference = _hash_pandas_df_reference(sample)
    reference_seconds = time.perf_counter() - start
    assert fast == reference, "kernel and reference disagree"
    print(f"checksums on {len(sample)} rows: kernel {kernel_seconds:.3f} s, reference {reference_seconds:.3f} s")
    print(f"checksums_kernel_vs_reference: {reference_seconds / kernel_seconds:.1f}")


if __name__ == "__main__":
    main()
