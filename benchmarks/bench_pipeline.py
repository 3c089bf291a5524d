"""Times registering the segments and issues of a large scan on one pipeline.

Prints `name: value` lines: the seconds for 50,000 segments and 10,000 issues, and the time per segment
at a quarter, half and the full size, which stays flat when registration grows linearly.

Run against the installed package: python3 benchmarks/bench_pipeline.py
"""
import time

from vorq.pipeline import Pipeline
from vorq.pipeline_output import IssueBuilder, SegmentBuilder, find_segment_parent


def register(segment_count, issue_count):
    pipeline = Pipeline(name="Bench")
    segments, issues = SegmentBuilder(), IssueBuilder()
    started = time.perf_counter()
    for i in range(segment_count):
        rule = "`age` <= %d" % i
        segment = (
            segments.reset()
            .add_name("segment %d" % i)
            .add_business_rule(rule)
            .add_raw_business_rule(rule)
            .add_parent_business_rule("`age` <= %d" % (i // 2))
            .add_number_of_samples(10)
            .add_total_number_of_samples(1000)
            .add_tag({"drift"})
            .build()
        )
        name = pipeline.add_segment(segment)
        if i < issue_count:
            pipeline.add_issue(
                issues.reset().add_issue_name("drift").add_feature_name("age").add_segment(name)
                .add_measure(None, 0.3).add_threshold((0.0, 0.2)).build()
            )
    # The scan-finished handler looks up every segment's parent once.
    for segment in pipeline.get_segments():
        find_segment_parent(segment, pipeline.get_segments())
    return time.perf_counter() - started


def main():
    full = 50_000
    seconds = register(full, full // 5)
    print("add_50000_segments_10000_issues_seconds: %.3f" % seconds)
    for size in (full // 4, full // 2, full):
        elapsed = register(size, size // 5)
        print("microseconds_per_segment_at_%d: %.2f" % (size, elapsed / size * 1e6))


if __name__ == "__main__":
    main()
