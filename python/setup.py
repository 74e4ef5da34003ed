"""Builds qorb._core, the binding over the C++ analysis API and the price file reader.

The extension compiles the core's sources directly. Which sources those are is
read from the CMake files that build the library (every `target_sources(qorb_core
...)`, the `qorb_prices` and `qorb_resample` libraries and the tool's screening
core `qorb_scan`), so the two builds cannot drift apart.
"""
import platform
import re
from pathlib import Path

from pybind11.setup_helpers import ParallelCompile, Pybind11Extension, build_ext
from setuptools import setup
from setuptools.command.build_py import build_py

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent


def cmake_sources():
    """The sources of qorb_core, qorb_prices, qorb_resample and qorb_scan, as the CMake files list them."""
    sources = []
    for cmake in sorted(ROOT.glob("*/CMakeLists.txt")):
        text = re.sub(r"#[^\n]*", "", cmake.read_text())
        lists = re.findall(r"target_sources\(\s*qorb_core\s+PRIVATE\s+([^)]*)\)", text)
        lists += re.findall(r"add_library\(\s*qorb_(?:prices|resample)\s+STATIC\s+([^)]*)\)", text)
        for names in lists:
            sources += [str((cmake.parent / name).relative_to(ROOT)) for name in names.split()]
    # The screening core qorb.screen shares with `qorb scan`.
    tool = ROOT / "tools" / "qorb" / "CMakeLists.txt"
    if tool.exists():
        text = re.sub(r"#[^\n]*", "", tool.read_text())
        for names in re.findall(r"add_library\(\s*qorb_scan\s+STATIC\s+([^)]*)\)", text):
            sources += [str((tool.parent / name).relative_to(ROOT)) for name in names.split()]
    if not all(any(s.startswith(folder) for s in sources) for folder in ("api", "prices", "resample", "tools")):
        raise RuntimeError(f"cannot find the qorb sources under {ROOT} (install from a checkout: pip install ./python)")
    return sources


def version():
    match = re.search(r"project\(qorb VERSION ([0-9.]+)", (ROOT / "CMakeLists.txt").read_text())
    return match.group(1)


# The analysis must give the bits the tool and the plug-in give: single
# precision as written, nothing contracted into fused multiply-adds, no
# fast-math, SSE2 arithmetic on 32-bit x86 (as cmake/Precision.cmake).
exact_floats = ["-ffp-contract=off", "-fno-fast-math"]
if re.fullmatch(r"i[3-6]86|x86", platform.machine()):
    exact_floats += ["-msse2", "-mfpmath=sse"]

ParallelCompile("QORB_BUILD_JOBS", default=2).install()


class build_core(build_ext):
    """Adds the core's sources at build time: they lie outside this folder,
    where setuptools' file lists must not look."""

    def build_extensions(self):
        for ext in self.extensions:
            ext.sources += [str(ROOT / s) for s in cmake_sources()]
        super().build_extensions()


# The charts' one style table, shipped in the package for Analysis.plot.
STYLE = ROOT / "tools" / "qorb" / "chart" / "style.json"


class build_with_style(build_py):
    """Copies the chart style table into the package: it lies outside this folder."""

    def run(self):
        super().run()
        if not STYLE.is_file():
            raise RuntimeError(f"cannot find the chart style table {STYLE} (install from a checkout: pip install ./python)")
        target = Path(self.build_lib) / "qorb" / "style.json"
        target.parent.mkdir(parents=True, exist_ok=True)
        self.copy_file(str(STYLE), str(target))


extension = Pybind11Extension(
    "qorb._core",
    ["ext/core.cpp", "ext/screen.cpp"],
    include_dirs=[str(ROOT), str(ROOT / "include")],
    libraries=["fmt"],
    cxx_std=20,
    extra_compile_args=exact_floats + ["-O2"],
)

setup(version=version(), ext_modules=[extension], cmdclass={"build_ext": build_core, "build_py": build_with_style})
