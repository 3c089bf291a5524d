"""Data issues: every difference between a base and a comparison dataset, or two data frames, as a record."""
from vorq.vorq_dataissues.data_issues import DataIssue, DataIssueBuilder
from vorq.vorq_dataissues.core import get_abstractdataset_issues, get_data_issues

__version__ = "0.0.1"
__all__ = ["DataIssue", "DataIssueBuilder", "get_data_issues", "get_abstractdataset_issues"]
