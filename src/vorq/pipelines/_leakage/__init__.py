"""The leakage wing: correlation leakage steps, leakage pipelines and their rows."""
