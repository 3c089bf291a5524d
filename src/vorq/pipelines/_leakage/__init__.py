"""The leakage wing: correlation leakage steps and their rows."""
