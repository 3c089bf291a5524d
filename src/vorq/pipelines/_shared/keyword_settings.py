"""The keywords a pipeline's constructor takes, by what becomes of them.

The drift pipelines take any keyword: what their named parameters do not read goes on, through their
steps, to the trees, the measures or the pipeline base. Each declares here, from the signatures of the
callables its keywords reach, which names it reads for a caller and which it fills itself on the way
(a tree's rows, the measure's samples, the step's flags): handed over a second time, one of those makes
a call fail with a keyword given twice, or is overwritten unread.
"""
from __future__ import annotations

import inspect
from dataclasses import dataclass
from typing import Callable, Iterable, List, Tuple

__all__ = ["KeywordSettings", "declared_keywords", "keyword_settings"]

_NAMED = (inspect.Parameter.POSITIONAL_OR_KEYWORD, inspect.Parameter.KEYWORD_ONLY)


@dataclass(frozen=True)
class KeywordSettings:
    """`declared`: every name the pipeline's keywords may reach, in the order the callables declare
    them; `filled`: those of them the pipeline or a callable behind it fills itself; `open_to_any`:
    a measure the keywords reach takes any keyword, so any other name may be one of its settings."""

    declared: Tuple[str, ...]
    filled: Tuple[str, ...]
    open_to_any: bool = False

    @property
    def settings(self) -> Tuple[str, ...]:
        """The names a caller of the pipeline may set."""
        return tuple(name for name in self.declared if name not in self.filled)


def declared_keywords(readers: Iterable[Callable]) -> List[str]:
    """The names the readers declare, in order and each once; a class declares those of the
    constructors of its whole hierarchy, which its further keywords reach."""
    names: List[str] = []
    for reader in readers:
        for parameter in _parameters(reader):
            if parameter.kind in _NAMED and parameter.name != "self" and parameter.name not in names:
                names.append(parameter.name)
    return names


def _parameters(reader: Callable) -> List[inspect.Parameter]:
    if isinstance(reader, type):
        constructors = [kind.__dict__["__init__"] for kind in reader.__mro__
                        if kind is not object and "__init__" in kind.__dict__]
        return [parameter for constructor in constructors
                for parameter in inspect.signature(constructor).parameters.values()]
    return list(inspect.signature(reader).parameters.values())


def _takes_any_keyword(reader: Callable) -> bool:
    return any(parameter.kind is inspect.Parameter.VAR_KEYWORD for parameter in _parameters(reader))


def keyword_settings(readers: Iterable[Callable], filled: Iterable[str], taken: Iterable[str] = (),
                     measures: Iterable[Callable] = ()) -> KeywordSettings:
    """The settings of a pipeline whose keywords reach the `readers` and, last, the `measures`; `taken`
    names the keywords its body takes out of its catch-all for a callable that declares others it never
    receives (the pipeline base's issue cap). A measure is the last reader of the keywords: one that
    takes any keyword (a user's measure with **kwargs) may read any name."""
    measures = list(measures)
    declared = declared_keywords(list(readers) + measures)
    declared += [name for name in taken if name not in declared]
    return KeywordSettings(declared=tuple(declared), filled=tuple(name for name in filled if name in declared),
                           open_to_any=any(_takes_any_keyword(measure) for measure in measures))
