"""Stand-ins for the run results of Great Expectations, with what the bridge reads of them."""
from types import SimpleNamespace


def expectation(name, kwargs, success=False, exception_info=None, **result):
    """One expectation result: its configuration, its result mapping and the exceptions it records."""
    return SimpleNamespace(success=success, expectation_config=SimpleNamespace(expectation_type=name, kwargs=kwargs),
                           result=result, exception_info=exception_info)


class RunResults:
    def __init__(self, *validations):
        self.validations = validations

    def list_validation_results(self):
        return [SimpleNamespace(results=list(results)) for results in self.validations]
