"""The keywords the drift pipelines declare for a caller: a keyword that a pipeline's body takes out of
its catch-all for the pipeline base is declared as well, and reaches the base."""
import pytest

from vorq.pipelines import IdentifyFeatureDriftIssuesRCA, IdentifyTargetDriftPipeline


@pytest.mark.parametrize("kind, arguments", [
    (IdentifyTargetDriftPipeline, lambda base, comparison: {"datasets": [base, comparison]}),
    (IdentifyFeatureDriftIssuesRCA, lambda base, comparison: {"base_dataset": base, "comparison_dataset": comparison}),
])
def test_the_issue_cap_taken_out_of_the_catch_all_is_a_declared_setting(bias_dataset, shifted_dataset, kind,
                                                                        arguments):
    assert "issue_storage_limit" in kind.keyword_settings().settings
    assert kind(**arguments(bias_dataset, shifted_dataset), issue_storage_limit=3).issue_storage_limit == 3
