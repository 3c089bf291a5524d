from helpers.project_fixtures import (  # noqa: F401 - fixtures of this area
    dashboard,
    dataset,
    logged_out,
    make_dataset,
    make_frame,
    model,
    raised,
    stored,
)
