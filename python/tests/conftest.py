import os
import shutil
import subprocess
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
SAMPLE = ROOT / "data" / "aapl-daily-2015-2017.csv"
PRICE_FILES = ROOT / "tests" / "data" / "price_files"


def tool_path():
    """The qorb tool the Python results are compared with: $QORB_TOOL, else the default build."""
    path = os.environ.get("QORB_TOOL") or str(ROOT / "build" / "default" / "tools" / "qorb" / "qorb")
    return path if os.access(path, os.X_OK) else shutil.which("qorb")


@pytest.fixture(scope="session")
def qorb_tool():
    path = tool_path()
    if path is None:
        pytest.fail("no qorb tool to compare with: build it (cmake --build --preset default --target qorb_cli) "
                    "or set QORB_TOOL")
    return path


@pytest.fixture(scope="session")
def run_tool(qorb_tool):
    def run(*args, check=True):
        result = subprocess.run([qorb_tool, *map(str, args)], capture_output=True, text=True)
        if check and result.returncode != 0:
            raise AssertionError(f"qorb {' '.join(map(str, args))} failed ({result.returncode}): {result.stderr}")
        return result
    return run
