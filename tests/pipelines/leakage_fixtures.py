"""Small bias datasets and seeded segment masks for the leakage steps and pipelines."""
import numpy as np

from pipelines.bias_fixtures import StepPipeline, bias_dataset, frame


def leak_frame(rows=40, seed=0):
    """`x` tracks the target closely, `noise` does not, `echo` copies the protected group (as text),
    `c` is a two-valued text category; the protected attribute is "m"/"f"."""
    rng = np.random.default_rng(seed)
    y = np.tile([0, 1], rows // 2)
    group = np.where(rng.random(rows) < 0.5, "m", "f")
    return frame(
        x=y + rng.normal(0, 0.01, rows),
        y=y,
        group=group,
        noise=rng.normal(0, 1, rows),
        echo=group.copy(),
        c=rng.choice(["a", "b"], rows),
    )


def leak_dataset(rows=40, seed=0, **kwargs):
    return bias_dataset(leak_frame(rows, seed), continuous=("x", "noise"), categorical=("echo", "c"), **kwargs)


def run_steps(steps, dataset, masks, **entries):
    pipeline = StepPipeline(dataset=dataset, segment_masks=masks, **entries)
    for step in steps:
        pipeline.execute(step)
    return pipeline


def halves(rows):
    first = np.arange(rows) < rows // 2
    return {0: np.ones(rows, dtype=bool), 1: first, 2: ~first}
