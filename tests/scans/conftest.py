"""Fixtures of the scan tests beyond the scan fixtures every area takes (`helpers.scan_fixtures`, whose
`stored` and `no_configuration` serve here too): the scan frame's tests take the project tests' events,
dataset and model, and every scan test starts and ends logged out of the dashboard."""
from helpers.project_fixtures import dataset, logged_out, model, raised  # noqa: F401 - fixtures of this area
