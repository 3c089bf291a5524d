"""Helpers shared by the tests of several areas: stand-ins, fixtures and process-wide state."""
