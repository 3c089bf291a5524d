"""Datasets held in pandas data frames."""
