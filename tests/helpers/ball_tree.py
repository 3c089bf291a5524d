"""The scikit-learn release whose ball tree the core's neighbour search follows."""
import pytest
import sklearn

# The core's search follows the ball tree of scikit-learn 1.5, the release the suite is pinned to; other
# releases may break ties between equally distant rows in another order, so their neighbours are the
# reference's only where the release is that one. The core's own answer does not depend on the release.
PINNED_BALL_TREE = pytest.mark.skipif(
    tuple(int(part) for part in sklearn.__version__.split(".")[:2]) != (1, 5),
    reason="the core follows the ball tree of scikit-learn 1.5, which breaks ties as later releases may not")
