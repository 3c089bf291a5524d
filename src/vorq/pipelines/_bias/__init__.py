"""The bias-source wing: association, sample and skew tests, the profiler, protected statistics, segment fitting and segment tables."""
