"""vorq: testing machine-learning classifiers and their tabular data."""
import atexit
import sys

__version__ = "1.6.0"
