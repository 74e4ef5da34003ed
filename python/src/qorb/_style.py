"""The charts' one style table (colours, line widths and opacities, bands, font),
as ``qorb chart`` draws with it: tools/qorb/chart/style.json, shipped in the package."""
from __future__ import annotations

import json
from importlib import resources

STYLE = json.loads(resources.files("qorb").joinpath("style.json").read_text(encoding="utf-8"))

COLORS: dict = STYLE["colors"]
LINES: dict = STYLE["lines"]
BANDS: dict = STYLE["bands"]
FONT: str = STYLE["font"]
