"""Runs pytest with the directories of TARN_PACKAGE_TEST_PATH appended to the module path.

Appended rather than prepended, so that the interpreter's own packages keep precedence and only
what it lacks (pytest, mypy) comes from there.
"""

import os
import sys

sys.path.extend(p for p in os.environ.get("TARN_PACKAGE_TEST_PATH", "").split(os.pathsep) if p)

import pytest  # noqa: E402

sys.exit(pytest.main(["-p", "no:cacheprovider", *sys.argv[1:]]))
