"""The package's version: the one place it is written (the build reads it from here too)."""
__version__ = "1.6.0"
