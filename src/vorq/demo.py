"""A first tour of vorq on the shipped loan samples: build the datasets, open a project, create a
snapshot and run the accuracy, bias, feature drift and target drift scans, then the accuracy and the
feature drift root-cause scans, which name the segments where the issues concentrate.

Run it with `python3 -m vorq.demo`. The scans are stored in the database that `VORQ_DSN` names, else in
the default database of the user's data directory.
"""
from __future__ import annotations

import pandas as pd
from sklearn.ensemble import RandomForestClassifier

import vorq

# Text columns the model needs as numbers. The protected attribute stays text: the bias datasets keep
# it beside the features, not among them.
CATEGORICAL = ["region", "home_ownership", "loan_purpose"]
TARGET = "approved"


def encode_categories(base: pd.DataFrame, comparison: pd.DataFrame) -> None:
    """Replace each categorical text column by integer codes, the same code for a value in both frames."""
    for name in CATEGORICAL:
        values = sorted(set(base[name].dropna()) | set(comparison[name].dropna()))
        codes = {value: code for code, value in enumerate(values)}
        base[name] = base[name].map(codes)
        comparison[name] = comparison[name].map(codes)


def build_dataset(frame: pd.DataFrame, bias_params, name: str):
    return vorq.BiasDatasetBuilder.dataset(
        features=frame,
        label=TARGET,
        cat_col=CATEGORICAL,
        id_col=["applicant_id"],
        date_col=["application_date"],
        bias_params=bias_params,
        name=name,
    )


def show(title: str, frames) -> None:
    segments, issues, aggregates = frames
    print()
    print("=" * 20, title, "=" * 20)
    with pd.option_context("display.width", 250, "display.max_columns", None, "display.max_colwidth", 60):
        for heading, frame in (("Segments", segments), ("Issues", issues), ("Aggregated issues", aggregates)):
            print("--", heading, "(" + str(len(frame.index)) + ")")
            print(frame.to_string() if len(frame.index) else "(none)")


def show_root_causes(title: str, frames, value: str, count: int = 5) -> None:
    """The segments of a root-cause scan's issues, the most extreme value first (lowest for issues
    below their threshold, highest above it)."""
    segments, issues, _ = frames
    print()
    print("=" * 20, title, "=" * 20)
    print("--", len(segments.index), "segments,", len(issues.index), "issues; top segments:")
    if not len(issues.index):
        print("(none)")
        return
    rules = dict(zip(segments["name"], segments["business_rule"]))
    sizes = dict(zip(segments["name"], segments["number_of_samples"]))
    below = issues["name"].str.endswith("below_threshold")
    order = issues[value].where(below, -issues[value]).sort_values().index[:count]
    for _, issue in issues.loc[order].iterrows():
        label = issue["feature"] if isinstance(issue["feature"], str) else issue["name"].split("_RCA_")[0]
        print(f"{label}: {float(issue[value]):.3f} on {int(sizes[issue['segment']])} rows where "
              f"{rules[issue['segment']]}")


def main() -> None:
    base = vorq.load_sample("loan_applications")
    comparison = vorq.load_sample("loan_applications_shifted")
    encode_categories(base, comparison)

    bias_params = vorq.BiasDatasetBuilder.bias_params(
        protected="gender", privileged="male", unprivileged="female", positive_outcome_label=1,
        negative_outcome_label=0,
    )
    dataset = build_dataset(base, bias_params, "loan applications")
    comparison_dataset = build_dataset(comparison, bias_params, "loan applications, shifted")

    project = vorq.projects.open("vorq demo")
    snapshot = project.snapshots.create(
        name="loan approvals",
        dataset=dataset,
        model=vorq.Model(model_architecture=RandomForestClassifier(n_estimators=50, random_state=0)),
        comparison_dataset=comparison_dataset,
        bias_params=bias_params,
    )

    show("Accuracy metrics", snapshot.scan_accuracy_metrics(thresholds={"accuracy": (0.8, 1.0)}))
    show("Bias metrics", snapshot.scan_bias_metrics(thresholds={"demographic_parity": (0.0, 0.05)}))
    show("Feature drift", snapshot.scan_drift_metrics())
    show("Target drift", snapshot.scan_target_drift_metrics(thresholds={}))
    show_root_causes("Accuracy root causes", snapshot.scan_accuracy_metrics_rca(
        thresholds={"accuracy": (0.6, 1.0)}, metric_filter=["accuracy"]), "metric_value")
    show_root_causes("Feature drift root causes", snapshot.scan_drift_metrics_rca(
        drift_measures=["psi"], features=["income", "loan_amount"]), "measure_value")
    print()
    print("Stored scans of the snapshot:", ", ".join(scan.name for scan in snapshot.get_all_scans()))


if __name__ == "__main__":
    main()
