"""Fresh interpreters for the database tests: the package under test, a private data home, and no
database URL unless the test gives one."""
from helpers.subprocess_env import python_environment as package_environment

# The subprocesses raise events with bare stand-in objects: charting is not under test there.
PRELUDE = (
    "import vorq.charting as _charting\n"
    "_charting.generate_summary_histograms = lambda *args, **kwargs: None\n"
    "_charting.generate_data_profile = lambda *args, **kwargs: None\n"
)


def python_environment(data_home, **extra):
    environment = package_environment(XDG_DATA_HOME=str(data_home))
    environment.pop("VORQ_DSN", None)
    environment.update(extra)
    return environment
