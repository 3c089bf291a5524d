import numpy as np
import pandas as pd

from vorq.datasets.builders import SimpleDatasetBuilder

ROWS = 3000
SHIFTED = ["s%d" % i for i in range(10)]
UNSHIFTED = ["u%d" % i for i in range(20)]


def drifting_frame(seed, shift):
    rng = np.random.default_rng(seed)
    columns = {name: rng.normal(shift, 1.0, ROWS) for name in SHIFTED}
    columns.update({name: rng.normal(0.0, 1.0, ROWS) for name in UNSHIFTED})
    columns["label"] = rng.integers(0, 2, ROWS)
    return pd.DataFrame(columns)


def test_the_default_feature_drift_scan_flags_the_shifted_features(snapshot_of):
    base, comparison = (SimpleDatasetBuilder.dataset(drifting_frame(seed, shift), label="label", cont_col=SHIFTED
                                                     + UNSHIFTED, register_creation=False)
                        for seed, shift in ((1, 0.0), (2, 0.25)))
    snapshot = snapshot_of(dataset=base, comparison_dataset=comparison, model=None)
    _, issues, aggregates = snapshot.scan_drift_metrics()
    flagged = {measure: set(issues.loc[issues["measure"].map(lambda m: m.__name__) == measure, "feature"])
               for measure in ("psi", "jensen_shannon", "kolmogorov_smirnov")}
    # Small p-values are the drifted features; at the 5% level a few unshifted ones may come out by chance.
    assert flagged["kolmogorov_smirnov"] >= set(SHIFTED)
    assert len(flagged["kolmogorov_smirnov"] - set(SHIFTED)) <= 2
    assert flagged["psi"] <= set(SHIFTED) and flagged["jensen_shannon"] <= set(SHIFTED)
    ks_aggregates = aggregates[aggregates["measure"].map(lambda m: m.__name__) == "kolmogorov_smirnov"]
    assert list(ks_aggregates["name"]) == ["feature_drift_below_threshold"]
    assert list(ks_aggregates["threshold"]) == [(0.05, 1.0)]
