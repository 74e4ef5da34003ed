"""Options as the enums, their names or their numbers."""
from __future__ import annotations

import numbers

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


def timeframe(value):
    if value is None:
        return None
    raise NotImplementedError(
        f"timeframe={value!r}: resampling to another timeframe is not in this build of qorb yet; "
        "pass timeframe=None and resample with pandas (DataFrame.resample) before qorb.analyze"
    )
