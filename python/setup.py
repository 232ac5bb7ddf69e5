"""Builds the package with libassay inside it, so that `pip install ./python`
is the whole installation: libassay.so and its data file xrayxsct.dat are
built from this source tree with CMake (or taken from an existing build
folder named by ASSAY_BUILD_DIR) and placed beside the package's modules,
where assay._lib looks first.

  python3 -m pip install ./python              # builds libassay (a few minutes)
  ASSAY_BUILD_DIR=build python3 -m pip install ./python   # reuses build/
"""

import os
import shutil
import subprocess
import tempfile
from pathlib import Path

from setuptools import setup
from setuptools.command.build_py import build_py
from setuptools.dist import Distribution

HERE = Path(__file__).resolve().parent
SOURCE = Path(os.environ.get("ASSAY_SOURCE_DIR", HERE.parent))
BUNDLED = ("libassay.so", "xrayxsct.dat")


def _cmake(*args: str) -> None:
    try:
        subprocess.run(["cmake", *args], check=True)
    except FileNotFoundError:
        raise SystemExit("building libassay needs CMake and a C++20 compiler "
                         "(apt-get install cmake g++), or ASSAY_BUILD_DIR naming a build") from None


def _built_library() -> Path:
    """The out/ folder of a libassay build from this source tree."""
    if not (SOURCE / "CMakeLists.txt").is_file():
        raise SystemExit(f"{SOURCE} is not the assaycore source tree (no CMakeLists.txt); "
                         "set ASSAY_SOURCE_DIR, or ASSAY_BUILD_DIR to a build folder")
    given = os.environ.get("ASSAY_BUILD_DIR")
    build = Path(given).resolve() if given else Path(tempfile.mkdtemp(prefix="assay-build-"))
    if not given or not (build / "CMakeCache.txt").is_file():
        # The library alone: no program, desktop tool, tests or benchmarks.
        _cmake("-S", str(SOURCE), "-B", str(build), "-DCMAKE_BUILD_TYPE=Release",
               *(f"-DASSAY_BUILD_{part}=OFF" for part in
                 ("CLI", "PROBEBENCH", "TESTS", "BENCHMARKS")))
    # Up to date in an existing build: only what changed is compiled.
    _cmake("--build", str(build), "--target", "libassay", "--parallel",
           os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", str(os.cpu_count() or 1)))
    return build / "out"


class BuildWithLibrary(build_py):
    def run(self):
        super().run()
        target = Path(self.build_lib) / "assay"
        here = HERE / "assay"
        if all((here / name).is_file() for name in BUNDLED):  # bundled by hand: kept
            return
        out = _built_library()
        for name in BUNDLED:
            # The real file, not the soname links: a wheel holds no symbolic links.
            shutil.copyfile(out / name, target / name)


class BinaryDistribution(Distribution):
    """A wheel with a compiled library in it is for this platform only."""

    def has_ext_modules(self):
        return True


setup(cmdclass={"build_py": BuildWithLibrary}, distclass=BinaryDistribution)
