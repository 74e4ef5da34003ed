"""Options as the enums, their names or their numbers."""
from __future__ import annotations

import numbers

from . import _core
from ._core import SeparationTest, StrokeRule, ZoneMode


def _members(enum):
    return list(enum.__members__.values())


def option(value, enum, what: str):
    """``value`` as a member of ``enum``: the member itself, its number, or its
    name (the tool's short name such as ``"extreme-lean4"``, or the member's
    name such as ``"EXTREME_LEAN4"``, in any case)."""
    if isinstance(value, enum):
        return value
    members = _members(enum)
    if isinstance(value, str):
        key = value.strip().lower().replace("_", "-")
        for member in members:
            if member.option_name == key:
                return member
        names = ", ".join(repr(m.option_name) for m in members)
        raise ValueError(f"{what}: unknown name {value!r}; one of {names} (or 0 to {len(members) - 1})")
    if isinstance(value, bool) or not isinstance(value, numbers.Integral):
        if isinstance(value, numbers.Real) and not isinstance(value, bool) and float(value).is_integer():
            value = int(value)
        else:
            raise TypeError(f"{what} must be a {enum.__name__}, its name or its number, not {type(value).__name__}")
    number = int(value)
    if not 0 <= number < len(members):
        raise ValueError(f"{what} must be 0 to {len(members) - 1}, not {number}")
    return enum(number)


def stroke_rule(value) -> StrokeRule:
    return option(value, StrokeRule, "stroke_rule")


def separation(value) -> SeparationTest:
    return option(value, SeparationTest, "separation")


def zone_mode(value) -> ZoneMode:
    return option(value, ZoneMode, "zone_mode")


def missing(value) -> str:
    if not isinstance(value, str):
        raise TypeError(f'missing must be "fail" or "skip", not {type(value).__name__}')
    key = value.strip().lower()
    if key not in ("fail", "skip"):
        raise ValueError(f'missing must be "fail" or "skip", not {value!r}')
    return key


def text_or_none(value, what: str):
    if value is None or isinstance(value, str):
        return value
    raise TypeError(f"{what} must be a str such as {'30min' if what == 'timeframe' else '-6h'!r} or None, "
                    f"not {type(value).__name__}")


def timeframe(value, day_start=None):
    """The timeframe's short name (None: the file's own bars), after checking
    it and the day's start with the resampler's own parser (TimeframeError)."""
    value = text_or_none(value, "timeframe")
    day_start = text_or_none(day_start, "day_start")
    return _core.check_timeframe(value, day_start)
