"""Random tables of the kinds the bias trees split: numbers, few-valued codes, texts and a protected
column of two groups and the rows of neither, with an outcome that depends on the group and the city."""
import numpy as np
import pandas as pd


def random_case(seed):
    """The features, a 0/1 outcome and the trees' settings of one case. The seed picks the case's kind
    (seed % 5): plain columns; missing numbers and texts; a constant column, which is never split on;
    codes as floats with missing values; or integers too large for a double to hold every sum of them."""
    rng = np.random.default_rng(seed)
    n = int(rng.integers(40, 500))
    frame = pd.DataFrame({
        "income": rng.normal(50.0, 15.0, n),
        "level": rng.integers(0, 4, n),
        "city": rng.choice(["Oslo", "Rome", "Lima"], n),
        "score": np.round(rng.normal(0.0, 1.0, n), 1),
        "group": rng.choice(["p", "u", "x"], n, p=[0.45, 0.45, 0.1]),
    })
    kind = seed % 5
    if kind == 1:
        frame.loc[rng.random(n) < 0.1, "income"] = np.nan
        frame.loc[rng.random(n) < 0.1, "city"] = None
    elif kind == 2:
        frame["score"] = 1.5
    elif kind == 3:
        frame["level"] = frame["level"].astype(float)
        frame.loc[rng.random(n) < 0.1, "level"] = np.nan
    elif kind == 4:
        frame["income"] = rng.integers(-(2**40), 2**40, n)
    rate = np.where(frame["group"] == "p", 0.7, 0.35) + np.where(frame["city"] == "Rome", 0.2, 0.0)
    outcome = (rng.random(n) < rate).astype(int)
    config = dict(
        categorical=["level", "city", "group"], continuous=["income", "score"], protected="group",
        privileged="p", unprivileged="u", positive_class=1, negative_class=0,
        min_samples=int(rng.integers(1, 40)), max_depth=int(rng.integers(0, 5)),
    )
    return frame, outcome, config
