import pytest

from vorq.pipeline import Step
from vorq.pipeline_output import IssueAggregate, IssueBuilder, SegmentBuilder


class RecordStep(Step):
    """Appends its label to a shared journal, with the logger and pipeline it was given."""

    def __init__(self, journal, label):
        self.journal = journal
        self.label = label

    def execute(self, log, pipeline, **kwargs):
        self.journal.append((self.label, log.name, pipeline, pipeline.store))


class FailStep(Step):
    def __init__(self, error):
        self.error = error

    def execute(self, log, pipeline, **kwargs):
        raise self.error


class FindingsStep(Step):
    """Reports `count` issues, one aggregate and one segment per issue, the way scan steps do."""

    def __init__(self, count, issue_name="proxy_issue"):
        self.count = count
        self.issue_name = issue_name

    def execute(self, log, pipeline, **kwargs):
        aggregate = IssueAggregate(name=self.issue_name, threshold=(0.0, 0.5))
        issues, segments = IssueBuilder(), SegmentBuilder()
        for i in range(self.count):
            segment = (
                segments.reset()
                .add_name("segment %d" % i)
                .add_business_rule("`age` <= %d" % i)
                .add_raw_business_rule("`age` <= %d" % i)
                .add_parent_business_rule("all")
                .add_mask([True, False])
                .add_total_number_of_samples(2)
                .add_tag({"scan"})
                .build()
            )
            name = pipeline.add_segment(segment)
            issue = (
                issues.reset()
                .add_issue_name(self.issue_name)
                .add_feature_name("age")
                .add_segment(name)
                .add_metric("accuracy", 0.4)
                .add_threshold((0.0, 0.5))
                .build()
            )
            pipeline.add_issue(issue)
            aggregate.add_issue_found(issue)
        aggregate.add_issue_tested()
        pipeline.add_aggregate_issue(aggregate)


@pytest.fixture
def journal():
    return []


@pytest.fixture
def record_step(journal):
    return lambda label: RecordStep(journal, label)


@pytest.fixture
def fail_step():
    return FailStep


@pytest.fixture
def findings_step():
    return FindingsStep
