"""Summary histograms and data-profile rows of datasets, stored once per data checksum for the
dashboard to draw charts from."""
from __future__ import annotations

import logging
from concurrent.futures import ThreadPoolExecutor
from typing import TYPE_CHECKING, Any, Dict, List, Optional

import pandas as pd

from vorq.db.events import Events, handle_event
from vorq._kernel_inputs import python_scalar
from vorq.utils import thread_count

if TYPE_CHECKING:
    from vorq.dataprofile import DataProfile
    from vorq.datasets import AbstractDataset
    from vorq.db.models import DataFeatureProfile

log = logging.getLogger(__name__)

_PARALLEL_MIN_ROWS = 50_000


def generate_summary_histograms(dataset: "AbstractDataset", bins: int = 15) -> Dict[str, Any]:
    """Generates summary histograms of a dataframe"""
    from vorq.db.models import ChartSubmission, get_session
    from vorq.db.models.session import write_unit

    session = get_session()
    checksum = dataset.overall_checksum
    stored = _first_summary(session, checksum)
    if stored is not None:
        return _summary_already_created(stored)

    names = list(dataset.all_feature_names)
    names.append(dataset.target_name)
    if dataset.has_predictions:
        names.append(dataset.prediction_name)
    # Ids and dates say nothing a chart could show, whichever role they also play.
    left_out = set(dataset.date_feature_names) | set(dataset.id_feature_names)
    charted = [name for name in dict.fromkeys(names) if name not in left_out]
    summary: Dict[str, Any] = dict(zip(charted, _histograms(dataset, charted, bins)))

    # The histograms are computed outside the lock; the look-up is made again under it, so that of
    # several processes storing the same data at once only the first stores a row.
    with write_unit(session):
        stored = _first_summary(session, checksum)
        if stored is None:
            record = ChartSubmission(hash=checksum, summary=summary)
            session.add(record)
        session.commit()
    if stored is not None:
        return _summary_already_created(stored)
    log.info("Created histogram summary of data (%s fields)", len(summary))
    handle_event(Events.SUMMARY_CREATED, record)
    return summary


def _histograms(dataset: "AbstractDataset", names: List[str], bins: int) -> List[Any]:
    """The histogram of each named column, in order. Columns of many rows are counted side by side:
    a histogram spends its time in array passes and the counting kernel, which leave the interpreter
    free; for a few rows the worker threads would cost more than they save."""
    if dataset.number_of_samples < _PARALLEL_MIN_ROWS or len(names) < 2:
        return [dataset.histogram(name, bins=bins) for name in names]
    with ThreadPoolExecutor(max_workers=min(len(names), thread_count())) as pool:
        return list(pool.map(lambda name: dataset.histogram(name, bins=bins), names))


def _first_summary(session, checksum: str) -> Any:
    """The stored summary of a checksum; of rows that older versions stored twice, the first."""
    from vorq.db.models import ChartSubmission

    return session.query(ChartSubmission).filter_by(hash=checksum).order_by(ChartSubmission.id).first()


def _summary_already_created(stored: Any) -> Dict[str, Any]:
    log.info("Histogram summary already created for this data.")
    handle_event(Events.SUMMARY_CREATED, stored)
    return stored.summary


def generate_data_profile(dataset: "AbstractDataset", group_by: Optional[str] = None) -> None:
    from vorq.db.models import DataFeatureProfile, get_session
    from vorq.db.models.session import write_unit

    session = get_session()
    checksum = dataset.overall_checksum

    def profiled() -> bool:
        if session.query(DataFeatureProfile).filter_by(hash=checksum).first() is None:
            return False
        log.info("Data Profile already created for dataset")
        return True

    if profiled():
        return
    profile = dataset.generate_data_profile(group_by=group_by)
    log.info("Generated data profile for dataset with hash %s", checksum)
    records = create_data_profile_records(profile)
    # Looked up again under the lock, as for the summary: one set of profile rows per checksum.
    with write_unit(session):
        stored = profiled()
        if not stored:
            session.add_all(records)
        session.commit()
    if stored:
        return
    for record in records:
        handle_event(Events.DATA_PROFILE_CREATED, record)


def create_data_profile_records(adata_profile: "DataProfile") -> List["DataFeatureProfile"]:
    from vorq.db.models import DataFeatureProfile

    # The database drivers bind Python numbers, not NumPy scalars.
    return [
        DataFeatureProfile(
            hash=adata_profile.hash,
            feature=feature.feature,
            type=python_scalar(feature.type.value),
            distinct_values=python_scalar(feature.distinct_values),
            maximum_value=python_scalar(feature.maximum),
            minimum_value=python_scalar(feature.minimum),
            num_missing_values=python_scalar(feature.missing_values),
            percentage_missing_values=python_scalar(feature.missing_values_percentage),
        )
        for feature in adata_profile.feature_profiles
    ]


def str_index(index: Any, use_int_bins: bool) -> str:
    """Convert index value to a string

    If an index is a Pandas Interval, use the left hand side for the boundary.
    """
    if isinstance(index, pd.Interval):
        if use_int_bins:
            return str(round(float(index.left + (index.right - index.left) / 2)))
        return str(round(float(index.left), 2))
    return str(index)
