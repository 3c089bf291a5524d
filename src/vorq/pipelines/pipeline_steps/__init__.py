"""Steps shared by the root-cause and leakage pipelines."""
