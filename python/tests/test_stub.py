"""The type stub describes the module as it is."""

from __future__ import annotations

import os
import re
import subprocess
import sys
from pathlib import Path

import pytest


def test_stub_matches_the_module(tmp_path):
    pytest.importorskip("mypy.stubtest")
    allowlist = tmp_path / "allowlist"
    allowlist.write_text("tarn_package\\._tarn_package\\..*\ntarn_package\\._records\\..*\n")  # internals
    # stubtest runs in a fresh interpreter with this one's module path.
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    done = subprocess.run(
        [sys.executable, "-m", "mypy.stubtest", "tarn_package", "--allowlist", str(allowlist),
         "--mypy-config-file", os.devnull],
        capture_output=True, text=True, env=env, cwd=tmp_path, check=False)
    assert done.returncode == 0, done.stdout + done.stderr


def _readme_example() -> str:
    readme = Path(__file__).resolve().parents[2] / "README.md"
    return re.search(r"```python\n(.*?)```", readme.read_text(), re.S).group(1)


def test_typed_examples_pass_mypy_strict(tmp_path):
    pytest.importorskip("mypy")
    (tmp_path / "readme_example.py").write_text(_readme_example())
    typed = Path(__file__).with_name("test_typed_example.py")
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    done = subprocess.run(
        [sys.executable, "-m", "mypy", "--strict", "--no-incremental", "--cache-dir", os.devnull,
         "--config-file", os.devnull, "readme_example.py", str(typed)],
        capture_output=True, text=True, env=env, cwd=tmp_path, check=False)
    assert done.returncode == 0, done.stdout + done.stderr
