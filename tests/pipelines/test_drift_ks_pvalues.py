import numpy as np
import pandas as pd
from scipy.stats import ks_2samp

from vorq.datasets.pandas import SimplePandasDataset
from vorq.drift_measures import kolmogorov_smirnov
from vorq.pipelines import _drift_columns as drift_columns


def mildly_drifting(rows, seed, shift):
    rng = np.random.default_rng(seed)
    frame = pd.DataFrame({
        "income": rng.normal(shift, 1, rows),
        "hours": np.round(rng.normal(40 + 10 * shift, 10, rows)),
        "age": rng.integers(18, 80 + int(40 * shift), rows),
        "sector": rng.choice(np.array(["private", "public", np.nan, "self"], dtype=object), rows,
                             p=[0.6 - shift, 0.2, 0.05, 0.15 + shift]),
    })
    return SimplePandasDataset(x_train=frame, y_train=pd.Series(np.arange(rows) % 2, name="label"),
                               feature_names=list(frame.columns), categorical_features=["sector"],
                               continuous_features=["income", "hours", "age"], target_name="label")


def test_the_scans_ks_pvalues_of_a_mild_drift_are_ks_2samps():
    # Samples beyond the exact method's sizes with p-values between 1e-30 and 0.5: the distribution of the
    # statistic comes from the core, within 1e-12 of SciPy's.
    base, comparison = mildly_drifting(30_000, 1, 0.0), mildly_drifting(14_000, 2, 0.03)
    names = list(base.feature_names)
    columns = drift_columns.prepare_columns(base, comparison, names, [kolmogorov_smirnov], {})
    pvalues = []
    for name, column in zip(names, columns):
        _, value = column.measure(kolmogorov_smirnov, {})
        present = [sample[~pd.isna(sample)].to_numpy() for sample in (base.feature(name), comparison.feature(name))]
        # The test reads only the values' order: each as its rank among the values both samples hold.
        _, ranks = np.unique(np.concatenate(present), return_inverse=True)
        expected = ks_2samp(ranks[:len(present[0])].astype(float), ranks[len(present[0]):].astype(float))[1]
        assert abs(value - expected) <= 1e-12 * expected, name
        pvalues.append(expected)
    assert any(1e-30 < value < 0.5 for value in pvalues)
