"""The type stub describes the module as it is."""

from __future__ import annotations

import os
import subprocess
import sys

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
