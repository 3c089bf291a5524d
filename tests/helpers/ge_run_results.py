"""Stand-ins for the run results of Great Expectations, with what the bridge reads of them."""
from types import SimpleNamespace


def expectation(name, kwargs, success=False, **result):
    """One expectation result: its configuration and its result mapping."""
    return SimpleNamespace(success=success, expectation_config=SimpleNamespace(expectation_type=name, kwargs=kwargs),
                           result=result)


class RunResults:
    def __init__(self, *validations):
        self.validations = validations

    def list_validation_results(self):
        return [SimpleNamespace(results=list(results)) for results in self.validations]
