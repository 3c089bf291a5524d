"""The bias-source wing: association, sample and skew tests, the profiler, protected statistics, segment tables and the tree labelling step."""
