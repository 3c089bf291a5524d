import numpy as np
import pytest


@pytest.fixture(scope="module")
def training_data():
    """A small, separable binary problem with text labels."""
    rng = np.random.default_rng(0)
    x = rng.normal(size=(120, 3))
    y = np.where(x[:, 0] + 0.2 * x[:, 1] > 0, "yes", "no")
    return x, y
