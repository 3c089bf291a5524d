from helpers.project_fixtures import dataset, logged_out, model, raised, stored  # noqa: F401 - fixtures of this area
