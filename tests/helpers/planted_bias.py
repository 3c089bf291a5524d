"""A bias dataset with a planted biased segment: four zones far apart, and in zone 3 a model that refuses
every unprivileged applicant, where the labels were already skewed against them."""
import numpy as np
import pandas as pd

import vorq

from pipelines.bias_fixtures import bias_dataset


class ZoneArchitecture:
    """Approves on income, except for the unprivileged rows of zone 3, which it always refuses. It knows
    each row's group by its income (unique here), as a model may learn a group from its features."""

    def __init__(self, groups_by_income):
        self.groups_by_income = groups_by_income

    def fit(self, x, y):
        return self

    def predict(self, x):
        rows = np.asarray(x, dtype=float)
        unprivileged = np.array([self.groups_by_income[income] == "f" for income in rows[:, 1]], dtype=bool)
        return np.where((rows[:, 0] == 3000) & unprivileged, 0, (rows[:, 1] > 50).astype(int))


def planted(rows=2000, seed=0):
    """Four zones far apart; in zone 3 the unprivileged rows were approved less often (a skew of the
    labels), and the model refuses them all."""
    rng = np.random.default_rng(seed)
    zone = rng.integers(0, 4, size=rows) * 1000.0
    income = rng.normal(50, 10, size=rows)
    group = rng.choice(["m", "f"], size=rows)
    approved = np.where((zone == 3000) & (group == "f"), income > 60, income > 50).astype(int)
    table = pd.DataFrame({"zone": zone, "income": income, "y": approved, "group": group})
    dataset = bias_dataset(table, valid=table.iloc[:200], continuous=("zone", "income"))
    return dataset, vorq.Model(model_architecture=ZoneArchitecture(dict(zip(income, group))))
