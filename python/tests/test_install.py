"""`cmake --install` gives an importable module."""

from __future__ import annotations

import os
import subprocess
import sys
from pathlib import Path

import pytest


def test_cmake_install_gives_an_importable_module(tmp_path):
    build = os.environ.get("TARN_PACKAGE_BUILD_DIR")
    target = os.environ.get("TARN_PACKAGE_PYTHON_INSTALL_DIR")
    if not build or not target:
        pytest.skip("not run from the build tree")
    # Staged under DESTDIR, so that the test leaves the interpreter's site-packages alone.
    env = dict(os.environ, DESTDIR=str(tmp_path))
    subprocess.run(["cmake", "--install", build, "--component", "python"], env=env, check=True,
                   capture_output=True)
    site = tmp_path / Path(target).relative_to(Path(target).anchor)
    assert sorted(p.name for p in (site / "tarn_package").iterdir() if p.suffix != ".so") == [
        "__init__.py", "__init__.pyi", "_errors.py", "_records.py", "_tarn_package.pyi", "_view.py",
        "py.typed"]
    check = "import tarn_package as tp; print(tp.__file__); print(tp.Application.read(tp.Application(" \
            "tiles=[tp.TileImage(entry_point=0x4c000)]).write()).tiles[0].entry_point)"
    done = subprocess.run([sys.executable, "-c", check], env=dict(os.environ, PYTHONPATH=str(site)),
                          capture_output=True, text=True, cwd=tmp_path, check=True)
    assert done.stdout == f"{site / 'tarn_package' / '__init__.py'}\n{0x4c000}\n"
